#!/bin/sh
# Holds a reshaping of the machine to "behaviour does not change": runs two builds' tools on
# the fixture's game folder for the same frames with the reference renderer, the sound WAV and
# the state hashes, and compares the run summary (host times and paths left out), the
# per-VBlank state hashes, the frame hashes and the WAV bytes.
# Usage: scripts/run-compare.sh REFERENCE_TOOL CANDIDATE_TOOL ROM GAME_FOLDER [FRAMES] [WORK_FOLDER]
set -eu
[ $# -ge 4 ] || { echo "usage: $0 REFERENCE_TOOL CANDIDATE_TOOL ROM GAME_FOLDER [FRAMES] [WORK_FOLDER]" >&2; exit 2; }
reference=$1 candidate=$2 rom=$3 game=$4 frames=${5:-600} work=${6:-${TMPDIR:-/tmp}/run-compare}
rm -rf "$work"
mkdir -p "$work"
# Keys whose values are host measurements or paths, which differ from run to run.
host_keys='^(host|host_seconds|seconds|file|[a-z0-9_]*_ms)$'
for side in reference candidate; do
  eval tool=\$$side
  # One game path for both runs, so the paths the outputs print agree.
  rm -rf "$work/game"
  cp -a "$game" "$work/game"
  status=0
  "$tool" run --game "$work/game" --rom "$rom" --module "$game" --frames "$frames" --reference --state-hashes \
    --frame-hashes "$work/$side.frames.tsv" --audio-wav "$work/$side.wav" >"$work/$side.run.json" 2>/dev/null ||
    status=$?
  echo "$status" >"$work/$side.exit"
  jq --arg keys "$host_keys" 'walk(if type == "object" then with_entries(select(.key | test($keys) | not)) else . end)' \
    "$work/$side.run.json" >"$work/$side.summary.json"
  cp "$work/game/data/local/reports/state_hashes.tsv" "$work/$side.state_hashes.tsv"
done
status=0
for f in exit summary.json state_hashes.tsv frames.tsv wav; do
  cmp -s "$work/reference.$f" "$work/candidate.$f" || { echo "differs: $f"; status=1; }
done
[ $status -eq 0 ] && echo "identical: exit code, summary, state hashes, frame hashes and WAV of $frames frames"
exit $status
