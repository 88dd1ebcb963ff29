# The two commands: `make test` and `make run`. Each does its own set-up first.
SHELL := bash
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: test run run-metal build configure setup bench instructions clean memcheck fuzz fuzz-targets fv sanitize

# Each progress line fitted into 120 columns; the log in $(BUILD)/Testing keeps the full names.
test: build
	set -o pipefail; ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) | bash scripts/fit-lines.sh 120

# Only what peisim needs: the modules and peisim itself, not the tests. The report ends with a
# one-line verdict: board, SKU, modules dispatched, exit status. Only the report goes to standard
# output (make -s run ARGS=--json | jq .): the build's output and the verdict go to standard error.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target peisim >&2
	@bash scripts/run-verdict.sh $(BUILD)/peisim $(ARGS)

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
	@cmake --preset default >/dev/null

setup:
	@bash scripts/setup.sh

# Builds the benchmarks and the modules they boot, runs them (ARGS go to the benchmark binary), then
# counts with callgrind the instructions of each store call at 1,000 and at 10,000 entries.
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target pei_bench
	$(BUILD)/bench/pei_bench $(ARGS)
	PEI_BENCH_BIN=$(BUILD)/bench/pei_bench bash bench/store-instructions.sh

# Instructions executed inside each module for one boot (valgrind's callgrind); ARGS go to peisim.
# Builds peisim and the modules only.
instructions: configure
	cmake --build $(BUILD) -j $(JOBS) --target peisim
	bash bench/module-instructions.sh $(ARGS)

# Each fuzz target for FUZZ_SECONDS (make fuzz FUZZ_SECONDS=3600 FUZZ_TARGETS=store), going on from
# what earlier runs found in $(BUILD)/fuzz/work/<target>/corpus; findings land in .../findings.
FUZZ_SECONDS := 60
FUZZ_KNOWN := hob_reader volume_reader hob_file store image_loader ovmf_layout elf_reader
FUZZ_TARGETS := $(FUZZ_KNOWN)
# Builds the fuzz targets' own build and the modules they load (through peisim's target).
fuzz: fuzz-targets configure
	cmake --build $(BUILD) -j $(JOBS) --target pei_fuzz peisim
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
# fuzz runs (their targets carry AddressSanitizer instead), the board-data fault cases and the
# header check (they run the compiler), the install check (it runs cmake) and the check of make run
# (it runs make).
# Builds the test programs and what they run (peisim, the image, the volume), not the fuzz targets
# or the benchmarks. Ends with the defects valgrind found, "0 defects" when there are none.
MEMCHECK_TARGETS := pei_tests pei_core_tests peisim_tests metal_tests pei_boot_tests fv_tests fv_budget_tests ovmf_tests peisim pei-metal.elf fv
memcheck: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(MEMCHECK_TARGETS)
	rm -f $(BUILD)/memcheck-images.txt
	PEI_IMAGE_MAP=$(abspath $(BUILD))/memcheck-images.txt \
	  ctest --test-dir $(BUILD) -T memcheck -LE 'sweep|fuzz|faults|build|install|make' -j $(JOBS) --output-on-failure \
	  | tee $(BUILD)/memcheck.log; status=$${PIPESTATUS[0]}; \
	  bash scripts/memcheck-verdict.sh $(BUILD)/memcheck.log $(BUILD)/memcheck-images.txt; exit $$status

# The preset asan: the host side (PEI core, host platform, peisim, the tools, every test program)
# under AddressSanitizer and UBSan (halting on a finding) in build-asan, the firmware as in build/;
# and its suite but the fuzz runs (their own build carries the sanitizers already) and the sweeps.
sanitize: setup
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

clean:
	rm -rf $(BUILD) build-asan
