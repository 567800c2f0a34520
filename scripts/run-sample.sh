#!/usr/bin/env bash
# Installs what is missing, builds, and runs calibration then alignment on a generated sample.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
echo "The sample run is not available yet: the programs are still being built." >&2
exit 1
