# The two commands: `make test` and `make run`. Each does its own set-up first.
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: test run run-metal build configure setup bench instructions clean memcheck fuzz fuzz-targets fv sanitize

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Only what peisim needs: the modules and peisim itself, not the tests.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target peisim
	$(BUILD)/peisim $(ARGS)

# Boots one board on QEMU's q35 machine and prints the image's serial report (builds the modules,
# the bare-metal image and peisim only).
run-metal: configure
	cmake --build $(BUILD) -j $(JOBS) --target peisim pei-metal.elf
	$(BUILD)/peisim --target qemu --metal-report $(ARGS)

# The firmware volume build/fv/BoardConfig.fv and each module's FFS file (build/fv/ffs/).
fv: configure
	cmake --build $(BUILD) -j $(JOBS) --target fv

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

# Each fuzz target for FUZZ_SECONDS (make fuzz FUZZ_SECONDS=3600 FUZZ_TARGETS=store), going on from
# what earlier runs found in $(BUILD)/fuzz/work/<target>/corpus; findings land in .../findings.
FUZZ_SECONDS := 60
FUZZ_KNOWN := hob_reader volume_reader hob_file store volume_file
FUZZ_TARGETS := $(FUZZ_KNOWN)
fuzz: fuzz-targets build
	@for t in $(FUZZ_TARGETS); do \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  bash fuzz/run.sh $(BUILD)/fuzz/fuzz_$$t fuzz/corpus/$$t $(BUILD)/fuzz/work/$$t \
	    -max_total_time=$(FUZZ_SECONDS) -timeout=60 || exit 1; \
	done

# A target name that is not one of ours stops before anything is built.
fuzz-targets:
	@for t in $(FUZZ_TARGETS); do \
	  case " $(FUZZ_KNOWN) " in *" $$t "*) ;; \
	    *) echo "make fuzz: no fuzz target '$$t' (the targets are: $(FUZZ_KNOWN))" >&2; exit 2;; esac; \
	done

# Every test under valgrind but the whole-boot sweeps (thousands of boots, each a process), the
# fuzz runs (their targets carry AddressSanitizer instead) and the board-data fault cases (they run
# the compiler).
memcheck: build
	ctest --test-dir $(BUILD) -T memcheck -LE 'sweep|fuzz|faults' -j $(JOBS) --output-on-failure

# The host platform, peisim and the tests under AddressSanitizer and UBSan (halting on a finding) in
# build-asan, and its suite but the fuzz runs (their own build carries the sanitizers already).
sanitize: setup
	cmake --preset default -B build-asan -DPEI_SANITIZE=ON -DPEI_FUZZ=OFF >/dev/null
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) -LE fuzz

clean:
	rm -rf $(BUILD) build-asan
