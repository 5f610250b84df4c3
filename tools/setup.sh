#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing Kesto needs and this
# machine lacks. Packages already present are left alone; nothing is installed when
# everything is there. Extra package names may be given as arguments.
set -euo pipefail

# clang with libFuzzer's runtime builds the fuzz targets; llvm's symbolizer names the
# frames of their reports.
packages=(cmake g++ make libgtest-dev libgmock-dev clang-format libcli11-dev nlohmann-json3-dev
          clang libclang-rt-14-dev llvm libpugixml-dev "$@")
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
