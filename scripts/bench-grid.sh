#!/usr/bin/env bash
# Landmark sweep of the calibration: calibration slides of identical beads under flat illumination
# (grid rotations 0 to 45 degrees, spacings 24 to 40 pixels at 512 and scaled with the size,
# sub-pixel offsets, Gaussian and Poisson noise, grids over part of the field), each calibrated by
# corvane-calibrate; prints per case and channel the beads inside the accepted border, the map's
# pairs, the beads the map pairs correctly, the wrong pairs (two sides not the same bead) and the
# area of the hull of the map's landmarks over that of the beads, then the same for slides of the
# kind first reported to lose their grid, for grids of up to 2600 beads and for faint slides.
#   scripts/bench-grid.sh [--sizes "1024 2048"] [--waves W] [--no-build]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sizes="1024 2048"
waves=3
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

# Slides of the kind first reported to lose their grid (noise deviation 2); the 2048 one holds more
# beads than the 400 the location picks.
reported() {
  local n=--read-noise
  echo "r_1024_s52_a0p7 --size 1024 --spacing 52 --angle 0.7 --dx 0.3 --dy 0.1 $n 2"
  echo "r_1024_s60_a3p5 --size 1024 --spacing 60 --angle 3.5 --dx 0.6 --dy 0.4 $n 2"
  echo "r_1024_s52_a10 --size 1024 --spacing 52 --angle 10 --dx 0.2 --dy 0.7 $n 2"
  echo "r_512_s30_a1p3 --size 512 --spacing 30 --angle 1.3 --dx 0.5 --dy 0.5 $n 2"
  echo "r_1024_central_half --size 1024 --spacing 36.57 --angle 1.3 --extent 512 $n 2"
  echo "r_2048_s60_a1p3 --size 2048 --spacing 60 --angle 1.3 --dx 0.1 --dy 0.9 $n 2"
}

# Grids of more beads than the location's first 400 picks (Poisson noise, 2000 photons a bead),
# for the calibration time against the number of beads.
large() {
  local n="--noise --angle 1.3 --dx 0.3 --dy 0.6"
  echo "l_1024_s48_441_beads --size 1024 --spacing 48 $n"
  echo "l_1024_s32_1024_beads --size 1024 --spacing 32 $n"
  echo "l_1024_s24_1800_beads --size 1024 --spacing 24 $n"
  echo "l_2048_s60_1150_beads --size 2048 --spacing 60 $n"
  echo "l_2048_s40_2600_beads --size 2048 --spacing 40 $n"
}

# Faint slides: Poisson noise on a background of 10, 150 and 400 photons a bead, several seeds.
faint() {
  local seed
  for seed in 1 2 3 4; do
    echo "f_1024_s40_150ph_seed$seed --size 1024 --spacing 40 --angle 1.3 --noise --photons 150 --seed $seed"
  done
  echo "f_1024_s40_400ph --size 1024 --spacing 40 --angle 1.3 --noise --photons 400"
  echo "f_512_s30_150ph --size 512 --spacing 30 --angle 0.7 --noise --photons 150"
}

printf "%-6s %-38s %6s %6s %6s %6s %6s %5s %5s %6s\n" size case wl beads pairs found wrong hull exit sec
for size in $sizes reported large faint; do
  while read -r name opts; do
    # shellcheck disable=SC2086
    "$gen" slide "$data/slide.zq" $opts --z 1 --waves "$waves"
    start=$(date +%s.%N)
    rc=0
    "$build/corvane-calibrate" "$data/slide.zq" "$data/slide.map" -channel 0 >"$data/slide.log" 2>&1 || rc=$?
    sec=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    if [[ $rc == 1 || ! -s "$data/slide.map" ]]; then
      printf "%-6s %-38s %6s %6s %6s %6s %6s %5s %5s %6s\n" "${size:0:6}" "$name" - - - - - - "$rc" "$sec"
      rm -f "$data/slide.map"
      continue
    fi
    # shellcheck disable=SC2086
    paste -d ' ' <("$gen" score "$data/slide.map" $opts --z 1 --waves "$waves") \
                 <("$gen" coverage "$data/slide.map" $opts --z 1 --waves "$waves") |
      while read -r wl beads pairs found wrong hull; do
        printf "%-6s %-38s %6s %6s %6s %6s %6s %5s %5s %6s\n" "${size:0:6}" "$name" "$wl" "$beads" "$pairs" "$found" "$wrong" "$hull" "$rc" "$sec"
      done
    rm -f "$data/slide.map"
  done < <(case $size in
             reported|large|faint) "$size" ;;
             *) "$gen" sweep --size "$size" ;;
           esac)
done
