#!/usr/bin/env bash
# Times `kesto dump --json -j 1` and `-j 4` side by side in one hyperfine run with
# llvm-readobj (the flags of the directories both read) and with the floor, a parallel
# read of the same bytes with as many processes (`xargs -P N cat`), and prints each
# one's share of llvm-readobj's time. The default corpus is Wine's 64-bit programs and
# DLLs but msnet32.dll and vga.dll, whose exports stop llvm-readobj: the other 646.
#
#   bench/versus_readobj.sh [FILE...]
#
# Environment: BENCH_RUNS (default 10); KESTO (a kesto binary to time instead of the
# release build); BASELINE (another kesto binary to time beside it). Needs hyperfine
# and llvm-readobj: apt-get install hyperfine llvm
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-10}
for tool in hyperfine llvm-readobj python3; do
    command -v "$tool" >/dev/null || {
        echo "missing $tool: apt-get install -y hyperfine llvm" >&2
        exit 1
    }
done
kesto=${KESTO:-}
if [ -z "$kesto" ]; then
    cd "$root"
    cmake --preset release >/dev/null
    cmake --build --preset release --target kesto_tool >/dev/null
    kesto=$root/build/release/app/kesto/kesto
fi

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
    for file in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.dll \
        /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.exe; do
        case $(basename "$file") in msnet32.dll | vga.dll) continue ;; esac
        [ -f "$file" ] && files+=("$file")
    done
fi
[ ${#files[@]} -gt 0 ] || { echo "no files: install wine64 or name files" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
list=$scratch/files
printf '%s\n' "${files[@]}" >"$list"
bytes=$(cat "${files[@]}" | wc -c)
echo "${#files[@]} files, $((bytes / 1000000)) MB"
# The floor's groups: as many as processes, of about the same count of files each.
quarter=$(((${#files[@]} + 3) / 4))

readobj="llvm-readobj --file-headers --sections --coff-imports --coff-exports \
--coff-basereloc --coff-resources --coff-debug-directory --coff-tls-directory \
--coff-load-config"
commands=(
    -n "kesto dump --json -j 1" "xargs -a $list -d '\n' $kesto dump --json -j 1 >/dev/null"
    -n "kesto dump --json -j 4" "xargs -a $list -d '\n' $kesto dump --json -j 4 >/dev/null"
    -n "llvm-readobj" "xargs -a $list -d '\n' $readobj >/dev/null"
    -n "floor: xargs -P 1 cat" "xargs -a $list -d '\n' -P 1 cat >/dev/null"
    -n "floor: xargs -P 4 cat" "xargs -a $list -d '\n' -P 4 -n $quarter cat >/dev/null"
)
if [ -n "${BASELINE:-}" ]; then
    commands+=(
        -n "baseline -j 1" "xargs -a $list -d '\n' $BASELINE dump --json -j 1 >/dev/null"
        -n "baseline -j 4" "xargs -a $list -d '\n' $BASELINE dump --json -j 4 >/dev/null"
    )
fi
hyperfine --style basic --runs "$runs" --warmup 2 --export-json "$scratch/times.json" \
    "${commands[@]}"

python3 - "$scratch/times.json" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
readobj = next(r["mean"] for r in results if r["command"] == "llvm-readobj")
print("\n| command | mean | of llvm-readobj's time |\n|---|---|---|")
for r in results:
    print("| `%s` | %.3f s | %.2f |" % (r["command"], r["mean"], r["mean"] / readobj))
EOF
