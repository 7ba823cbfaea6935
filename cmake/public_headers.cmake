# The installed headers are copies of the sources' headers with their project includes
# ("base/records.h", "design/...", "platform/...") rewritten to the installed names
# ("qorasc/records.h"): a program includes <qorasc/file_statements.h> with nothing but the
# install prefix on its include path. The copies are made when CMake configures and again
# whenever a source header changes. A public header that includes a header outside the public
# set is an error here, so no installed header can name one that is not installed.
function(qor_make_public_headers output_folder)
  set(names "")
  foreach(header IN LISTS ARGN)
    get_filename_component(name ${header} NAME)
    list(APPEND names ${name})
  endforeach()
  foreach(header IN LISTS ARGN)
    get_filename_component(name ${header} NAME)
    set(source ${PROJECT_SOURCE_DIR}/${header})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} text)
    string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" included "${include}")
      get_filename_component(included_name ${included} NAME)
      if(NOT included_name IN_LIST names)
        message(FATAL_ERROR "${header} is installed but includes ${included}, which is not")
      endif()
      string(REPLACE "${include}" "#include \"qorasc/${included_name}\"" text "${text}")
    endforeach()
    file(WRITE ${output_folder}/qorasc/${name}.new "${text}")
    file(COPY_FILE ${output_folder}/qorasc/${name}.new ${output_folder}/qorasc/${name}
         ONLY_IF_DIFFERENT)
    file(REMOVE ${output_folder}/qorasc/${name}.new)
  endforeach()
endfunction()
