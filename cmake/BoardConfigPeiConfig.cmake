# find_package(BoardConfigPei): the board layer's firmware volume, its modules and FFS files, the
# bare-metal image, peisim, and the headers of the fixed layouts (target BoardConfigPei::Headers).
# Every path is taken relative to this file, so an installed tree still works once moved.
get_filename_component(_BoardConfigPei_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(BoardConfigPei_HOME "${_BoardConfigPei_prefix}/lib/BoardConfigPei")
set(BoardConfigPei_VOLUME "${BoardConfigPei_HOME}/fv/BoardConfig.fv")
set(BoardConfigPei_FFS_DIR "${BoardConfigPei_HOME}/fv/ffs")
set(BoardConfigPei_MODULE_DIR "${BoardConfigPei_HOME}/modules")
set(BoardConfigPei_METAL_IMAGE "${BoardConfigPei_HOME}/metal/pei-metal.elf")
set(BoardConfigPei_PEISIM "${_BoardConfigPei_prefix}/bin/peisim")

if(NOT TARGET BoardConfigPei::Headers)
  add_library(BoardConfigPei::Headers INTERFACE IMPORTED)
  set_target_properties(BoardConfigPei::Headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                           "${_BoardConfigPei_prefix}/include/BoardConfigPei")
endif()
if(NOT TARGET BoardConfigPei::peisim)
  add_executable(BoardConfigPei::peisim IMPORTED)
  set_target_properties(BoardConfigPei::peisim PROPERTIES IMPORTED_LOCATION "${BoardConfigPei_PEISIM}")
endif()
unset(_BoardConfigPei_prefix)
