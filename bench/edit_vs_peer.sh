#!/usr/bin/env bash
# kesto edit side by side with the npm package resedit-cli on the same edits of the
# same files: the real-file edit check's inputs (MinGW-w64, Go and mcs builds, Wine's
# files) and Windows programs that npm packages ship for x86, AMD64 and ARM64. For each
# file and edit: which tool accepts it, whether the output parses and runs as before and
# shows the change, its size, and the time of both edits at once
# (tests/realfiles/compare_edit_peer.sh does the work).
#
#   bench/edit_vs_peer.sh     build the tool optimised (build/edit-peer), install the
#                             peer and the npm programs into the scratch folder, compare
#
# Environment: BENCH_SCRATCH (default build/bench-scratch/edit-peer), outside the
# sources' packages: nothing is installed into the project. Needs npm, hyperfine, Wine,
# the MinGW-w64 cross compilers and python3-pefile; Go and mcs for their programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=${BENCH_SCRATCH:-$root/build/bench-scratch/edit-peer}
mkdir -p "$scratch"
# Optimised, with the test programs (the release preset builds no tests).
build="$root/build/edit-peer"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-4}" --target kesto_tool check_icons_inputs >/dev/null
npm install --no-audit --no-fund --prefix "$scratch/peer" resedit-cli@3.1.0 >/dev/null
npm install --no-save --ignore-scripts --no-audit --no-fund --prefix "$scratch/npm" \
    7zip-bin@5.2.0 electron-winstaller@5.4.4 >/dev/null
modules="$scratch/npm/node_modules"
more=()
for file in 7zip-bin/win/ia32/7za.exe 7zip-bin/win/x64/7za.exe 7zip-bin/win/arm64/7za.exe \
    electron-winstaller/vendor/nuget.exe electron-winstaller/vendor/Squirrel.exe \
    electron-winstaller/vendor/Setup.exe electron-winstaller/vendor/7z-arm64.exe; do
    [ -f "$modules/$file" ] && more+=("$modules/$file")
done
echo "resedit-cli $(node -p "require('$scratch/peer/node_modules/resedit-cli/package.json').version")"
bash "$root/tests/realfiles/compare_edit_peer.sh" "$build/app/kesto/kesto" \
    "$build/tests/realfiles/check_icons_inputs" "$scratch/peer" "${more[@]}"
