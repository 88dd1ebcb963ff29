# `cmake --install build --prefix P`: peisim in P/bin, stripped (its debug information stays in the
# build tree's build/peisim); beside it, in P/lib/BoardConfigPei, what it boots (modules/, fv/ with
# the volume and its FFS files, metal/ with the bare-metal image, ovmf/ with the firmware images
# when the build made them, uefi/ with the shell tool SkuInfo.efi), laid out as in the build tree,
# so that peisim finds them relative to itself; the consumer kit in P/include/BoardConfigPei; and,
# in P/lib/cmake/BoardConfigPei, the package file for find_package(BoardConfigPei) with the IA-32
# toolchain file a consumer builds with.
include(CMakePackageConfigHelpers)
set(PEI_INSTALL_HOME lib/BoardConfigPei)
set(PEI_INSTALL_BIN bin)
set(PEI_INSTALL_INCLUDE include)
set(PEI_INSTALL_PACKAGE lib/cmake/BoardConfigPei)

install(TARGETS peisim EXPORT BoardConfigPeiTargets RUNTIME DESTINATION ${PEI_INSTALL_BIN})
install(TARGETS fvbuild RUNTIME DESTINATION ${PEI_INSTALL_BIN})
install(CODE "
  set(peisim \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PEI_INSTALL_BIN}/peisim\")
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all \"\${peisim}\" RESULT_VARIABLE stripped)
  if(NOT stripped EQUAL 0)
    message(FATAL_ERROR \"cannot strip \${peisim}\")
  endif()")

# The deliverables only: the test probes stay in the build tree (they are not in PEI_MODULES), and
# of build/fv/ffs/ only the volume's files, named one by one.
get_property(all_modules GLOBAL PROPERTY PEI_MODULES)
foreach(module IN LISTS all_modules)
  install(FILES $<TARGET_FILE:${module}> DESTINATION ${PEI_INSTALL_HOME}/modules)
  install(FILES ${CMAKE_BINARY_DIR}/fv/ffs/${module}.ffs DESTINATION ${PEI_INSTALL_HOME}/fv/ffs)
endforeach()

install(FILES ${PEI_VOLUME} DESTINATION ${PEI_INSTALL_HOME}/fv)
install(FILES $<TARGET_FILE:pei-metal.elf> DESTINATION ${PEI_INSTALL_HOME}/metal)
# The shell tool that reads the SKU HOBs after the firmware's DXE phase (peisim --ovmf-shell).
install(FILES ${PEI_SKUINFO} DESTINATION ${PEI_INSTALL_HOME}/uefi)
if(TARGET ovmf-firmware)
  install(FILES ${OVMF_IMAGE} ${OVMF_IMAGE_AFTER_MEMORY} DESTINATION ${PEI_INSTALL_HOME}/ovmf)
endif()
# The kit only: the tree's own C++ headers define EFI_GUID, EFI_STATUS and the like under the names a
# firmware tree uses, and stay out of the package. BoardConfigPei::Headers names its directory.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/BoardConfigPei DESTINATION ${PEI_INSTALL_INCLUDE})
add_library(pei_consumer_kit INTERFACE)
target_include_directories(pei_consumer_kit INTERFACE $<INSTALL_INTERFACE:${PEI_INSTALL_INCLUDE}>)
set_target_properties(pei_consumer_kit PROPERTIES EXPORT_NAME Headers)
install(TARGETS pei_consumer_kit EXPORT BoardConfigPeiTargets)

# The package: the targets (BoardConfigPei::peisim, BoardConfigPei::Headers), the package file with
# the paths, the version file and the toolchain file a consumer builds with. The version file looks
# at the version only; the package file refuses a build whose pointers are not 4 bytes, naming the
# toolchain file.
install(EXPORT BoardConfigPeiTargets NAMESPACE BoardConfigPei:: DESTINATION ${PEI_INSTALL_PACKAGE})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/BoardConfigPeiConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/BoardConfigPeiConfig.cmake INSTALL_DESTINATION ${PEI_INSTALL_PACKAGE}
                              PATH_VARS PEI_INSTALL_HOME PEI_INSTALL_BIN PEI_INSTALL_INCLUDE)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/BoardConfigPeiConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/BoardConfigPeiConfig.cmake ${CMAKE_BINARY_DIR}/BoardConfigPeiConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/ia32.cmake DESTINATION ${PEI_INSTALL_PACKAGE})
