# `cmake --install build --prefix P`: peisim in P/bin; beside it, in P/lib/BoardConfigPei, what it
# boots (modules/, fv/ with the volume and its FFS files, metal/ with the bare-metal image, uefi/
# with the shell tool SkuInfo.efi), laid out as in the build tree, so that peisim finds them
# relative to itself; the fixed-layout headers in P/include/BoardConfigPei; and the package file
# for find_package(BoardConfigPei).
include(CMakePackageConfigHelpers)
set(PEI_INSTALL_HOME lib/BoardConfigPei)

install(TARGETS peisim RUNTIME DESTINATION bin)

# The deliverables only: the test probes (defined under tests/) stay in the build tree.
get_property(all_modules GLOBAL PROPERTY PEI_MODULES)
foreach(module IN LISTS all_modules)
  get_target_property(module_dir ${module} SOURCE_DIR)
  string(FIND "${module_dir}/" "${PROJECT_SOURCE_DIR}/tests/" at)
  if(NOT at EQUAL 0)
    install(FILES $<TARGET_FILE:${module}> DESTINATION ${PEI_INSTALL_HOME}/modules)
  endif()
endforeach()

install(FILES ${PEI_VOLUME} DESTINATION ${PEI_INSTALL_HOME}/fv)
install(DIRECTORY ${CMAKE_BINARY_DIR}/fv/ffs DESTINATION ${PEI_INSTALL_HOME}/fv)
install(FILES $<TARGET_FILE:pei-metal.elf> DESTINATION ${PEI_INSTALL_HOME}/metal)
# The shell tool that reads the SKU HOBs after the firmware's DXE phase (peisim --ovmf-shell).
install(FILES ${PEI_SKUINFO} DESTINATION ${PEI_INSTALL_HOME}/uefi)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION include/BoardConfigPei)

install(FILES ${PROJECT_SOURCE_DIR}/cmake/BoardConfigPeiConfig.cmake DESTINATION lib/cmake/BoardConfigPei)
# The layouts are IA-32's: the version file refuses a consumer whose pointers are not 4 bytes.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/BoardConfigPeiConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/BoardConfigPeiConfigVersion.cmake DESTINATION lib/cmake/BoardConfigPei)
