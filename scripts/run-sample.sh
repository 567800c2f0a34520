#!/usr/bin/env bash
# The main job on a generated sample: installs what is missing, builds, writes a synthetic
# calibration image (a slightly rotated grid of identical beads under flat illumination, the
# common calibration target; 4 wavelengths, focus in the middle Z plane, each channel displaced by
# an affine transform plus a smooth warp of about a pixel) and a synthetic sample stack with the
# same distortion, runs corvane-calibrate and corvane-align with a status file, and prints the
# registration error of the sample before and after alignment.
#   scripts/run-sample.sh [--size N] [--noise] [--varied]   (default 1024; results in build/sample/)
# --size N: the plane side in pixels, a whole number from 128 up; any other option text prints the
# usage and ends with status 2 before anything is installed or built.
# --varied: beads that differ by up to 10% under illumination falling off towards the corners.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
size=1024
noise=()
kind=(--uniform)
usage() {
  echo "usage: $0 [--size N] [--noise] [--varied]   (N: the plane side in pixels, a whole number from 128 up)" >&2
  exit 2
}
while [[ $# -gt 0 ]]; do
  case "$1" in
    --size)
      # Checked here, before anything is installed or built: set -u and the arithmetic below
      # would otherwise end the script with a raw shell error. Below 128 pixels the sample's grid
      # (at least 5 beads a side) fills the field at a spacing too fine for the channels'
      # displacement: its calibration is rightly refused, but only after the build. Five digits
      # keep the bead count's product in range.
      [[ $# -ge 2 && "$2" =~ ^[0-9]{1,5}$ ]] && (( 10#$2 >= 128 )) || usage
      size=$(( 10#$2 )); shift 2 ;;
    --noise) noise=(--noise); shift ;;
    --varied) kind=(--varied); shift ;;
    *) usage ;;
  esac
done
grid=$(( size * 19 / 1024 )); (( grid < 5 )) && grid=5
beads=$(( 2000 * size / 1024 * size / 1024 )); (( beads < 100 )) && beads=100

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"
out="$build/sample"
mkdir -p "$out"
gen=("$build/tests/corvane_sample")
opts=(--size "$size" --grid "$grid" --waves 4 --beads "$beads" "${noise[@]}")

echo "== generating the sample"
"${gen[@]}" calib "$out/calibration.zq" "${opts[@]}" "${kind[@]}" --z 9
"${gen[@]}" stack "$out/sample.zq" "${opts[@]}" --z 9

echo "== corvane-calibrate"
rc=0
"$build/corvane-calibrate" "$out/calibration.zq" "$out/calibration.map" -channel 0 \
  -statusFile "$out/calibrate.status" || rc=$?
case $rc in
  0) ;;
  100|101) echo "exit status $rc: on some plane the grid-consistency filter was not applied" \
             "(a perfect grid detected, grid directions not 90 degrees apart, or beads that form" \
             "no grid); the map is complete" ;;
  *) echo "corvane-calibrate failed with exit status $rc" >&2; exit "$rc" ;;
esac
echo "status file: $(tr '\n' ' ' < "$out/calibrate.status")"

echo "== corvane-align"
"$build/corvane-align" "$out/sample.zq" "$out/calibration.map" "$out/sample_aligned.zq" \
  -statusFile "$out/align.status"
echo "status file: $(tr '\n' ' ' < "$out/align.status")"

echo "== registration error of the sample (independent Gaussian fit of every bead)"
"${gen[@]}" measure "$out/sample.zq" "$out/sample_aligned.zq" "$out/calibration.map" "${opts[@]}" --z 9
