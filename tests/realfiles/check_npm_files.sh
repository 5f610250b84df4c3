#!/usr/bin/env bash
# kesto on the Windows binaries that npm packages ship for x86, AMD64 and ARM64,
# installed into a scratch folder: `kesto dump --json` matches python3-pefile field by
# field (check_dump.py), every ARM64 image is dumped as ARM64, and `kesto extract
# --type all --raw` writes each of its resources with the bytes whose SHA-256 the dump
# gives.
#
# usage: check_npm_files.sh KESTO WORK_DIR
# Exits 77 (skipped) when npm, python3-pefile or the registry is not there.
set -euo pipefail

kesto=$(realpath "$1")
work=$(realpath -m "$2")
here=$(dirname "$(realpath "$0")")
python=/usr/bin/python3
if ! command -v npm >/dev/null; then
    echo "skipped: npm not found (Debian package npm)"
    exit 77
fi
if ! "$python" -c 'import pefile' 2>/dev/null; then
    echo "skipped: python3 with pefile not found (Debian package python3-pefile)"
    exit 77
fi

rm -rf "$work"
mkdir -p "$work/npm"
# Packages that ship prebuilt Windows programs and DLLs, ARM64 ones among them.
if ! npm install --no-save --ignore-scripts --no-audit --no-fund --prefix "$work/npm" \
    7zip-bin@5.2.0 app-builder-bin@4.2.0 electron-winstaller@5.4.4 >"$work/npm.log" 2>&1; then
    echo "skipped: npm install failed (no registry?); see $work/npm.log"
    exit 77
fi
files=()
while IFS= read -r -d '' file; do
    files+=("$file")
done < <(find "$work/npm/node_modules" -type f \( -iname '*.exe' -o -iname '*.dll' \) \
    ! -iname 'rcedit*' -print0 | sort -z)
echo "${#files[@]} PE files from npm packages"

"$python" "$here/check_dump.py" "$kesto" "${files[@]}"

"$python" - "$kesto" "$work/extract" "${files[@]}" <<'PY'
import hashlib, json, os, subprocess, sys

kesto, out, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
failures, arm64 = [], 0

def leaves(entries):
    for entry in entries or []:
        if "entries" in entry:
            yield from leaves(entry["entries"])
        else:
            yield entry["sha256"]

for path in paths:
    dump = json.loads(subprocess.run([kesto, "dump", "--json", path], capture_output=True,
                                     text=True, check=True).stdout)
    if dump["file_header"]["machine"] != 0xAA64:
        continue
    arm64 += 1
    if dump["file_header"]["machine_name"] != "ARM64" or dump["bits"] != 64 or dump["errors"]:
        failures.append(f"{path}: dumped as {dump['file_header']['machine_name']}, "
                        f"{dump['bits']} bits, errors {dump['errors']}")
    target = os.path.join(out, str(arm64))
    run = subprocess.run([kesto, "extract", "-o", target, "--type", "all", "--raw", path],
                         capture_output=True, text=True)
    written = [os.path.join(target, name) for name in sorted(os.listdir(target))] \
        if os.path.isdir(target) else []
    digests = sorted(hashlib.sha256(open(f, "rb").read()).hexdigest() for f in written)
    expected = sorted(leaves(dump["resources"]))
    print(f"{path}: ARM64, {len(expected)} resources, {len(written)} files written")
    if run.returncode != 0 or digests != expected:
        failures.append(f"{path}: extract exit {run.returncode}, {len(written)} files, "
                        f"digests {'match' if digests == expected else 'differ'}: {run.stderr}")

print(f"{arm64} ARM64 files dumped and extracted, {len(failures)} failures")
for failure in failures:
    print("FAILURE " + failure)
sys.exit(1 if failures or arm64 == 0 else 0)
PY
