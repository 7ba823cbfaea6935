# Writes one pkg-config file at install time (cmake/install.cmake) and installs it into
# <libdir>/pkgconfig: QOR_PC_TEMPLATE configured with the prefix being installed into and its
# folders under it (${prefix}/..., or absolute as given), every path in normal form.
# In: QOR_PC_TEMPLATE, QOR_PC_OUTPUT, QOR_PC_LIBDIR, QOR_PC_INCLUDEDIR, QOR_PC_VERSION and the
# install script's CMAKE_INSTALL_PREFIX.
cmake_path(SET prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" QOR_PC_PREFIX "${prefix}")  # "/" gives "": ${prefix}/include
foreach(folder LIBDIR INCLUDEDIR)
  cmake_path(SET path NORMALIZE "${QOR_PC_${folder}}")
  string(REGEX REPLACE "/+$" "" path "${path}")
  if(IS_ABSOLUTE "${path}")
    set(QOR_PC_${folder} "${path}")
    set(full_${folder} "${path}")
  else()
    set(QOR_PC_${folder} "\${prefix}/${path}")
    set(full_${folder} "${QOR_PC_PREFIX}/${path}")
  endif()
endforeach()
configure_file("${QOR_PC_TEMPLATE}" "${QOR_PC_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${full_LIBDIR}/pkgconfig" TYPE FILE FILES "${QOR_PC_OUTPUT}")
