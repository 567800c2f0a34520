#!/usr/bin/env bash
# Landmark sweep of the calibration: calibration slides of identical beads under flat illumination
# (grid rotations 0 to 45 degrees, spacings 24 to 40 pixels at 512 and scaled with the size,
# sub-pixel offsets, Gaussian and Poisson noise, grids over part of the field), each calibrated by
# corvane-calibrate; prints per case and channel the beads inside the accepted border, the map's
# pairs, the beads the map pairs correctly and the wrong pairs (two sides not the same bead), then
# the same for sparse, noisy slides whose grid is easily lost, channels displaced by a large
# part of the spacing, grids of up to 2600 beads and faint slides; hull% is the share of the
# beads' hull that the map's landmarks span.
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

# Sparse grids under read noise of deviation 2, where the grid is easily lost; the 2048 one holds
# more beads than the 400 the location picks.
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

# Channels displaced by a large part of the spacing (two cameras), a channel magnified 1% more,
# grids with gaps and beads off their places (3 Z planes, Poisson and read noise): every pair
# right, or the channel refused (exit 1) where the picture cannot decide the displacement.
displaced() {
  local n="--noise --read-noise 2 --z 3 --angle 1.3 --dx 0.3 --dy 0.6"
  local s
  for share in 0.3 0.5 0.7; do
    s=$(awk -v a="$share" 'BEGIN { print a * 40 }')
    echo "d_1024_filled_s40_${share}s --size 1024 --spacing 40 --shift $s 3 $n"
    s=$(awk -v a="$share" 'BEGIN { print a * 30 }')
    echo "d_1024_patch600_s30_${share}s --size 1024 --spacing 30 --extent 600 --shift $s -4 $n"
    s=$(awk -v a="$share" 'BEGIN { print a * 40 }')
    echo "d_1024_gaps_s40_${share}s --size 1024 --spacing 40 --shift $s 3 --missing 0.15 --jitter 0.5 --spread 0.3 $n"
  done
  echo "d_1024_filled_s28_0.55s --size 1024 --spacing 28 --shift 15.4 0 $n"
  echo "d_1024_patch400_s20_12px --size 1024 --spacing 20 --extent 400 --shift 12 0 $n"
  echo "d_1024_filled_s52_30px_mag1pc --size 1024 --spacing 52 --shift 30 4 --mag 0.01 $n"
  echo "d_1024_patch800_s52_30px_mag1pc --size 1024 --spacing 52 --extent 800 --shift 30 4 --mag 0.01 $n"
}

# Faint slides, 2 wavelengths, several noise draws.
faint() {
  local seed
  for photons in 150 300; do
    for seed in 1 2 3 4; do
      echo "f_1024_s40_${photons}ph_seed$seed --size 1024 --spacing 40 --angle 1.3 --dx 0.3 --dy 0.6 --noise --read-noise 2 --z 3 --waves 2 --photons $photons --seed $seed"
    done
  done
  echo "f_1024_s40_400ph --size 1024 --spacing 40 --angle 1.3 --noise --photons 400"
  echo "f_512_s30_150ph --size 512 --spacing 30 --angle 0.7 --noise --photons 150"
}

printf "%-6s %-38s %6s %6s %6s %6s %6s %5s %5s %6s\n" size case wl beads pairs found wrong hull% exit sec
for size in $sizes reported displaced large faint; do
  while read -r name opts; do
    # shellcheck disable=SC2086
    "$gen" slide "$data/slide.zq" --z 1 --waves "$waves" $opts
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
    "$gen" score "$data/slide.map" --z 1 --waves "$waves" $opts |
      while read -r wl beads pairs found wrong hull; do
        printf "%-6s %-38s %6s %6s %6s %6s %6s %5s %5s %6s\n" "${size:0:6}" "$name" "$wl" "$beads" "$pairs" "$found" "$wrong" "$hull" "$rc" "$sec"
      done
    rm -f "$data/slide.map"
  done < <(case $size in
             reported | displaced | large | faint) "$size" ;;
             *) "$gen" sweep --size "$size" ;;
           esac)
done
