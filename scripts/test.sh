#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   scripts/test.sh             the normal build (build/)
#   scripts/test.sh --sanitize  AddressSanitizer with leak detection + UndefinedBehaviorSanitizer
#                               with float-cast-overflow (build-asan/)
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
  # Leaks are faults like any other. LeakSanitizer needs to stop the process under test with ptrace;
  # where the machine forbids that (some containers, or a run under a debugger or tracer) it cannot
  # work at all, so a tiny probe decides and says so rather than failing every test.
  leaks=1
  probe="$(mktemp -d)"
  printf '#include <cstdlib>\nvoid* volatile p;\nint main(){ p = std::malloc(64); p = nullptr; return 0; }\n' \
    > "$probe/leak.cpp"
  if ${CXX:-c++} -fsanitize=address -g "$probe/leak.cpp" -o "$probe/leak" 2>/dev/null; then
    out="$(ASAN_OPTIONS=detect_leaks=1 "$probe/leak" 2>&1 || true)"
    if [[ "$out" != *"LeakSanitizer: detected memory leaks"* ]]; then
      leaks=0
      echo "test.sh: LeakSanitizer cannot run on this machine (ptrace not permitted?); leak detection is OFF" >&2
    fi
  fi
  rm -rf "$probe"
  export ASAN_OPTIONS="detect_leaks=$leaks:abort_on_error=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
BUILD_DIR="$build" "$root/scripts/build.sh" "${cmake_args[@]}"
cd "$build"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
