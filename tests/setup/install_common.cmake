# Helpers of the install tests.

# check(MESSAGE condition...): the condition's words follow the message.
function(check message)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "${message}")
  endif()
endfunction()

# install_game(SETUP ROM DESTINATION CODE_VAR ERR_VAR): `marrowvale --install` from a setup folder.
function(install_game setup rom destination code_var err_var)
  execute_process(COMMAND "${setup}/marrowvale" --install --rom "${rom}" --to "${destination}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
  set(${code_var} "${code}" PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
endfunction()

function(expect_no_work_folder parent)
  file(GLOB work LIST_DIRECTORIES true "${parent}/.harbor-setup-*")
  check("a work folder was left: ${work}" NOT work)
endfunction()
