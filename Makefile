# The two commands: `make test` and `make run`. Each does its own set-up first.
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: test run run-metal build configure setup bench clean

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Only what peisim needs: the modules and peisim itself, not the tests.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target peisim
	$(BUILD)/peisim $(ARGS)

# Boots one board on QEMU's q35 machine and prints the image's serial report.
run-metal: build
	$(BUILD)/peisim --target qemu --metal-report $(ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: setup
	cmake --preset default >/dev/null

setup:
	@bash scripts/setup.sh

bench: build
	$(BUILD)/bench/pei_bench

clean:
	rm -rf $(BUILD)
