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
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT
if command -v Xvfb >/dev/null 2>&1; then
  for n in $(seq 91 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      XVFB_PID=$!
      export HALVREST_TEST_DISPLAY=":$n"
      break
    fi
  done
  for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X${HALVREST_TEST_DISPLAY#:}" ] && break
    sleep 0.1
  done
fi
# GUI tests run offscreen; tests of X11 behaviour use HALVREST_TEST_DISPLAY.
export QT_QPA_PLATFORM=offscreen
unset DISPLAY

ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600
