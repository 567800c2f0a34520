#!/usr/bin/env bash
# Landmark sweep of the calibration: calibration slides of identical beads under flat illumination
# (grid rotations 0 to 45 degrees, spacings 24 to 40 pixels at 512 and scaled with the size,
# sub-pixel offsets, Gaussian and Poisson noise, grids over part of the field), each calibrated by
# corvane-calibrate; prints per case and channel the beads inside the accepted border, the map's
# pairs, the beads the map pairs correctly and the wrong pairs (two sides not the same bead).
#   scripts/bench-grid.sh [--sizes "1024 2048"] [--waves W] [--no-build]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sizes="1024 2048"
waves=2
dobuild=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --sizes) sizes="$2"; shift 2 ;;
    --waves) waves="$2"; shift 2 ;;
    --no-build) dobuild=0; shift ;;
    *) echo "usage: $0 [--sizes \"1024 2048\"] [--waves W] [--no-build]" >&2; exit 2 ;;
  esac
done
build="${BUILD_DIR:-$root/build}"
(( dobuild )) && "$root/scripts/install-deps.sh" && BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null
gen="$build/tests/corvane_sample"
for tool in "$gen" "$build/corvane-calibrate"; do
  [[ -x "$tool" ]] || { echo "bench-grid: $tool was not built" >&2; exit 1; }
done
data="$build/bench-data/grid"
mkdir -p "$data"

printf "%-6s %-38s %6s %6s %6s %6s %6s %5s %6s\n" size case wl beads pairs found wrong exit sec
for size in $sizes; do
  while read -r name opts; do
    # shellcheck disable=SC2086
    "$gen" slide "$data/slide.zq" $opts --z 1 --waves "$waves"
    start=$(date +%s.%N)
    rc=0
    "$build/corvane-calibrate" "$data/slide.zq" "$data/slide.map" -channel 0 >"$data/slide.log" 2>&1 || rc=$?
    sec=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    if [[ $rc == 1 || ! -s "$data/slide.map" ]]; then
      printf "%-6s %-38s %6s %6s %6s %6s %6s %5s %6s\n" "$size" "$name" - - - - - "$rc" "$sec"
      rm -f "$data/slide.map"
      continue
    fi
    # shellcheck disable=SC2086
    "$gen" score "$data/slide.map" $opts --z 1 --waves "$waves" |
      while read -r wl beads pairs found wrong; do
        printf "%-6s %-38s %6s %6s %6s %6s %6s %5s %6s\n" "$size" "$name" "$wl" "$beads" "$pairs" "$found" "$wrong" "$rc" "$sec"
      done
    rm -f "$data/slide.map"
  done < <("$gen" sweep --size "$size")
done
