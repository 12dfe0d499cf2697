#!/usr/bin/env bash
# Runs one libFuzzer target by hand: scripts/fuzz.sh TARGET SECONDS
# Builds with clang and sanitizers in build-fuzz/ and fuzzes a copy of the target's seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
TARGET=${1:?usage: scripts/fuzz.sh TARGET SECONDS}
SECONDS_TO_RUN=${2:-60}
if ! command -v clang++-14 >/dev/null 2>&1 || ! dpkg -s libclang-rt-14-dev >/dev/null 2>&1; then
  apt-get update -q && apt-get install -y --no-install-recommends clang-14 libclang-rt-14-dev
fi
./scripts/install-deps.sh
BUILD=${FUZZ_BUILD_DIR:-$PWD/build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALVREST_BUILD_FUZZ=ON -DHALVREST_BUILD_TESTS=OFF -DHALVREST_BUILD_BENCH=OFF
cmake --build "$BUILD" --target "$TARGET"
SEED=$(find tests -type d -path "*/corpus/$TARGET" | head -n 1)
WORK=$BUILD/corpus-$TARGET
mkdir -p "$WORK" "$BUILD/crashers-$TARGET"
DICT=()
MAX_LEN=65536
if [ -n "$SEED" ]; then
  find "$SEED" -maxdepth 1 -type f ! -name '*.dict' ! -name '*.options' -exec cp -n {} "$WORK"/ \;
  d=$(find "$SEED" -maxdepth 1 -name '*.dict' | head -n 1)
  [ -n "$d" ] && DICT=(-dict="$d")
  # A target whose seeds are larger (whole database files) names its own limit.
  o="$SEED/$TARGET.options"
  [ -f "$o" ] && MAX_LEN=$(sed -n 's/^max_len *= *\([0-9]*\).*/\1/p' "$o" | head -n 1)
fi
# ASan returning memory to the system can stall a run past the timeout on allocation-heavy inputs.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_release_to_os_interval_ms=-1}
"$BUILD/bin/$TARGET" -timeout=2 -max_len="$MAX_LEN" -max_total_time="$SECONDS_TO_RUN" "${DICT[@]}" \
  -artifact_prefix="$BUILD/crashers-$TARGET/" "$WORK"
