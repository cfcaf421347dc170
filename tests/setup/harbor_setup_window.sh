#!/bin/sh
# HarborSetup on a display (run by tests/common/xvfb.sh): its own failures come in a
# box captioned "Harbor Setup" once the splash is gone and the temporary folder with
# it; Return closes the box and Setup exits with 3. The install mode's own refusals
# show no box of Setup's. Screenshots of the boxes: $MVALE_TEST_SHOTS/*.png.
# Run as: harbor_setup_window.sh HARBOR_SETUP BARE PACK
set -u
harbor_setup=$1 bare=$2 pack=$3
scratch=${MVALE_TEST_TMP:?}
tmp=$scratch/tmp
mkdir -p "$tmp" || exit 1
cd "$scratch" || exit 1
failed=0
check() {  # check WHAT CONDITION...
  what=$1; shift
  if ! "$@"; then echo "FAIL: $what" >&2; failed=1; fi
}
tmp_empty() { [ -z "$(ls -A "$tmp")" ]; }
# The id of a window named "Harbor Setup" of another size than WxH, or nothing.
window_other_than() {
  xwininfo -root -tree | awk -v size=" $1+" '/"Harbor Setup"/ && index($0, size) == 0 { print $1; exit }'
}
splash_shown() { xwininfo -root -tree | grep '"Harbor Setup"' | grep -q ' 360x96+'; }

# The install mode refuses the option: its exit code, its line, no box (a box would
# hold the run until the time-out).
XDG_RUNTIME_DIR=$tmp TMPDIR=$tmp timeout 120 "$harbor_setup" --ROM x 2>refused.txt
code=$?
check "--ROM x exited with $code: $(cat refused.txt)" [ "$code" -eq 2 ]
check "--ROM x: no option line" grep -q -- '--install takes --rom FILE and --to FOLDER, not --ROM' refused.txt
check "--ROM x left $(ls "$tmp")" tmp_empty

# box NAME PROGRAM TEXT: runs PROGRAM, finds its box, takes NAME.png, closes the box.
box() {
  name=$1 program=$2 text=$3
  XDG_RUNTIME_DIR=$tmp TMPDIR=$tmp "$program" --rom x.nds --to game 2>"$name.txt" &
  pid=$!
  id=
  tries=0
  while [ -z "$id" ] && [ "$tries" -lt 600 ] && kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
    tries=$((tries + 1))
    id=$(window_other_than 360x96)
  done
  check "$name: no box (stderr: $(cat "$name.txt"))" [ -n "$id" ]
  if [ -n "$id" ]; then
    sleep 0.5  # drawn
    check "$name: the splash is still up beside the box" eval '! splash_shown'
    check "$name: the temporary folder stays while the box shows: $(ls "$tmp")" tmp_empty
    check "$name: no screenshot" /usr/bin/convert "xwd:$MVALE_XVFB_FB/Xvfb_screen0" "$MVALE_TEST_SHOTS/$name.png"
    xdotool key --window "$id" Return
  fi
  tries=0
  while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
  kill "$pid" 2>/dev/null
  wait "$pid"
  code=$?
  check "$name exited with $code" [ "$code" -eq 3 ]
  check "$name: its line on stderr: $(cat "$name.txt")" grep -qF "HarborSetup: $text" "$name.txt"
  check "$name left $(ls "$tmp")" tmp_empty
}

cp "$harbor_setup" cut && truncate -s -1000 cut || exit 1
box cut ./cut "This copy of HarborSetup is incomplete. Download it again."

# A payload refused after the temporary folder was made: it is gone before the box.
printf x >member
"$pack" evil "$bare" "marrowvale=member" "../x=member" || exit 1
box evil ./evil "Setup could not unpack its files ("

exit "$failed"
