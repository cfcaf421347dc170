# What the fixture's run scripts share: include()d after MANIFEST is set.

# check(MESSAGE condition...): the condition's words follow the message.
function(check message)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "${message}")
  endif()
endfunction()

# result_word(RAM REGION FIELD INDEX VAR): word INDEX of a results block field, read from a
# --ram-out dump of main RAM, the field found by its region and name in manifest/results.tsv.
file(STRINGS "${MANIFEST}/results.tsv" result_rows)
function(result_word ram region name index var)
  foreach(row IN LISTS result_rows)
    if(row MATCHES "^${region}\t${name}\t([0-9a-f]+)\t")
      math(EXPR offset "0x${CMAKE_MATCH_1} - 0x02000000 + 4 * ${index}")
      file(READ "${ram}" hex OFFSET ${offset} LIMIT 4 HEX)
      string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" hex "${hex}")
      math(EXPR value "0x${hex}")
      set(${var} ${value} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "results.tsv has no ${region} field ${name}")
endfunction()
