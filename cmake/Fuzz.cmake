# The fuzz targets in fuzz/: the tree's fuzz flavour (cmake --preset fuzz: clang++, libFuzzer,
# AddressSanitizer, UBSan, IA-32), configured and built in build/fuzz by this build, with this
# build's modules and volume. CTest runs each over its seed corpus plus a fixed number of new inputs
# from a fixed seed, so the work is the same every time; `make fuzz` runs them for as long as asked.
option(PEI_FUZZ "Build the fuzz targets and run them with the tests (needs clang and libclang-rt-14-dev)" ON)
set(PEI_FUZZ_JOBS 2 CACHE STRING "Parallel jobs of the fuzz targets' build")
if(NOT PEI_FUZZ)
  return()
endif()
# The preset names the compilers clang and clang++ (Debian's clang package).
find_program(PEI_FUZZ_CXX NAMES clang++)
find_program(PEI_FUZZ_CC NAMES clang)
if(NOT PEI_FUZZ_CXX OR NOT PEI_FUZZ_CC)
  message(WARNING "clang++ not found: the fuzz targets are not built (scripts/setup.sh installs clang)")
  return()
endif()

include(ExternalProject)
set(PEI_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
# A fuzz build made from another source tree (fuzz/ was once a project of its own) is made anew.
if(EXISTS ${PEI_FUZZ_DIR}/CMakeCache.txt)
  file(STRINGS ${PEI_FUZZ_DIR}/CMakeCache.txt home REGEX "^CMAKE_HOME_DIRECTORY:INTERNAL=")
  if(NOT home STREQUAL "CMAKE_HOME_DIRECTORY:INTERNAL=${PROJECT_SOURCE_DIR}")
    file(REMOVE_RECURSE ${PEI_FUZZ_DIR} ${CMAKE_BINARY_DIR}/pei_fuzz-prefix)
  endif()
endif()
ExternalProject_Add(pei_fuzz
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${PEI_FUZZ_DIR}
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${PEI_FUZZ_DIR} --preset fuzz
                    -DPEI_FIRMWARE_DIR=${CMAKE_BINARY_DIR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${PEI_FUZZ_DIR} -j ${PEI_FUZZ_JOBS}
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON  # its progress shows as it builds, not all at once when it is done
  INSTALL_COMMAND "")

if(NOT BUILD_TESTING)
  return()
endif()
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
