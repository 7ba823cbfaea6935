# Debian packages (`cpack -G DEB` in a build folder configured with -DCMAKE_INSTALL_PREFIX=/usr):
#   qorasc      qorrun, libqorrun.so.1, the driver plug-in, the manual page and the examples
#               (tour included) under /usr/share/doc/qorasc/examples
#   qorasc-dev  the headers, the libqorrun.so link, the CMake package and pkg-config files
# dpkg-shlibdeps works out the runtime package's dependencies (C and C++ runtimes, ncurses).
set(CPACK_PACKAGE_NAME qorasc)
set(CPACK_PACKAGE_VENDOR "The qorasc developers")
set(CPACK_PACKAGE_CONTACT "The qorasc developers <qorasc@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Text file driver with its host runtime and script runner")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_LICENSE MIT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME qorasc)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "qorrun runs scripts of file statements against plain text files through the
qorasc text file driver, loaded as a plug-in by the host runtime libqorrun.
Includes the manual page and example scripts. Licence: MIT.")
# The plug-in and qorrun need libqorrun.so.1 from the same package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME qorasc-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "Headers, CMake package and pkg-config files of the qorasc host runtime,
for programs that declare text files and run file statements through the
qorasc driver plug-in (find_package(qorasc) or pkg-config qorrun). Licence: MIT.")
include(CPack)
