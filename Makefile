# The two commands: `make test` and `make run`. Each does its own set-up first.
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: test run build configure setup bench clean memcheck

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: build
	$(BUILD)/peisim $(ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: setup
	cmake --preset default >/dev/null

setup:
	@bash scripts/setup.sh

bench: build
	$(BUILD)/bench/pei_bench

# Every test under valgrind but the whole-boot sweeps (thousands of boots) and the fuzz targets
# (built with AddressSanitizer, which does not run under valgrind).
memcheck: build
	ctest --test-dir $(BUILD) -T memcheck -LE 'sweep|fuzz' -j $(JOBS) --output-on-failure

clean:
	rm -rf $(BUILD)
