# What `cmake --install` puts where, the CMake package and the pkg-config files. Two components:
# Runtime (libqorrun.so.1, the driver plug-in, qorrun, its manual page, the examples and the
# licence) and Development (headers, the libqorrun.so link, the CMake package, pkg-config).
include(CMakePackageConfigHelpers)

install(TARGETS qorrun EXPORT qorascTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                NAMELINK_COMPONENT Development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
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

# pkg-config: qorrun (the library) and qorasc (the plug-in's path, needing qorrun). Both find
# the prefix from their own folder, so an installed tree can move.
file(RELATIVE_PATH QOR_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QOR_PC_TO_PREFIX "${QOR_PC_TO_PREFIX}")
foreach(folder LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${folder}})
    set(QOR_PC_${folder} ${CMAKE_INSTALL_${folder}})
  else()
    set(QOR_PC_${folder} "\${prefix}/${CMAKE_INSTALL_${folder}}")
  endif()
endforeach()
foreach(module qorrun qorasc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${module}.pc.in ${PROJECT_BINARY_DIR}/${module}.pc
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${module}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endforeach()

if(PROJECT_IS_TOP_LEVEL)
  include(${PROJECT_SOURCE_DIR}/cmake/packaging.cmake)
endif()
