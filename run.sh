#!/usr/bin/env bash
# Sets up the machine, builds the station, lays out a ready installation in build/station/ (settings,
# database, photo and print folders, the simulated reader's demo deck) and starts Halvrest there.
# STATION_DB=postgresql://USER@HOST[:PORT]/DBNAME (with STATION_DB_PASSWORD_FILE, else the password is
# asked) puts the station's tables on that PostgreSQL server and points the station there instead of
# the SQLite file (scripts/lay-station.sh).
set -euo pipefail
cd "$(dirname "$0")"

# `./run.sh editor` sets up, builds and starts the database editor on the demo database instead.
if [ "${1:-}" = "editor" ]; then
  shift
  exec ./scripts/run-editor.sh "$@"
fi
ROOT=$PWD
BUILD=${BUILD_DIR:-$ROOT/build}
STATION=${STATION_DIR:-$BUILD/station}

./scripts/install-deps.sh

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target Halvrest cardsim

./scripts/lay-station.sh "$BUILD" "$STATION"

if ! ./scripts/need-display.sh run.sh Halvrest; then
  echo "The station is laid out in $STATION." >&2
  exit 1
fi

# The browser window's engine refuses to run as root with its sandbox on.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

cd "$STATION"
exec ./Halvrest "$@"
