# add_pei_module(<Name> SOURCES <file>... [DEFINITIONS <definition>...] [OBJECTS <object library>...]
#                [FIRMWARE] [OUTPUT_DIRECTORY <dir>])
# Builds one freestanding PEIM as <dir>/<Name>.so with its own copy of platform/ (the processor
# boundary and the memory routines), compiled as MODULE, or with FIRMWARE as FIRMWARE (see
# cmake/FlagSets.cmake); OBJECTS are firmware-side libraries of the same way linked in. Without
# OUTPUT_DIRECTORY it is one of the board layer's modules: build/modules (PEI_MODULE_DIR), listed in
# the global property PEI_MODULES that the volume and the install read. The bridge, its probe and
# the test probes go elsewhere and are none of them.
set(PEI_MODULE_DIR ${PEI_FIRMWARE_TREE}/modules)
set_property(GLOBAL PROPERTY PEI_MODULES "")

function(add_pei_module name)
  cmake_parse_arguments(ARG "FIRMWARE" "OUTPUT_DIRECTORY" "SOURCES;DEFINITIONS;OBJECTS" ${ARGN})
  # The platform's objects first (linked first: see platform/CMakeLists.txt), OBJECTS after the
  # module's own.
  add_library(${name} SHARED ${ARG_SOURCES} $<TARGET_OBJECTS:pei_platform_cpu> $<TARGET_OBJECTS:pei_platform_memory>)
  target_link_libraries(${name} PRIVATE ${ARG_OBJECTS})
  set(way MODULE)
  if(ARG_FIRMWARE)
    set(way FIRMWARE)
  endif()
  pei_compile_as(${name} ${way})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  pei_link_as_image(${name} ${way})
  set(dir ${PEI_MODULE_DIR})
  if(ARG_OUTPUT_DIRECTORY)
    set(dir ${ARG_OUTPUT_DIRECTORY})
  else()
    set_property(GLOBAL APPEND PROPERTY PEI_MODULES ${name})
  endif()
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${dir})
endfunction()

# pei_link_as_image(<target> <way>): the link of every freestanding image our image writer turns
# into a TE or PE32 file (the PEIMs, SkuInfo.efi). Nothing linked but libgcc, nothing undefined; no
# build-id note and no soname: nothing links against an image or looks one up by its build id. One
# loadable segment from address 0, sections packed at their own alignment (-N, no relro): the image
# carries no page padding into flash, and the host's loader still maps it (it refuses segments
# aligned below a page, which two packed segments would need). PeiModule.ld puts the loader's tables
# below the code, where an image leaves them out. The compile options go to the link too: the
# link-time optimisation compiles with them.
function(pei_link_as_image target way)
  target_link_options(${target} PRIVATE ${PEI_${way}_COMPILE_OPTIONS} -nostdlib -Wl,-z,defs -Wl,--no-undefined
                      -Wl,-z,noexecstack -Wl,--gc-sections -Wl,--build-id=none -Wl,-N -Wl,-Ttext-segment=0
                      -Wl,-z,norelro -Wl,--no-warn-rwx-segments -Wl,-T,${PROJECT_SOURCE_DIR}/cmake/PeiModule.ld)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/PeiModule.ld)
  target_link_libraries(${target} PRIVATE gcc)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so" NO_SONAME ON)
endfunction()
