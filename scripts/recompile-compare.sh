#!/bin/sh
# Holds a reshaping of the recompiler to "behaviour does not change": runs two builds' tools
# on one frozen ROM and compares, byte for byte, everything the recompiler writes: the
# generated source set, the tests stage's set, the analysis tables, the summary and the
# JSON of analyse, recompile --stage all and --stage tests.
# Usage: scripts/recompile-compare.sh REFERENCE_TOOL CANDIDATE_TOOL ROM HINTS_FOLDER [WORK_FOLDER]
set -eu
[ $# -ge 4 ] || { echo "usage: $0 REFERENCE_TOOL CANDIDATE_TOOL ROM HINTS_FOLDER [WORK_FOLDER]" >&2; exit 2; }
reference=$1 candidate=$2 rom=$3 hints=$4 work=${5:-${TMPDIR:-/tmp}/recompile-compare}
rm -rf "$work"
mkdir -p "$work"
# Both runs use one game path, so the paths the outputs print agree.
for side in reference candidate; do
  eval tool=\$$side
  game=$work/game
  "$tool" extract --rom "$rom" --game "$game" >"$work/$side.extract.json"
  mkdir -p "$game/knowledge/hints"
  cp "$hints"/*.tsv "$game/knowledge/hints/"
  "$tool" analyse --game "$game" >"$work/$side.analyse.json"
  "$tool" recompile --stage all --game "$game" 2>/dev/null >"$work/$side.all.json" || true
  "$tool" recompile --stage tests --game "$game" 2>/dev/null >"$work/$side.tests.json" || true
  "$tool" io-registers --game "$game" >/dev/null
  mv "$game" "$work/$side"
done
# Timings differ from run to run; everything else must not.
for f in all tests; do
  for side in reference candidate; do
    sed -E 's/"seconds": ?[0-9.e+-]+/"seconds": 0/g' "$work/$side.$f.json" >"$work/$side.$f.cmp.json"
  done
done
status=0
for f in extract.json analyse.json all.cmp.json tests.cmp.json; do
  cmp -s "$work/reference.$f" "$work/candidate.$f" || { echo "differs: $f"; status=1; }
done
diff -rq "$work/reference" "$work/candidate" || status=1
[ $status -eq 0 ] && echo "identical: $(find "$work/candidate" -type f | wc -l) files and the four JSON outputs"
exit $status
