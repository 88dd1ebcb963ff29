# find_package(BoardConfigPei): the board layer's firmware volume, its modules and FFS files, the
# bare-metal image, the QEMU UEFI firmware images, peisim, and the consumer kit (target
# BoardConfigPei::Headers: #include <BoardConfigPei/SkuHob.h>). Every path is taken relative to this
# file, so an installed tree still works once moved. The layouts are IA-32's: a build whose
# pointers are not 4 bytes is refused, naming the toolchain file installed beside this one.
get_filename_component(_BoardConfigPei_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(BoardConfigPei_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/ia32.cmake")
if(DEFINED CMAKE_SIZEOF_VOID_P AND NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(BoardConfigPei_FOUND FALSE)
  set(BoardConfigPei_NOT_FOUND_MESSAGE
      "BoardConfigPei is built for IA-32, and this build's pointers are ${CMAKE_SIZEOF_VOID_P} bytes. Configure "
      "with -DCMAKE_TOOLCHAIN_FILE=${BoardConfigPei_TOOLCHAIN_FILE} (or give the compilers -m32) in a fresh build "
      "directory.")
  unset(_BoardConfigPei_prefix)
  return()
endif()
set(BoardConfigPei_HOME "${_BoardConfigPei_prefix}/lib/BoardConfigPei")
set(BoardConfigPei_INCLUDE_DIR "${_BoardConfigPei_prefix}/include")
set(BoardConfigPei_VOLUME "${BoardConfigPei_HOME}/fv/BoardConfig.fv")
set(BoardConfigPei_FFS_DIR "${BoardConfigPei_HOME}/fv/ffs")
set(BoardConfigPei_MODULE_DIR "${BoardConfigPei_HOME}/modules")
set(BoardConfigPei_METAL_IMAGE "${BoardConfigPei_HOME}/metal/pei-metal.elf")
# Present when the build had the QEMU UEFI firmware (package ovmf-ia32).
set(BoardConfigPei_OVMF_IMAGE "${BoardConfigPei_HOME}/ovmf/BoardConfig-ovmf.fd")
set(BoardConfigPei_OVMF_IMAGE_AFTER_MEMORY "${BoardConfigPei_HOME}/ovmf/BoardConfig-ovmf-after-memory.fd")
set(BoardConfigPei_PEISIM "${_BoardConfigPei_prefix}/bin/peisim")

if(NOT TARGET BoardConfigPei::Headers)
  add_library(BoardConfigPei::Headers INTERFACE IMPORTED)
  set_target_properties(BoardConfigPei::Headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                           "${BoardConfigPei_INCLUDE_DIR}")
endif()
if(NOT TARGET BoardConfigPei::peisim)
  add_executable(BoardConfigPei::peisim IMPORTED)
  set_target_properties(BoardConfigPei::peisim PROPERTIES IMPORTED_LOCATION "${BoardConfigPei_PEISIM}")
endif()
unset(_BoardConfigPei_prefix)
