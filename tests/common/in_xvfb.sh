#!/bin/sh
# in_xvfb.sh COMMAND [ARG...]: runs a window test's command on an X server of its own
# (xvfb-run picks a free display). Two runs that start at the same moment can pick
# the same display, and the second server then refuses to start: only that is tried
# again, with the server's own messages kept out of the test's output. The server's
# screen is the XWD file $MVALE_XVFB_FB/Xvfb_screen0, for tests that look at it
# (`convert xwd:FILE out.png`).
errors=$(mktemp "${TMPDIR:-/tmp}/in_xvfb.XXXXXX") || exit 1
MVALE_XVFB_FB=$(mktemp -d "${TMPDIR:-/tmp}/in_xvfb_fb.XXXXXX") || exit 1
export MVALE_XVFB_FB
tries=0
while :; do
  xvfb-run -a -e "$errors" -s "-noreset -screen 0 1280x720x24 -fbdir $MVALE_XVFB_FB" "$@"
  status=$?
  tries=$((tries + 1))
  if [ "$status" -ne 0 ] && [ "$tries" -lt 8 ] && grep -q 'already active' "$errors"; then
    sleep 0.$((tries * 2))
    continue
  fi
  break
done
rm -f "$errors"
rm -rf "$MVALE_XVFB_FB"
exit "$status"
