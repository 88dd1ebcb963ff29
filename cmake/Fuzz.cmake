# The fuzz targets in fuzz/: a project of their own, built with clang++ (libFuzzer, AddressSanitizer,
# UBSan) for IA-32. CTest runs each over its seed corpus plus a fixed number of new inputs from a
# fixed seed, so the work is the same every time; `make fuzz` runs them for as long as asked.
option(PEI_FUZZ "Build the fuzz targets and run them with the tests (needs clang and libclang-rt-14-dev)" ON)
set(PEI_FUZZ_JOBS 2 CACHE STRING "Parallel jobs of the fuzz targets' build")
if(NOT PEI_FUZZ)
  return()
endif()
find_program(PEI_FUZZ_CXX NAMES clang++-14 clang++)
if(NOT PEI_FUZZ_CXX)
  message(WARNING "clang++ not found: the fuzz targets are not built (scripts/setup.sh installs clang)")
  return()
endif()

include(ExternalProject)
set(PEI_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(pei_fuzz
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/fuzz
  BINARY_DIR ${PEI_FUZZ_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/ia32.cmake -DCMAKE_CXX_COMPILER=${PEI_FUZZ_CXX}
             -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEI_SOURCE_DIR=${PROJECT_SOURCE_DIR}
             -DPEI_MODULE_DIR=${PEI_MODULE_DIR} -DPEI_VOLUME_PATH=${CMAKE_BINARY_DIR}/fv/BoardConfig.fv
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${PEI_FUZZ_DIR} -j ${PEI_FUZZ_JOBS}
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON  # its progress shows as it builds, not all at once when it is done
  INSTALL_COMMAND "")

# target, new inputs per test run, largest input
set(PEI_FUZZ_TARGETS
  hob_reader 20000 4096
  volume_reader 20000 8192
  hob_file 4000 4096
  store 1500 4096
  image_loader 20000 8192
  ovmf_layout 2000 8192
  elf_reader 4000 16384)
while(PEI_FUZZ_TARGETS)
  list(POP_FRONT PEI_FUZZ_TARGETS name runs max_len)
  set(seeds ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  file(GLOB seed_files ${seeds}/*)
  list(LENGTH seed_files seed_count)
  math(EXPR total "${seed_count} + ${runs}")
  add_test(NAME fuzz.${name}
           COMMAND bash ${PROJECT_SOURCE_DIR}/fuzz/run.sh --fresh ${PEI_FUZZ_DIR}/fuzz_${name} ${seeds}
                   ${PEI_FUZZ_DIR}/ctest/${name} -runs=${total} -seed=1 -max_len=${max_len} -timeout=60)
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
endwhile()
