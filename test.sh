#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
BUILD=${BUILD_DIR:-$ROOT/build}
JOBS=${JOBS:-$(nproc)}

./scripts/install-deps.sh

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$JOBS"

# A private runtime folder and an X server of our own for the tests that need real X11.
export XDG_RUNTIME_DIR=$(mktemp -d /tmp/halvrest-rt.XXXXXX)
chmod 0700 "$XDG_RUNTIME_DIR"
XVFB_PID=""
cleanup() {
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  rm -rf "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT
# Xvfb picks a free display itself (-displayfd) and writes its number only once it accepts
# clients, so two runs on one machine never share a display and no test starts before the server.
command -v Xvfb >/dev/null 2>&1 || { echo "test.sh: Xvfb is missing (scripts/install-deps.sh installs xvfb)" >&2; exit 1; }
XVFB_DISPLAY_FILE="$XDG_RUNTIME_DIR/xvfb-display"
XVFB_LOG="$XDG_RUNTIME_DIR/xvfb.log"
: > "$XVFB_DISPLAY_FILE"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$XVFB_DISPLAY_FILE" >"$XVFB_LOG" 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 200); do
  [ "$(wc -l < "$XVFB_DISPLAY_FILE")" -ge 1 ] && break
  kill -0 "$XVFB_PID" 2>/dev/null || break
  sleep 0.05
done
XVFB_NUMBER=$(tr -dc '0-9' < "$XVFB_DISPLAY_FILE")
if [ -z "$XVFB_NUMBER" ] || ! kill -0 "$XVFB_PID" 2>/dev/null; then
  echo "test.sh: the X server for the X11 tests (Xvfb) did not come up within 10 s; its output:" >&2
  cat "$XVFB_LOG" >&2 || true
  exit 1
fi
export HALVREST_TEST_DISPLAY=":$XVFB_NUMBER"
# GUI tests run offscreen; tests of X11 behaviour use HALVREST_TEST_DISPLAY.
export QT_QPA_PLATFORM=offscreen
unset DISPLAY

ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600
