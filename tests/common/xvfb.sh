#!/bin/sh
# xvfb.sh COMMAND [ARG...]: runs a window test's command on a display of its own
# (xvfb-run -a, a 1280 x 1024 screen of 24 bits) whose frame buffer is the file
# $MVALE_XVFB_FB/Xvfb_screen0 (an XWD image: `convert xwd:FILE out.png` makes a PNG
# of what the screen shows). Run inside isolated.sh, which gives MVALE_TEST_TMP.
# The tests write their screenshots into $MVALE_TEST_SHOTS, the scratch folder's
# "shots" unless set: set it to keep them for a look.
MVALE_XVFB_FB=${MVALE_TEST_TMP:?}/xvfb
MVALE_TEST_SHOTS=${MVALE_TEST_SHOTS:-$MVALE_TEST_TMP/shots}
mkdir -p "$MVALE_XVFB_FB" "$MVALE_TEST_SHOTS" || exit 1
export MVALE_XVFB_FB MVALE_TEST_SHOTS
unset WAYLAND_DISPLAY
exec xvfb-run -a -s "-noreset -screen 0 1280x1024x24 -fbdir $MVALE_XVFB_FB" "$@"
