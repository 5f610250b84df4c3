#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing Kesto needs and this
# machine lacks. Packages already present are left alone; nothing is installed when
# everything is there. Extra package names may be given as arguments.
set -euo pipefail

# clang with libFuzzer's runtime builds the fuzz targets; llvm's symbolizer names the
# frames of their reports.
# libcrypto gives the kesto tool its SHA-256; pkg-config is how the consumer test finds the
# installed package the second way. pybind11, the Python headers, pytest and Dask build and
# test the Python package; venv and build install it with pip, or make its wheel.
# pugixml is the XML parser of Kesto::manifest.
packages=(cmake g++ make libgtest-dev libgmock-dev clang-format libcli11-dev nlohmann-json3-dev
          libssl-dev pkg-config clang libclang-rt-14-dev llvm pybind11-dev python3-dev
          python3-pytest python3-distributed python3-venv python3-build libpugixml-dev "$@")
# emscripten builds the npm package's WebAssembly, its optimiser running on Debian's acorn;
# Node and npm pack the package and test it. A machine whose Node comes from elsewhere
# (its own npm included) keeps it: Debian's npm cannot be installed beside that one.
packages+=(emscripten node-acorn)
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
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
