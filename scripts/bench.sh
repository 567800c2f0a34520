#!/usr/bin/env bash
# Speed of the whole pipeline in one run: builds, generates the workload (once; kept in
# build/bench-data), and prints wall time and peak memory of corvane-calibrate and corvane-align,
# the time of each stage, the thread scaling of corvane-align and the I/O floor of the stack.
#   scripts/bench.sh [--threads "1 2 4 8"] [--size N] [--z Z] [--no-build]
# The landmark sweep of the calibration (pairs found on slides of identical beads) is
# scripts/bench-grid.sh.
# --no-build measures the programs already in BUILD_DIR (e.g. a copy of an earlier build, to
# compare two versions on the same data in the same session).
# Workload: calibration image NxN of identical beads, 4 wavelengths, 9 Z planes; stack NxN,
# Z planes, 4 wavelengths, 16-bit pixels (defaults N = 1024, Z = 32).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
threads="1 2 4 8"
size=1024
nz=32
dobuild=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --threads) threads="$2"; shift 2 ;;
    --size) size="$2"; shift 2 ;;
    --z) nz="$2"; shift 2 ;;
    --no-build) dobuild=0; shift ;;
    *) echo "usage: $0 [--threads \"1 2 4 8\"] [--size N] [--z Z] [--no-build]" >&2; exit 2 ;;
  esac
done
grid=$(( size * 19 / 1024 )); (( grid < 5 )) && grid=5
beads=$(( 2000 * size / 1024 * size / 1024 )); (( beads < 100 )) && beads=100
maxthreads=$(for t in $threads; do echo "$t"; done | sort -n | tail -1)

build="${BUILD_DIR:-$root/build}"
(( dobuild )) && "$root/scripts/install-deps.sh" && BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null
data="$build/bench-data"
mkdir -p "$data"
calib="$data/calib_${size}_uniform.zq"
stack="$data/stack_${size}_z${nz}.zq"
map="$data/calib_${size}.map"
gen="$build/tests/corvane_sample"
stages="$build/bench/stages_bench"
for tool in "$gen" "$stages" "$build/corvane-calibrate" "$build/corvane-align"; do
  [[ -x "$tool" ]] || { echo "bench: $tool was not built" >&2; exit 1; }
done

if [[ ! -s "$calib" ]]; then
  echo "== generating the calibration image ($size x $size, 4 wavelengths, 9 Z planes)"
  "$gen" calib "$calib" --size "$size" --grid "$grid" --z 9 --waves 4 --uniform >/dev/null
fi
if [[ ! -s "$stack" ]]; then
  echo "== generating the stack ($size x $size, $nz Z planes, 4 wavelengths, 16-bit)"
  "$gen" stack "$stack" --size "$size" --grid "$grid" --z "$nz" --waves 4 --beads "$beads" >/dev/null
fi

# Runs a command under /usr/bin/time; prints "<wall seconds> <peak MiB>".
timed() {
  local log="$data/time.log"
  # The calibration ends with 100 or 101 when a grid filter was skipped: still a finished run.
  /usr/bin/time -v -o "$log" "$@" >/dev/null || true
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; wall = s }
    /Maximum resident set size/ { rss = $2 / 1024 }
    END { printf "%.2f %.0f\n", wall, rss }' "$log"
}

echo
echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews the scaling)"
echo
echo "== whole programs (wall time, peak resident memory)"
printf "%-34s %10s %10s\n" "run" "wall s" "peak MiB"
read -r cal_wall cal_mem < <(OMP_NUM_THREADS=$maxthreads timed "$build/corvane-calibrate" "$calib" "$map" -channel 0)
printf "%-34s %10s %10s\n" "corvane-calibrate ($maxthreads threads)" "$cal_wall" "$cal_mem"
declare -A align_wall
for t in $threads; do
  rm -f "$data/aligned.zq"
  read -r wall mem < <(OMP_NUM_THREADS=$t timed "$build/corvane-align" "$stack" "$map" "$data/aligned.zq")
  align_wall[$t]=$wall
  printf "%-34s %10s %10s\n" "corvane-align ($t threads)" "$wall" "$mem"
done
rm -f "$data/aligned.zq"

echo
echo "== I/O floor: every plane of the stack read and written through the image library"
io=$(OMP_NUM_THREADS=$maxthreads "$stages" io "$stack")
echo "$io" | awk -F'\t' 'NF != 2 { next } $1 == "note" { print "   " $2; next } { printf "   %-30s %8.2f s\n", $1, $2 }'
io_total=$(echo "$io" | awk -F'\t' '$1 == "io_total" { print $2 }')

echo
echo "== calibration stages ($maxthreads threads; stage functions timed one by one)"
OMP_NUM_THREADS=$maxthreads "$stages" calib "$calib" 0 |
  awk -F'\t' 'NF != 2 { next } $1 == "note" { print "   " $2; next } { printf "   %-30s %8.2f s\n", $1, $2 }'

echo
echo "== alignment stages ($maxthreads threads; stage functions timed one by one)"
OMP_NUM_THREADS=$maxthreads "$stages" align "$stack" "$map" |
  awk -F'\t' 'NF != 2 { next } $1 == "note" { print "   " $2; next } { printf "   %-30s %8.2f s\n", $1, $2 }'

echo
echo "== ratios (targets: align within 10x the I/O floor; $maxthreads threads >= 5x faster than 1)"
best=${align_wall[$maxthreads]}
awk -v a="$best" -v io="$io_total" 'BEGIN { printf "   corvane-align / I/O floor          %8.2f\n", a / io }'
if [[ -n "${align_wall[1]:-}" ]]; then
  for t in $threads; do
    awk -v one="${align_wall[1]}" -v x="${align_wall[$t]}" -v t="$t" \
      'BEGIN { printf "   speed-up at %2d threads            %8.2f\n", t, one / x }'
  done
fi
