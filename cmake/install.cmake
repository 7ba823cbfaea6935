# What `cmake --install` puts where, the CMake package and the pkg-config files. Two components:
# Runtime (libqorrun.so.1, the driver plug-in, qorrun, its manual page, the examples and the
# licence) and Development (headers, the libqorrun.so link, the CMake package, pkg-config).
include(CMakePackageConfigHelpers)

# (The include folder comes from the target's INSTALL_INTERFACE, once.)
install(TARGETS qorrun EXPORT qorascTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                NAMELINK_COMPONENT Development)
install(TARGETS qorasc LIBRARY DESTINATION ${QOR_DRIVER_INSTALL_DIR} COMPONENT Runtime)
install(TARGETS qorrun_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

install(DIRECTORY ${QOR_INCLUDE_BUILD}/qorasc DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT Development FILES_MATCHING PATTERN "*.h")

# The manual page, compressed as the distribution keeps them.
set(QOR_MAN_PAGE ${PROJECT_BINARY_DIR}/qorrun.1.gz)
add_custom_command(OUTPUT ${QOR_MAN_PAGE}
                   COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/man/qorrun.1 > ${QOR_MAN_PAGE}
                   DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/qorrun.1 VERBATIM)
add_custom_target(qor_man_page ALL DEPENDS ${QOR_MAN_PAGE})
install(FILES ${QOR_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)

file(GLOB QOR_EXAMPLE_SCRIPTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.qor)
install(FILES ${QOR_EXAMPLE_SCRIPTS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT Runtime)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/consumer
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT Development)

# find_package(qorasc 1.0 CONFIG): qorasc::qorrun, and the plug-in as the imported module
# qorasc::driver and the variable QORASC_DRIVER_PATH.
set(QOR_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qorasc)
install(EXPORT qorascTargets NAMESPACE qorasc:: DESTINATION ${QOR_CMAKE_INSTALL_DIR}
        COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qorascConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/qorascConfig.cmake
                              INSTALL_DESTINATION ${QOR_CMAKE_INSTALL_DIR}
                              PATH_VARS QOR_DRIVER_INSTALL_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qorascConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qorascConfig.cmake
              ${PROJECT_BINARY_DIR}/qorascConfigVersion.cmake
        DESTINATION ${QOR_CMAKE_INSTALL_DIR} COMPONENT Development)

# pkg-config: qorrun (the library) and qorasc (the plug-in's path, needing qorrun). They are
# written when installing, with the prefix installed into (`cmake --install --prefix`, a
# package build; DESTDIR left out), so every path they give is plain, as compilers and
# tools print it back. A tree moved elsewhere afterwards: pkg-config
# --define-variable=prefix=NEW.
foreach(module qorrun qorasc)
  install(CODE "set(QOR_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/${module}.pc.in\")
    set(QOR_PC_OUTPUT \"${PROJECT_BINARY_DIR}/pkgconfig/${module}.pc\")
    set(QOR_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(QOR_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(QOR_PC_VERSION \"${PROJECT_VERSION}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/pkg_config_file.cmake\")"
          COMPONENT Development)
endforeach()
