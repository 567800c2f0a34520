#!/usr/bin/env bash
# Speed of the whole pipeline in one run: builds, generates the workload (once; kept in
# build/bench-data), and prints wall time and peak memory of corvane-calibrate and corvane-align,
# the time of each stage, the thread scaling of corvane-align and the I/O floor of the stack; then
# corvane-align on one large plane (exact landmark pairs; five pairs matched to a neighbouring
# bead, which must be refused before any resampling) and on a stack of many small planes with and
# without a status file; on one plane with map entries of 3,000 and 300,000 pairs, for the whole
# field and for a crop of a large calibrated field (bench/fold_check_bench times the entry's
# checks, among them the cells of the warp that turn over, and its warp). The calibration of two-camera rigs: pairing times from 20,000 to
# 300,000 landmarks and a 4096 x 4096 slide (bench/pairing4c_bench).
#   scripts/bench.sh [--threads "1 2 4 8"] [--size N] [--z Z] [--repeat R]
#                    [--planes "1024 2048 4096"] [--no-build]
# --repeat: each thread count of the scaling runs R times and the fastest run counts (other work on
# the machine only ever slows a run down). --planes "" leaves the one-plane runs out.
# Last, the natural-neighbour triangulation beside CGAL on inputs whose order would hurt an
# insertion in the caller's order (bench/delaunay_bench, built when CGAL is installed).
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
repeat=1
planes="1024 2048 4096"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --threads) threads="$2"; shift 2 ;;
    --size) size="$2"; shift 2 ;;
    --z) nz="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    --planes) planes="$2"; shift 2 ;;
    --no-build) dobuild=0; shift ;;
    *) echo "usage: $0 [--threads \"1 2 4 8\"] [--size N] [--z Z] [--repeat R] [--planes \"1024 2048 4096\"] [--no-build]" >&2; exit 2 ;;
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
for tool in "$gen" "$stages" "$build/bench/pairing4c_bench" "$build/bench/fold_check_bench" \
  "$build/corvane-calibrate" "$build/corvane-align"; do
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

# "<wall seconds> <peak MiB>" from the log of /usr/bin/time -v.
time_report() {
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; wall = s }
    /Maximum resident set size/ { rss = $2 / 1024 }
    END { printf "%.2f %.0f\n", wall, rss }' "$1"
}

# The "<stage>\t<seconds>" lines of the stage timer on standard input as an indented table; its
# "note\t<text>" lines as they are.
stage_table() {
  awk -F'\t' 'NF != 2 { next } $1 == "note" { print "   " $2; next } { printf "   %-30s %8.2f s\n", $1, $2 }'
}

# Runs a command under /usr/bin/time; prints "<wall seconds> <peak MiB>". A failed run ends the
# benchmark (it runs in a process substitution, so the script itself is stopped): a crash must not
# be reported as a time.
timed() {
  local log="$data/time.log" status=0
  /usr/bin/time -v -o "$log" "$@" >/dev/null || status=$?
  # The calibration ends with 100 or 101 when a grid filter was skipped: still a finished run.
  if (( status != 0 )) && ! [[ "$1" == *corvane-calibrate && ( $status == 100 || $status == 101 ) ]]; then
    echo "bench: $* failed with status $status" >&2
    kill -TERM $$
    exit 1
  fi
  time_report "$log"
}

# As timed, for a run that must be refused (exit status 1, no output written).
timed_refusal() {
  local log="$data/time.log" status=0 out="${*: -1}"
  /usr/bin/time -v -o "$log" "$@" >/dev/null || status=$?
  if (( status != 1 )) || [[ -e "$out" ]]; then
    echo "bench: $* was not refused (status $status)" >&2
    kill -TERM $$
    exit 1
  fi
  time_report "$log"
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
  best=""
  bestmem=""
  for ((r = 0; r < repeat; ++r)); do
    rm -f "$data/aligned.zq"
    read -r wall mem < <(OMP_NUM_THREADS=$t timed "$build/corvane-align" "$stack" "$map" "$data/aligned.zq")
    if [[ -z "$best" ]] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$wall; fi
    if [[ -z "$bestmem" ]] || (( mem > bestmem )); then bestmem=$mem; fi
  done
  align_wall[$t]=$best
  printf "%-34s %10s %10s\n" "corvane-align ($t threads)" "$best" "$bestmem"
done
rm -f "$data/aligned.zq"

echo
echo "== I/O floor: every plane of the stack read and written through the image library"
io=$(OMP_NUM_THREADS=$maxthreads "$stages" io "$stack")
echo "$io" | stage_table
io_total=$(echo "$io" | awk -F'\t' '$1 == "io_total" { print $2 }')

echo
echo "== calibration stages ($maxthreads threads; stage functions timed one by one)"
OMP_NUM_THREADS=$maxthreads "$stages" calib "$calib" 0 |
  stage_table

echo
echo "== calibration of a second camera 30 px off, turned 1 degree, magnified 1.5% ($maxthreads threads):"
echo "   pairing of 20,000 to 300,000 landmarks, and a 4096 x 4096 slide located and paired"
OMP_NUM_THREADS=$maxthreads "$build/bench/pairing4c_bench" 2>/dev/null | grep -E '^BM_' |
  awk '{ printf "   %-46s %10s %s  %s %s\n", $1, $2, $3, $(NF-1), $NF }'
slide4096="$data/slide_4096_camera.zq"
if [[ ! -s "$slide4096" ]]; then
  "$gen" slide "$slide4096" --size 4096 --spacing 30 --angle 0.7 --extent 3700 --noise --z 3 \
    --waves 2 --shift 30 4 --turn 1 --mag 0.015 >/dev/null
fi
read -r s_wall s_mem < <(OMP_NUM_THREADS=$maxthreads timed "$build/corvane-calibrate" "$slide4096" \
  "$data/slide_4096.map" -channel 0)
printf "   %-46s %8s s %6s MiB\n" "corvane-calibrate, 4096 x 4096 slide (3 Z, 2 ch)" "$s_wall" "$s_mem"

echo
echo "== alignment stages ($maxthreads threads; stage functions timed one by one)"
OMP_NUM_THREADS=$maxthreads "$stages" align "$stack" "$map" |
  stage_table

echo
echo "== ratios (targets: align within 3x the I/O floor; $maxthreads threads >= 6x faster than 1)"
best=${align_wall[$maxthreads]}
awk -v a="$best" -v io="$io_total" 'BEGIN { printf "   corvane-align / I/O floor          %8.2f\n", a / io }'
OMP_NUM_THREADS=$maxthreads "$stages" ceiling |
  awk -F'\t' '$1 == "note" { print "   (this machine: " $2 ")" }'
if [[ -n "${align_wall[1]:-}" ]]; then
  for t in $threads; do
    awk -v one="${align_wall[1]}" -v x="${align_wall[$t]}" -v t="$t" \
      'BEGIN { printf "   speed-up at %2d threads            %8.2f\n", t, one / x }'
  done
fi

if [[ -n "$planes" ]]; then
  echo
  echo "== one plane, 2 wavelengths, 16-bit ($maxthreads threads; targets: at most 250 bytes per pixel,"
  echo "   2048 within 4.5x the time of 1024; five mismatched pairs refused before any resampling)"
  printf "%-34s %10s %10s %10s\n" "run" "wall s" "peak MiB" "bytes/px"
  declare -A pwall pmem
  for p in $planes; do
    pstack="$data/plane_${p}.zq"
    pb=$(( 2000 * p / 1024 * p / 1024 ))
    [[ -s "$pstack" ]] || "$gen" stack "$pstack" --size "$p" --grid 15 --z 1 --waves 2 --beads "$pb" >/dev/null
    for kind in exact mismatch; do
      pmap="$data/${kind}_${p}.map"
      if [[ ! -s "$pmap" ]]; then
        if [[ $kind == exact ]]; then "$gen" map "$pmap" --size "$p" --grid 15 --waves 2
        else "$gen" map "$pmap" --size "$p" --grid 15 --waves 2 --mismatch 5; fi
      fi
      rm -f "$data/aligned.zq"
      if [[ $kind == exact ]]; then
        read -r wall mem < <(OMP_NUM_THREADS=$maxthreads timed "$build/corvane-align" "$pstack" "$pmap" "$data/aligned.zq")
      else
        read -r wall mem < <(OMP_NUM_THREADS=$maxthreads timed_refusal "$build/corvane-align" "$pstack" "$pmap" "$data/aligned.zq")
      fi
      pwall[$kind$p]=$wall
      pmem[$kind$p]=$mem
      bpp=$(awk -v m="$mem" -v p="$p" 'BEGIN { printf "%.0f", m * 1048576 / (p * p) }')
      label="$p x $p, $kind pairs"
      [[ $kind == mismatch ]] && label="$p x $p, mismatched (refused)"
      printf "%-34s %10s %10s %10s\n" "$label" "$wall" "$mem" "$bpp"
    done
  done
  rm -f "$data/aligned.zq"
  if [[ -n "${pwall[exact1024]:-}" && -n "${pwall[exact2048]:-}" ]]; then
    awk -v a="${pwall[exact2048]}" -v b="${pwall[exact1024]}" 'BEGIN { printf "   time 2048 / 1024 (exact pairs)    %8.2f\n", a / b }'
  fi
  for p in $planes; do
    awk -v a="${pwall[mismatch$p]}" -v b="${pwall[exact$p]}" -v c="${pmem[mismatch$p]}" -v d="${pmem[exact$p]}" -v p="$p" \
      'BEGIN { printf "   %4d: refusal of the mismatched / exact run: time %5.2f, memory %5.2f\n", p, a / b, c / d }'
  done
fi

echo
echo "== map entries of 3,000 and 300,000 pairs on a 1024 x 1024 plane, 2 wavelengths, 16-bit"
echo "   ($maxthreads threads; target: seconds, the checks and the warp about linear in the pairs):"
echo "   the whole 1024-pixel field (pairs 18.6 and 1.9 px apart), and a 1024-pixel crop at (8000, 8000)"
echo "   of a 16384-pixel calibrated field (pairs 297 and 30 px apart), corrected with the whole entry"
lplane="$data/plane_1024.zq"
[[ -s "$lplane" ]] || "$gen" stack "$lplane" --size 1024 --grid 15 --z 1 --waves 2 --beads 2000 >/dev/null
printf "%-34s %8s %10s %10s\n" "run" "pairs" "wall s" "peak MiB"
for kind in field crop; do
  for grid in 55 548; do
    lsize=1024
    start=()
    [[ $kind == crop ]] && { lsize=16384; start=(-startRow 8000 -startCol 8000); }
    lmap="$data/entry_${lsize}_${grid}.map"
    [[ -s "$lmap" ]] || "$gen" map "$lmap" --size "$lsize" --grid "$grid" --waves 2
    rm -f "$data/aligned.zq"
    read -r wall mem < <(OMP_NUM_THREADS=$maxthreads timed "$build/corvane-align" "$lplane" "$lmap" \
      "$data/aligned.zq" "${start[@]}")
    printf "%-34s %8d %10s %10s\n" "1024 x 1024, $kind" $(( grid * grid )) "$wall" "$mem"
  done
done
rm -f "$data/aligned.zq"
echo "   per entry: map load, folding-pair check, check of the cells the warp turns over and warp"
echo "   (global fit, residual at every pixel):"
(cd "$data" &&
  OMP_NUM_THREADS=$maxthreads "$build/bench/fold_check_bench" --repeat 3 --grid 1024 \
    entry_1024_55.map entry_1024_548.map &&
  OMP_NUM_THREADS=$maxthreads "$build/bench/fold_check_bench" --repeat 3 --grid 1024 \
    --start 8000 8000 entry_16384_55.map entry_16384_548.map | tail -n +2) | sed 's/^/   /'

echo
echo "== 16 x 16 x 20000 Z, 2 wavelengths (target: all threads with a status file within 3x of one"
echo "   thread without)"
small="$data/small_16_z20000.zq"
smallmap="$data/small_16.map"
[[ -s "$small" ]] || "$gen" stack "$small" --size 16 --grid 3 --z 20000 --waves 2 --beads 2 >/dev/null
[[ -s "$smallmap" ]] || "$gen" map "$smallmap" --size 16 --grid 3 --waves 2
rm -f "$data/aligned.zq"
read -r s1 m1 < <(OMP_NUM_THREADS=1 timed "$build/corvane-align" "$small" "$smallmap" "$data/aligned.zq")
printf "%-44s %8s s\n" "1 thread, no status file" "$s1"
rm -f "$data/aligned.zq"
read -r s2 m2 < <(OMP_NUM_THREADS=$maxthreads timed "$build/corvane-align" "$small" "$smallmap" "$data/aligned.zq")
printf "%-44s %8s s\n" "$maxthreads threads, no status file" "$s2"
rm -f "$data/aligned.zq"
read -r s3 m3 < <(OMP_NUM_THREADS=$maxthreads timed "$build/corvane-align" "$small" "$smallmap" "$data/aligned.zq" -statusFile "$data/status.txt")
printf "%-44s %8s s\n" "$maxthreads threads, status file" "$s3"
rm -f "$data/aligned.zq" "$data/status.txt"
awk -v a="$s3" -v b="$s1" 'BEGIN { printf "   with status file / one thread without  %8.2f\n", a / b }'

echo
echo "== triangulation beside CGAL (processor time; targets: delaunay_build and delaunay_build_within"
echo "   within 3x CGAL's range insertion on each set)"
if [[ -x "$build/bench/delaunay_bench" ]]; then
  # Standard error carries the refused duplicates of delaunay_build and the benchmark's context.
  "$build/bench/delaunay_bench" --benchmark_filter=BM_Compare 2>/dev/null |
    awk '/^set / { on = 1 } on { print "   " $0 }'
else
  echo "   (bench/delaunay_bench was not built: CGAL is not installed)"
fi
