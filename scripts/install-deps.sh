#!/usr/bin/env bash
# Installs the Debian packages the build needs; with --test also the test oracles'.
# Skips apt entirely when everything is already there.
set -euo pipefail

pkgs=(build-essential cmake libeigen3-dev zlib1g-dev minpack-dev libboost-dev cimg-dev libgtest-dev libbenchmark-dev)
if [[ "${1:-}" == "--test" ]]; then
  pkgs+=(python3-numpy python3-scipy python3-skimage libcgal-dev)
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
