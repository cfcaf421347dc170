#!/bin/sh
# isolated.sh ROOT NAME COMMAND [ARG...]: runs a test's command with a scratch folder
# and a cache of its own (MVALE_TEST_TMP and XDG_CACHE_HOME in ROOT/tests/NAME) and
# the build's shader cache (ROOT/shader-cache), as the test main gives each
# GoogleTest test; the folder goes when the command passes.
folder=$1/tests/$2
shader_cache=$1/shader-cache
shift 2
rm -rf "$folder" && mkdir -p "$folder/cache" || exit 1
MVALE_TEST_TMP=$folder
XDG_CACHE_HOME=$folder/cache
MESA_SHADER_CACHE_DIR=${MESA_SHADER_CACHE_DIR:-$shader_cache}
export MVALE_TEST_TMP XDG_CACHE_HOME MESA_SHADER_CACHE_DIR
"$@"
status=$?
[ "$status" -eq 0 ] && rm -rf "$folder"
exit "$status"
