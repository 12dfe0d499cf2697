#!/usr/bin/env bash
# need-display.sh WHO WHAT: exits 0 when a desktop display is there for a Qt program; otherwise
# says (as WHO) that WHAT needs one, and exits 1. WHAT is the program, e.g. "Brenwick".
set -euo pipefail
who=${1:?who}
what=${2:?what}
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
  exit 0
fi
cat >&2 <<MSG
$who: $what needs a display, and there is none here (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM
are all unset). Run the command again in a desktop session, or with DISPLAY pointing at an X server
you can see (for example over "ssh -X").
QT_QPA_PLATFORM=offscreen is for the tests only: $what would start with windows nobody can see
and wait for input nobody can give.
MSG
exit 1
