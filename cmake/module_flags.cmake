# The lines of one of the game module's flag files, without comments and blank
# lines. Usable in a configured build and in cmake -P scripts alike.
function(mvale_flag_file_lines file out)
  file(STRINGS ${file} lines)
  set(flags)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    list(APPEND flags "${line}")
  endforeach()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
