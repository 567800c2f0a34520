#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and runs the installed programs the way a user
# with that prefix on PATH would: the usage text, then a calibration and an alignment.
#   install_test.sh <build dir> <sample generator>
set -euo pipefail
build="$1"
gen="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for app in corvane-calibrate corvane-align; do
  [[ -x "$work/prefix/bin/$app" ]] || fail "$app not installed in bin/"
done
# Nothing but the programs: the libraries and their headers stay private.
extra="$(cd "$work/prefix" && find . -type f ! -path './bin/corvane-calibrate' ! -path './bin/corvane-align')"
[[ -z "$extra" ]] || fail "installed more than the programs: $extra"

export PATH="$work/prefix/bin:$PATH"
[[ "$(command -v corvane-align)" == "$work/prefix/bin/corvane-align" ]] || fail "PATH does not find the installed corvane-align"

rc=0
usage="$(cd "$work" && corvane-align 2>&1)" || rc=$?
[[ $rc -eq 1 ]] || fail "corvane-align without arguments: exit $rc, expected 1"
[[ "$usage" == *"Usage: "*"inputZqFile"* ]] || fail "corvane-align without arguments printed no usage: $usage"

opts=(--size 256 --grid 7 --waves 2 --beads 100 --z 5)
"$gen" calib "$work/calibration.zq" "${opts[@]}" --uniform >/dev/null
"$gen" stack "$work/sample.zq" "${opts[@]}" >/dev/null

rc=0
(cd "$work" && corvane-calibrate calibration.zq calibration.map -channel 0 -statusFile calibrate.status) \
  >/dev/null || rc=$?
[[ $rc -eq 0 || $rc -eq 100 || $rc -eq 101 ]] || fail "corvane-calibrate: exit $rc"
[[ -s "$work/calibration.map" ]] || fail "corvane-calibrate wrote no map"
[[ "$(tail -n 1 "$work/calibrate.status")" == "Calibration Completed" ]] || fail "calibration status: $(cat "$work/calibrate.status")"

(cd "$work" && corvane-align sample.zq calibration.map aligned.zq -statusFile align.status) >/dev/null \
  || fail "corvane-align: exit $?"
[[ -s "$work/aligned.zq" ]] || fail "corvane-align wrote no output"
[[ "$(tail -n 1 "$work/align.status")" == "Alignment Completed" ]] || fail "alignment status: $(cat "$work/align.status")"
[[ "$(stat -c %s "$work/aligned.zq")" == "$(stat -c %s "$work/sample.zq")" ]] || fail "aligned stack differs in size from its input"
echo "install_test: installed programs ran from $work/prefix/bin"
