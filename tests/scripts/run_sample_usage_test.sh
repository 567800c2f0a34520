#!/usr/bin/env bash
# run-sample.sh given a malformed option must print its usage and exit 2 before it installs or
# builds anything: a missing or non-numeric --size once ended it with a raw shell error.
#   run_sample_usage_test.sh <run-sample.sh>
set -uo pipefail
fail() { echo "run_sample_usage_test: $*" >&2; exit 1; }
# Run from a copy alone in a scratch tree: a case that got past the options finds no install or
# build script beside it and fails differently, instead of installing packages or building.
tree="$(mktemp -d)" || fail "no scratch directory"
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/scripts" && cp "$1" "$tree/scripts/run-sample.sh" || fail "cannot copy $1"
script="$tree/scripts/run-sample.sh"

cases=(
  "--size"
  "--size abc"
  "--size 12x"
  "--size -512"
  "--size 1e3"
  "--size 0x200"
  "--size 8"
  "--size 127"
  "--size 1234567"
  "--size --noise"
  "--sizes 512"
  "extra"
)
for c in "${cases[@]}"; do
  read -r -a args <<<"$c"
  out="$(BUILD_DIR="$tree/build" timeout 20 "$script" "${args[@]}" 2>&1)"
  rc=$?
  [[ $rc -eq 2 ]] || fail "'$c': exit $rc, expected 2; output: $out"
  [[ "$out" == "usage: "*"[--size N]"* ]] || fail "'$c': no usage printed: $out"
  [[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ]] || fail "'$c': more than the usage: $out"
done
echo "run_sample_usage_test: ${#cases[@]} malformed command lines refused with the usage"
