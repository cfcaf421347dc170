# Each install step's failure gives its sentence and exit code 1 and leaves nothing
# behind: no game folder, no work folder. Run as: cmake -DSETUP=.. -DROMS=.. -DSCRATCH=.. -P this
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/install_common.cmake)
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
set(rom "${ROMS}/fixture.nds")

# A setup folder altered by `edit` (a cmake snippet that sees ${copy}).
function(setup_copy name edit)
  set(copy "${SCRATCH}/${name}")
  file(COPY "${SETUP}/" DESTINATION "${copy}")
  cmake_language(EVAL CODE "${edit}")
endfunction()

# refused(NAME SETUP ROM DESTINATION MESSAGE_REGEX)
function(refused name setup rom destination pattern)
  install_game("${setup}" "${rom}" "${destination}" code err)
  check("${name}: exited with ${code}:\n${err}" code EQUAL 1)
  check("${name}: said\n${err}" err MATCHES "install failed: ${pattern}")
  if(NOT destination STREQUAL "/")
    check("${name}: ${destination} was made" NOT EXISTS "${destination}")
    get_filename_component(parent "${destination}" DIRECTORY)
    expect_no_work_folder("${parent}")
  endif()
  message(STATUS "${name}: refused as it should be")
endfunction()

set(games "${SCRATCH}/games")
set(game "${games}/game")

setup_copy(no-src [[file(REMOVE_RECURSE "${copy}/src")]])
refused("missing setup files" "${SCRATCH}/no-src" "${rom}" "${game}"
        "Setup's own files are missing\\. Open HarborSetup to install the game\\.")
refused("destination without a name" "${SETUP}" "${rom}" "/" "Choose a folder to install the game in\\.")
refused("destination inside Setup's files" "${SETUP}" "${rom}" "${SETUP}/knowledge/game"
        ".*/knowledge/game lies inside Setup's own files\\. Choose another place to install\\.")
file(WRITE "${SCRATCH}/plain-file" "x")
refused("destination under a file" "${SETUP}" "${rom}" "${SCRATCH}/plain-file/game"
        ".*/plain-file cannot be created|Setup cannot create .*/plain-file\\. Choose another place to install\\.")
refused("ROM that is a folder" "${SETUP}" "${ROMS}" "${game}" "Choose your Marrowvale: Good Fellows ROM \\(\\.nds\\)\\.")
refused("refused ROM" "${SETUP}" "${ROMS}/mutated/other_version.nds" "${game}"
        "This file is not a copy of Marrowvale: Good Fellows \\(USA\\) that Setup can use\\.\nno supported ROM")
check("the refused installs left files in ${games}" NOT EXISTS "${games}/game")

# Failures after the work folder exists: it is removed with everything in it.
setup_copy(other-digest [[
  file(READ "${copy}/knowledge/recompile_summary.json" text)
  string(REGEX REPLACE "\"sha256\": *\"[0-9a-f]+\"" "\"sha256\": \"0000\"" text "${text}")
  file(WRITE "${copy}/knowledge/recompile_summary.json" "${text}")]])
refused("changed translation digest" "${SCRATCH}/other-digest" "${rom}" "${game}"
        "The translation differs from the one this Setup was made for \\(SHA-256 [0-9a-f]+, expected [0-9]*\\)\\. Please report this\\.")
setup_copy(compiler-error [[file(APPEND "${copy}/src/setup/module_entry.cpp" "\n#error broken on purpose\n")]])
refused("compiler error" "${SCRATCH}/compiler-error" "${rom}" "${game}"
        "The compiler stopped \\(code 1\\)\\. [^\n]*module_entry\\.cpp:[0-9]+:[0-9]+: error: broken on purpose")
setup_copy(other-shape [[
  file(READ "${copy}/src/setup/module_entry.cpp" text)
  string(REPLACE "out->shape = mvale::setup::kModuleShape;" "out->shape = 1;" text "${text}")
  file(WRITE "${copy}/src/setup/module_entry.cpp" "${text}")]])
refused("module of another shape" "${SCRATCH}/other-shape" "${rom}" "${game}" "The compiled game is incomplete\\.")
setup_copy(foreign-import [[
  file(READ "${copy}/src/setup/module_entry.cpp" text)
  string(REPLACE "out->abi = mvale::setup::kModuleAbi;" "not_exported(); out->abi = mvale::setup::kModuleAbi;" text "${text}")
  file(WRITE "${copy}/src/setup/module_entry.cpp" "extern \"C\" void not_exported();\n${text}")]])
refused("module that needs more than the program exports" "${SCRATCH}/foreign-import" "${rom}" "${game}"
        "The compiled game does not load \\([^\n]*not_exported[^\n]*\\)\\.")

# No space: a small tmpfs, where this machine lets the test mount one.
set(small "${SCRATCH}/small")
file(MAKE_DIRECTORY "${small}")
execute_process(COMMAND mount -t tmpfs -o size=64m tmpfs "${small}" RESULT_VARIABLE mount_code OUTPUT_QUIET ERROR_QUIET)
if(mount_code EQUAL 0)
  install_game("${SETUP}" "${rom}" "${small}/games/game" code err)
  file(GLOB left LIST_DIRECTORIES true "${small}/games/*" "${small}/games/.harbor-setup-*")
  execute_process(COMMAND umount "${small}")
  check("small drive: exited with ${code}:\n${err}" code EQUAL 1)
  check("small drive: said\n${err}" err MATCHES "install failed: Choose a drive with at least 900 MB free\\.\n$")
  check("small drive: left ${left}" NOT left)
  message(STATUS "small drive: refused as it should be")
else()
  message(STATUS "small drive: not tried (this machine does not let the test mount a tmpfs)")
endif()
