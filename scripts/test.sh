#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   scripts/test.sh             the normal build (build/)
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
# Further arguments are passed to ctest (e.g. -R Header). JOBS sets the parallelism.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" --test

cmake_args=()
build="${BUILD_DIR:-$root/build}"
if [[ "${1:-}" == "--sanitize" ]]; then
  shift
  build="${BUILD_DIR:-$root/build-asan}"
  cmake_args+=(-DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
BUILD_DIR="$build" "$root/scripts/build.sh" "${cmake_args[@]}"
cd "$build"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
