#!/bin/bash
# The damaged-module trial: COUNT copies of a game folder's module, each with one
# byte flipped at a spread offset, each run 600 frames headless; every run must end
# in a sentence or a stop report, never a signal or a silently different RAM.
# With --rerecord each copy's digest record is rewritten to match it, as if the
# module had been damaged before the install recorded it: the file's own checks
# and the run's fault handling alone stand then.
# Usage: scripts/module-flip-trial.sh TOOL GAME ROM COUNT WORK [--rerecord]
set -u
tool=$1 game=$2 rom=$3 count=$4 work=$5 rerecord=${6:-}
rm -rf "$work" && mkdir -p "$work"
module="$game/marrowvale-guest.so"
size=$(stat -c %s "$module")
# Each run from a fresh save of its own, so that one run's save cannot change the next one's RAM.
"$tool" run --game "$game" --rom "$rom" --module "$game" --frames 600 --save-file "$work/good.sav" \
  --ram-out "$work/good.ram" >/dev/null 2>&1 ||
  { echo "the unflipped module does not run"; exit 2; }
declare -A outcomes
for ((i = 1; i <= count; i++)); do
  offset=$(( (i * 2654435761) % size ))
  dir="$work/m$i"
  mkdir -p "$dir/knowledge"
  cp "$module" "$dir/"
  old=$(od -An -tu1 -j "$offset" -N1 "$module" | tr -d ' ')
  new=$(( old ^ (1 << (i % 8)) ))
  printf "$(printf '\\%03o' "$new")" | dd of="$dir/marrowvale-guest.so" bs=1 seek="$offset" conv=notrunc status=none
  if [ "$rerecord" = --rerecord ]; then
    sha256sum "$dir/marrowvale-guest.so" | cut -c1-64 >"$dir/knowledge/module.sha256"
  else
    cp "$game/knowledge/module.sha256" "$dir/knowledge/"
  fi
  timeout 120 "$tool" run --game "$game" --rom "$rom" --module "$dir" --frames 600 --save-file "$dir/save.sav" \
    --ram-out "$dir/ram" \
    >"$dir/out.json" 2>"$dir/err.txt"
  code=$?
  if [ $code -eq 0 ]; then
    if cmp -s "$dir/ram" "$work/good.ram"; then what="ran, same RAM"; else what="RAN, DIFFERENT RAM"; fi
  elif [ $code -eq 3 ] && grep -q '^error: the game module .* is damaged' "$dir/err.txt"; then
    what="the loader's damaged sentence"
  elif [ $code -eq 3 ] && grep -q '^error: ' "$dir/err.txt"; then
    what="another sentence"
  elif [ $code -eq 1 ] && grep -q '"reason"' "$dir/out.json"; then
    what="a stop report ($(grep -o '"reason": *"[a-z_]*"' "$dir/out.json" | head -1 | sed 's/.*: *//'))"
  elif [ $code -eq 1 ]; then
    what="a summary with ok false"
  elif [ $code -eq 124 ]; then
    what="TIMED OUT"
  elif [ $code -gt 128 ]; then
    what="A SIGNAL ($((code - 128)))"
  else
    what="EXIT $code"
  fi
  outcomes[$what]=$(( ${outcomes[$what]:-0} + 1 ))
  [ "${what^^}" = "$what" ] && echo "flip $i at 0x$(printf %x "$offset"): $what"
done
bad=0
for what in "${!outcomes[@]}"; do
  echo "${outcomes[$what]}  $what"
  [ "${what^^}" = "$what" ] && bad=1
done
exit $bad
