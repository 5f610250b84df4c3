#!/usr/bin/env bash
# Times `kesto dump --json` against llvm-readobj with comparable flags, both over the
# same files in one process each, side by side with hyperfine, and prints a scaling
# table of `kesto dump --json -j N` for N = 1, 2, 4, 8. The default corpus is Wine's 648
# 64-bit programs and DLLs (*.dll and *.exe of its x86_64-windows folder).
#
#   bench/dump.sh [FILE...]
#
# Environment: BENCH_RUNS (default 10). Needs hyperfine and llvm-readobj:
# apt-get install hyperfine llvm
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-10}
for tool in hyperfine llvm-readobj cmake; do
    command -v "$tool" >/dev/null || {
        echo "missing $tool: apt-get install -y hyperfine llvm" >&2
        exit 1
    }
done
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target kesto_tool >/dev/null
kesto=$root/build/release/app/kesto/kesto

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
    for file in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.dll \
        /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.exe; do
        [ -f "$file" ] && files+=("$file")
    done
fi
[ ${#files[@]} -gt 0 ] || { echo "no files: install wine64 or name files" >&2; exit 1; }
list=$(mktemp)
trap 'rm -f "$list"' EXIT
printf '%s\n' "${files[@]}" >"$list"
bytes=$(cat "${files[@]}" | wc -c)
echo "${#files[@]} files, $((bytes / 1000000)) MB"

# What both read: the headers, the section table, imports (delay-load ones too), exports,
# base relocations, resources, debug and TLS directories, the load configuration and the
# exception table (llvm-readobj only with --unwind, which decodes the unwind information
# besides and is timed on its own). kesto
# reads bound imports, the IAT, the CLR header, certificates and the Rich header besides,
# hashes every resource and computes each section's entropy, which reads every byte of
# every section.
readobj="llvm-readobj --file-headers --sections --coff-imports --coff-exports \
--coff-basereloc --coff-resources --coff-debug-directory --coff-tls-directory \
--coff-load-config"
# The parts that llvm-readobj shows, without the sections (whose entropy reads every byte
# of them) and the other parts that read the whole file: headers and directories only.
readobjParts=dos,file_header,optional_header,data_directories,imports,delay_imports,exports,\
relocations,resources,debug,tls,load_config
hyperfine --style basic --runs "$runs" --warmup 2 \
    -n "kesto dump --json -j 1" "xargs -a $list -d '\n' $kesto dump --json -j 1 >/dev/null" \
    -n "kesto dump --json" "xargs -a $list -d '\n' $kesto dump --json >/dev/null" \
    -n "kesto dump --json -j 1 --only (llvm-readobj's parts, no whole-file part)" \
    "xargs -a $list -d '\n' $kesto dump --json -j 1 --only $readobjParts >/dev/null" \
    -n "kesto dump --json --only (llvm-readobj's parts with the sections and their entropy)" \
    "xargs -a $list -d '\n' $kesto dump --json --only $readobjParts,sections >/dev/null" \
    -n "llvm-readobj" "xargs -a $list -d '\n' $readobj >/dev/null 2>&1 || true" \
    -n "llvm-readobj --unwind" "xargs -a $list -d '\n' $readobj --unwind >/dev/null 2>&1 || true" \
    --export-json "$root/build/bench-dump.json" 2>&1 | grep -v '^ *$'

echo
echo "kesto dump --json -j N, median of $runs runs on $(nproc) cores:"
hyperfine --style none --runs "$runs" --warmup 1 -P jobs 1 8 -D 1 \
    "xargs -a $list -d '\n' $kesto dump --json -j {jobs} >/dev/null" \
    --export-json "$root/build/bench-dump-jobs.json" >/dev/null 2>&1
python3 - "$root/build/bench-dump-jobs.json" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
base = statistics.median(results[0]["times"])
print("| -j | median | speed-up |")
print("|---|---|---|")
for result in results:
    jobs = int(result["parameters"]["jobs"])
    if jobs not in (1, 2, 4, 8):
        continue
    median = statistics.median(result["times"])
    print(f"| {jobs} | {median * 1000:.0f} ms | {base / median:.2f} |")
PY
