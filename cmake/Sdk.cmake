# The SDK: what `cmake --install` lays out and what the `sdk` target zips.
#
#   bin/      VMRSHV11.dll, VMTRCV11.DLL, vmrsh.exe, vmrcp.exe
#   lib/      libVMRSHV11.dll.a (MinGW), VMRSHV11.lib (MSVC),
#             cmake/VmRsh/ (find_package(VmRsh))
#   include/  vmrshv11.h, vmrsherr.h
#   share/    vmrsh/VMRSHV11.tlb, doc/vmrsh/ (reference, getting started,
#             trace format, examples)

include(CMakePackageConfigHelpers)

install(TARGETS VMRSHV11 RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(TARGETS vmrsh vmrcp RUNTIME DESTINATION bin)
# The trace library is loaded at run time only: its import library stays out.
install(TARGETS VMTRCV11 RUNTIME DESTINATION bin ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
if(RSH_MSVC_IMPORT_LIBRARY)
  install(FILES ${RSH_MSVC_IMPORT_LIBRARY} DESTINATION lib)
endif()
install(FILES include/vmrshv11.h include/vmrsherr.h DESTINATION include)
if(RSH_TYPELIB)
  install(FILES ${RSH_TYPELIB} DESTINATION share/vmrsh)
endif()
install(FILES README.md DESTINATION share/doc/vmrsh)
install(DIRECTORY docs/ DESTINATION share/doc/vmrsh FILES_MATCHING PATTERN "*.md")
install(DIRECTORY examples/ DESTINATION share/doc/vmrsh/examples FILES_MATCHING PATTERN "*.c")

set(RSH_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
configure_file(cmake/VmRshConfig.cmake.in ${RSH_PACKAGE_DIR}/VmRshConfig.cmake @ONLY)
# 11.x answers find_package(VmRsh 11.y) for y up to x; 64-bit consumers only.
write_basic_package_version_file(${RSH_PACKAGE_DIR}/VmRshConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${RSH_PACKAGE_DIR}/VmRshConfig.cmake ${RSH_PACKAGE_DIR}/VmRshConfigVersion.cmake
  DESTINATION lib/cmake/VmRsh)

# cmake --build --preset mingw --target sdk
#   -> build/sdk/VMRSHV11-SDK-11.0.2218-win64.zip
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME VMRSHV11-SDK)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velmora Remote Command Library SDK")
set(RSH_SDK_PACKAGE_NAME VMRSHV11-SDK-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_FILE_NAME ${RSH_SDK_PACKAGE_NAME})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/sdk)
include(CPack)

set(RSH_SDK_ZIP ${CMAKE_BINARY_DIR}/sdk/${RSH_SDK_PACKAGE_NAME}.zip)
add_custom_target(sdk
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  COMMENT "Packing ${RSH_SDK_ZIP}"
  VERBATIM)
add_dependencies(sdk VMRSHV11 VMTRCV11 vmrsh vmrcp)
if(TARGET VMRSHV11_msvc_import_library)
  add_dependencies(sdk VMRSHV11_msvc_import_library)
endif()
