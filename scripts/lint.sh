#!/bin/sh
# The habits, checked (not a CI gate): clang-format and clang-tidy over src/ with the
# committed .clang-format and .clang-tidy. clang-tidy reads build/compile_commands.json,
# which any configure of build/ writes. Usage: scripts/lint.sh [format|tidy] [FILE...]
# Exit 0 when both are clean.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
what=${1:-all}
[ $# -gt 0 ] && shift
if [ $# -gt 0 ]; then
  files="$*"
else
  files=$(git ls-files 'src/*.cpp' 'src/*.h')
fi
status=0
if [ "$what" = all ] || [ "$what" = format ]; then
  echo "clang-format-19 --dry-run over $(echo "$files" | wc -w) files"
  # shellcheck disable=SC2086
  clang-format-19 --dry-run --Werror $files || status=1
fi
if [ "$what" = all ] || [ "$what" = tidy ]; then
  if [ ! -f build/compile_commands.json ]; then
    echo "build/compile_commands.json is missing: configure build/ first (see the README)" >&2
    exit 2
  fi
  sources=$(echo "$files" | tr ' ' '\n' | grep '\.cpp$')
  echo "clang-tidy-19 over $(echo "$sources" | wc -w) sources"
  # shellcheck disable=SC2086
  echo "$sources" | xargs -P "$(nproc)" -n 4 clang-tidy-19 -p build --quiet --warnings-as-errors='*' || status=1
fi
exit $status
