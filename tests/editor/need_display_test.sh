#!/usr/bin/env bash
# The display check of ./run.sh and ./run.sh editor: without a display it says one is needed,
# keeps offscreen for the tests and suggests no invisible virtual screen; with one it is quiet.
set -u
root=${1:?source folder}
check=$root/scripts/need-display.sh
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$check" "run.sh editor" Brenwick 2>&1) &&
  fail "accepted without a display"
grep -q "^run.sh editor: Brenwick needs a display" <<<"$out" || fail "does not say a display is needed: $out"
grep -q "QT_QPA_PLATFORM=offscreen is for the tests only" <<<"$out" || fail "offscreen not kept for tests: $out"
grep -qi "xvfb" <<<"$out" && fail "suggests a virtual screen: $out"
for display in DISPLAY=:5 WAYLAND_DISPLAY=wayland-0 QT_QPA_PLATFORM=offscreen; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$display" "$check" run.sh Halvrest 2>&1) ||
    fail "$display refused: $out"
  [ -z "$out" ] || fail "$display: says $out"
done
# Both commands go through the check and suggest nothing else.
for script in "$root/run.sh" "$root/scripts/run-editor.sh"; do
  grep -q "need-display.sh" "$script" || fail "$script does not check the display"
  grep -qi "xvfb" "$script" && fail "$script suggests a virtual screen"
done
echo "display check: ok"
