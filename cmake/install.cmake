# What `cmake --install` puts where, the CMake package and pkg-config file
# that let other builds find the library, and the Debian package (CPack).
include(CMakePackageConfigHelpers)

# Every installed header is under include/, as it is installed:
# #include "Keywright.h", "registry.h", "keywright/key.h", "posix/registry_store.h".
if(WIN32)
  # Choosing the store is our service's own call, beyond the Windows API.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/keywright
    PATTERN posix EXCLUDE)
else()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/keywright)
endif()

set(keywright_targets keywright keywright_platform keywright_layer)
if(NOT WIN32)
  list(APPEND keywright_targets keywright_registry)
endif()
install(TARGETS ${keywright_targets} EXPORT keywrightTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/keywright)
install(EXPORT keywrightTargets NAMESPACE keywright:: DESTINATION ${config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/keywrightConfig.cmake.in
  ${PROJECT_BINARY_DIR}/keywrightConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/keywrightConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/keywrightConfig.cmake ${PROJECT_BINARY_DIR}/keywrightConfigVersion.cmake
  DESTINATION ${config_dir})

if(NOT WIN32)
  # Relative to the file's own place, so that the installation can be moved.
  file(RELATIVE_PATH pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/keywright.pc.in ${PROJECT_BINARY_DIR}/keywright.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/keywright.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# scripts/package.sh makes the .deb: library, headers, tool and manual page.
set(CPACK_PACKAGE_NAME keywright)
set(CPACK_PACKAGE_VENDOR "Keywright")
set(CPACK_PACKAGE_CONTACT "Keywright developers <keywright@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}, with a registry service and the keywright tool")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsqlite3-0, libicu72, libstdc++6, libc6")
# Installing makes the machine store where none is; purging removes it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
