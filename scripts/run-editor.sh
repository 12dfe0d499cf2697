#!/usr/bin/env bash
# Sets up the machine, builds Brenwick (the database editor) and its demo maker, creates the demo
# database in build/demo/ once (through the engine's own API) and starts Brenwick on it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BUILD_DIR:-$ROOT/build}
DEMO=${DEMO_DIR:-$BUILD/demo}

./scripts/install-deps.sh

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target Brenwick brenwick_demo

"$BUILD/bin/brenwick_demo" "$DEMO"

if ! ./scripts/need-display.sh "run.sh editor" Brenwick; then
  echo "The demo database is ready in $DEMO/demo.vrk." >&2
  exit 1
fi

exec "$BUILD/bin/Brenwick" "$DEMO/demo.vrk" "$@"
