#!/usr/bin/env bash
# Runs a Windows test program under Wine on an Xvfb display of its own, at a
# given colour depth, so that the about box meets a display of fewer than 15
# bits:  run_at_depth.sh DEPTH program [argument]...
# WINEPREFIX must name a prefix used only at that depth: one Wine server
# serves one display.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
depth=$1
shift
: "${WINEPREFIX:?set WINEPREFIX to a prefix of its own}"
unset DISPLAY
exec xvfb-run -a -s "-screen 0 1024x768x$depth" "$here/../../scripts/wine-run" "$@"
