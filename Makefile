# The two commands: `make test` and `make run`. Each does its own set-up first.
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: test run run-metal build configure setup bench instructions clean

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: build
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
	$(BUILD)/bench/pei_bench $(ARGS)

# Instructions executed inside each module for one boot (valgrind's callgrind); ARGS go to peisim.
instructions: build
	bash bench/module-instructions.sh $(ARGS)

clean:
	rm -rf $(BUILD)
