# What is built how. Every target is compiled in one of these ways, and each source once for each
# way it is used in (a library per way, never a source listed again by path):
#
#   MODULE    the PEIMs (build/modules, the test probes): freestanding, position-independent, built
#             for size (-Oz after the build type's level wins), every function in its own section,
#             optimised at link time; PEI_MODULE_COMPILE_OPTIONS below says why each option is there.
#   FIRMWARE  firmware-side PEIMs that run under another core (the bridge, its probe): MODULE, and
#             no vector or floating-point registers, no builtins.
#   APPLICATION  a UEFI application of the consumer kit (SkuInfo.efi): FIRMWARE without the PEI
#             tree's declarations (platform/ModuleVisibility.h), as it sees the kit's types only.
#   METAL     the bare-metal image: freestanding, not position-independent, the build type's level.
#   CORE      freestanding code built into the host side (the PEI core, the image loader): no
#             exceptions, RTTI or library beyond the freestanding headers, as on the firmware side.
#   HOST      everything else (the host platform, peisim, the tools, the tests, the benchmarks):
#             ordinary C++20. Test programs (targets under tests/) are built to be debugged: -Og.
#
# pei_compile_as(<target> <way>) gives a target its way; HOST is what is left. MODULE, FIRMWARE,
# APPLICATION and METAL are the firmware: the same bytes in every build. CORE and HOST are the
# host side, which each preset builds in its own flavour (PEI_FLAVOR, see pei_apply_flavor below):
#   default   as above;
#   asan      AddressSanitizer and UBSan (halting on the first finding), optimised for debugging
#             (-Og, line tables only: what a sanitizer's report needs, at a quarter of the build
#             time of -O2 -g);
#   fuzz      libFuzzer's coverage with both sanitizers, built with clang++; it builds no firmware
#             and loads the modules and the volume of the build tree PEI_FIRMWARE_DIR names.

# Modules run from flash: built for size whatever the build type (the -Oz comes after the build
# type's -O level and wins; a switch is a chain of compares, not a table of code offsets), and every
# function and object no exported symbol reaches is dropped by the linker. No frame pointer (the
# debug information still describes every frame), and every declaration hidden
# (platform/ModuleVisibility.h), so calls inside a module are direct.
set(PEI_MODULE_COMPILE_OPTIONS
  -Oz -fno-jump-tables -fomit-frame-pointer -ffunction-sections -fdata-sections
  -ffreestanding -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden
  -fPIC -fno-stack-protector -fno-threadsafe-statics -fno-asynchronous-unwind-tables
  -fno-builtin-printf -fno-plt -include ${PROJECT_SOURCE_DIR}/platform/ModuleVisibility.h)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Constant arrays aligned as their type asks, not padded out to 32-byte boundaries. (The stack
  # keeps its 16-byte alignment: the host platform's code, called from the modules, relies on it.)
  # Each module is optimised as a whole at link time: its board data folds into the code that reads
  # it, and a routine of another file that only one caller uses is inlined there.
  list(APPEND PEI_MODULE_COMPILE_OPTIONS -fno-tree-loop-distribute-patterns -malign-data=abi -flto)
endif()
set(PEI_FIRMWARE_COMPILE_OPTIONS ${PEI_MODULE_COMPILE_OPTIONS} -mgeneral-regs-only -fno-builtin)
set(PEI_APPLICATION_COMPILE_OPTIONS ${PEI_FIRMWARE_COMPILE_OPTIONS})
list(REMOVE_ITEM PEI_APPLICATION_COMPILE_OPTIONS -include ${PROJECT_SOURCE_DIR}/platform/ModuleVisibility.h)
set(PEI_METAL_COMPILE_OPTIONS
  -ffreestanding -fno-exceptions -fno-rtti -fno-pie -fno-pic -fno-stack-protector
  -fno-asynchronous-unwind-tables -fno-threadsafe-statics -mgeneral-regs-only -fno-builtin)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND PEI_METAL_COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)
endif()
set(PEI_CORE_COMPILE_OPTIONS -ffreestanding -fno-exceptions -fno-rtti)

function(pei_compile_as target set)
  set_property(TARGET ${target} PROPERTY PEI_COMPILED_AS ${set})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  if(set STREQUAL "MODULE")
    target_compile_options(${target} PRIVATE ${PEI_MODULE_COMPILE_OPTIONS})
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
  elseif(set MATCHES "^(FIRMWARE|APPLICATION)$")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${PEI_${set}_COMPILE_OPTIONS}>
                                             $<$<COMPILE_LANGUAGE:ASM>:-m32>)
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
  elseif(set STREQUAL "METAL")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${PEI_METAL_COMPILE_OPTIONS}>
                                             $<$<COMPILE_LANGUAGE:ASM>:-m32>)
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE OFF)
  elseif(set STREQUAL "CORE")
    target_compile_options(${target} PRIVATE ${PEI_CORE_COMPILE_OPTIONS})
  else()
    message(FATAL_ERROR "pei_compile_as(${target} ${set}): not one of MODULE, FIRMWARE, APPLICATION, METAL, CORE")
  endif()
endfunction()

set(PEI_FLAVOR default CACHE STRING "How the host side is built: default, asan or fuzz (the presets set it)")
set_property(CACHE PEI_FLAVOR PROPERTY STRINGS default asan fuzz)
if(NOT PEI_FLAVOR MATCHES "^(default|asan|fuzz)$")
  message(FATAL_ERROR "PEI_FLAVOR is '${PEI_FLAVOR}', not one of default, asan, fuzz")
endif()
# -DPEI_SANITIZE=ON was the sanitized build's switch; the preset asan is.
if(PEI_SANITIZE AND NOT PEI_FLAVOR STREQUAL "asan")
  message(FATAL_ERROR "-DPEI_SANITIZE=ON is gone: the sanitized build is the preset asan (cmake --preset asan, "
                      "or make sanitize)")
endif()
unset(PEI_SANITIZE CACHE)
# The fuzz flavour builds with clang++, which builds no firmware of the same bytes: the modules and
# the volume it loads are a default build's.
set(PEI_FIRMWARE_DIR "" CACHE PATH "The build tree whose modules and volume a build without firmware loads")
if(PEI_FLAVOR STREQUAL "fuzz")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz flavour builds with clang++ (cmake --preset fuzz).")
  endif()
  if(NOT PEI_FIRMWARE_DIR)
    message(FATAL_ERROR "The fuzz flavour loads the modules of a default build: give PEI_FIRMWARE_DIR.")
  endif()
  set(PEI_BUILDS_FIRMWARE OFF)
  set(PEI_FIRMWARE_TREE ${PEI_FIRMWARE_DIR})
else()
  set(PEI_BUILDS_FIRMWARE ON)
  set(PEI_FIRMWARE_TREE ${CMAKE_BINARY_DIR})
endif()

# The flavour's options for the host side, and the test programs' level.
set(PEI_FLAVOR_COMPILE_OPTIONS "")
set(PEI_FLAVOR_LINK_OPTIONS "")
set(PEI_TEST_COMPILE_OPTIONS -Og)
if(PEI_FLAVOR STREQUAL "asan")
  # GCC 12 under -fsanitize=address sees uninitialised reads inside <regex> that are not there.
  set(PEI_FLAVOR_COMPILE_OPTIONS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                                 -Wno-maybe-uninitialized -Og -g1)
  set(PEI_FLAVOR_LINK_OPTIONS -fsanitize=address,undefined)
elseif(PEI_FLAVOR STREQUAL "fuzz")
  set(PEI_FLAVOR_COMPILE_OPTIONS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                                 -fno-omit-frame-pointer)
  set(PEI_FLAVOR_LINK_OPTIONS -fsanitize=address,undefined)
endif()

# Every host target of the tree (all that pei_compile_as did not make firmware) in the flavour.
function(pei_apply_flavor directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(set ${target} PEI_COMPILED_AS)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR set MATCHES "^(MODULE|FIRMWARE|APPLICATION|METAL)$")
      continue()
    endif()
    target_compile_options(${target} PRIVATE ${PEI_FLAVOR_COMPILE_OPTIONS})
    if(NOT type STREQUAL "OBJECT_LIBRARY" AND NOT type STREQUAL "STATIC_LIBRARY")
      target_link_options(${target} PRIVATE ${PEI_FLAVOR_LINK_OPTIONS})
    endif()
    string(FIND "${directory}/" "${PROJECT_SOURCE_DIR}/tests/" at)
    if(at EQUAL 0 AND PEI_FLAVOR STREQUAL "default")
      target_compile_options(${target} PRIVATE ${PEI_TEST_COMPILE_OPTIONS})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    pei_apply_flavor(${subdirectory})
  endforeach()
endfunction()
