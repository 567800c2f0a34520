#!/usr/bin/env bash
# run-sample.sh given a malformed option must print its usage and exit 2 before it installs or
# builds anything: a missing or non-numeric --size once ended it with a raw shell error.
#   run_sample_usage_test.sh <run-sample.sh>
set -uo pipefail
script="$1"
fail() { echo "run_sample_usage_test: $*" >&2; exit 1; }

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
  # BUILD_DIR points nowhere useful: a case that got past the options would fail differently.
  out="$(BUILD_DIR=/nonexistent/run-sample-usage timeout 20 "$script" "${args[@]}" 2>&1)"
  rc=$?
  [[ $rc -eq 2 ]] || fail "'$c': exit $rc, expected 2; output: $out"
  [[ "$out" == "usage: "*"[--size N]"* ]] || fail "'$c': no usage printed: $out"
  [[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ]] || fail "'$c': more than the usage: $out"
done
echo "run_sample_usage_test: ${#cases[@]} malformed command lines refused with the usage"
