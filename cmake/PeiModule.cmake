# add_pei_module(<Name> SOURCES ... [DEFINITIONS ...])
# Builds one freestanding PEI module as <build>/modules/<Name>.so with its own copy of platform/.
# Modules run from flash: they are built for size whatever the build type (the -Oz comes after the
# build type's -O level and wins; a switch is a chain of compares, not a table of code offsets), and
# every function and object no exported symbol reaches is dropped by the linker. No frame pointer (the debug information still describes every frame), and
# every declaration hidden (platform/ModuleVisibility.h), so calls inside a module are direct.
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

add_library(pei_platform_objects OBJECT
  ${PROJECT_SOURCE_DIR}/platform/Cpu.cpp
  ${PROJECT_SOURCE_DIR}/platform/CpuRoutines.cpp
  ${PROJECT_SOURCE_DIR}/platform/Memory.cpp)
target_compile_options(pei_platform_objects PRIVATE ${PEI_MODULE_COMPILE_OPTIONS})
# The binding (HostBindCpu, the access entry points and the real instructions they jump to) stays an
# ordinary object, linked first: its routines keep their place at the start of the code, and the
# entry points written in assembly find the routines they jump to.
set_source_files_properties(${PROJECT_SOURCE_DIR}/platform/Cpu.cpp TARGET_DIRECTORY pei_platform_objects
                            PROPERTIES COMPILE_OPTIONS -fno-lto)
target_include_directories(pei_platform_objects PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
set_target_properties(pei_platform_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)

set(PEI_MODULE_DIR ${CMAKE_BINARY_DIR}/modules)
set_property(GLOBAL PROPERTY PEI_MODULES "")

function(add_pei_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEFINITIONS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES} $<TARGET_OBJECTS:pei_platform_objects>)
  target_compile_options(${name} PRIVATE ${PEI_MODULE_COMPILE_OPTIONS})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  # No build-id note and no soname: nothing links against a module or looks one up by its build id.
  # One loadable segment from address 0, sections packed at their own alignment (-N, no relro): the
  # image carries no page padding into flash, and the host's loader still maps it (it refuses
  # segments aligned below a page, which two packed segments would need). PeiModule.ld puts the
  # loader's tables below the code, where an image leaves them out.
  # The compile options go to the link too: the link-time optimisation compiles with them.
  target_link_options(${name} PRIVATE ${PEI_MODULE_COMPILE_OPTIONS} -nostdlib -Wl,-z,defs -Wl,--no-undefined -Wl,-z,noexecstack -Wl,--gc-sections
                      -Wl,--build-id=none -Wl,-N -Wl,-Ttext-segment=0 -Wl,-z,norelro
                      -Wl,--no-warn-rwx-segments -Wl,-T,${PROJECT_SOURCE_DIR}/cmake/PeiModule.ld)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/PeiModule.ld)
  target_link_libraries(${name} PRIVATE gcc)
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".so" NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${PEI_MODULE_DIR}
    POSITION_INDEPENDENT_CODE ON)
  set_property(GLOBAL APPEND PROPERTY PEI_MODULES ${name})
endfunction()
