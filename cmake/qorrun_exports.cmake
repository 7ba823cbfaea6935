# Makes the linker version script of libqorrun from the list of its exports (one name a line,
# see qorrun.exports). Every name goes to the version node QORRUN_1 and everything else stays
# local. With `hooks`, the library's remaining default-visibility symbols (the fault injection,
# call counters and other hooks the project's own tests drive) are exported as well, under
# QORRUN_TESTING_1, which no installed header declares.
function(qor_write_version_script list_file script_file hooks)
  file(STRINGS ${list_file} lines)
  set(c_names "")
  set(cxx_names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(line MATCHES " ")
      # typeinfo for X, vtable for X: exact.
      string(APPEND cxx_names "      \"${line}\";\n")
    elseif(line MATCHES "::")
      # The linker reads no angle brackets outside quotes: a template's arguments become a
      # wildcard that cannot start a longer name.
      string(REGEX REPLACE "<[^>]*>" "[!a-zA-Z0-9_]*" line "${line}")
      if(line MATCHES "\\*$")
        string(APPEND cxx_names "      ${line};\n")
      else()
        # Any parameter list or ABI tag after the name, never a longer name.
        string(APPEND cxx_names "      ${line}[!a-zA-Z0-9_]*;\n")
      endif()
    else()
      string(APPEND c_names "    ${line};\n")
    endif()
  endforeach()
  set(script "QORRUN_1 {\n  global:\n${c_names}    extern \"C++\" {\n${cxx_names}    };\n")
  if(hooks)
    string(APPEND script "};\n\nQORRUN_TESTING_1 {\n  global: *;\n} QORRUN_1;\n")
  else()
    string(APPEND script "  local: *;\n};\n")
  endif()
  file(CONFIGURE OUTPUT ${script_file} CONTENT "${script}" @ONLY)
endfunction()
