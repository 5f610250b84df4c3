#!/usr/bin/env bash
# Times icon extraction over Wine's programs and DLLs, writing into empty folders
# ("fresh") and over the files of the run before ("over"), side by side in one
# hyperfine run with the machine's cores: quarvel -d, kesto extract, 7-Zip's extraction
# of the icon resources and icoutils' wrestool -x -t 14. Prints the means and checks the
# targets: each of quarvel and kesto extract overwriting within 1.1 times of writing
# fresh, quarvel at most a third of 7-Zip's time and a quarter of wrestool's, both ways.
#
#   bench/icons.sh [DIR...]      (default: Wine's 64-bit and, where present, 32-bit folders)
#
# Each tool gets every folder in one command, the outputs of each folder in a folder of
# their own (the two Wine folders hold DLLs of the same names). Environment:
# BENCH_RUNS (default 10), BENCH_SCRATCH (default build/bench-icons; outputs, never
# committed), BASELINE_QUARVEL and BASELINE_KESTO (older builds to time beside these).
# Needs hyperfine, icoutils and 7zip: apt-get install hyperfine icoutils 7zip
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=${BENCH_SCRATCH:-$root/build/bench-icons}
runs=${BENCH_RUNS:-10}
dirs=("$@")
if [ ${#dirs[@]} -eq 0 ]; then
    # Wine's 64-bit folder, and its 32-bit one where the machine has it (libwine:i386).
    for dir in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/i386-linux-gnu/wine/i386-windows; do
        [ -n "$(ls -A "$dir" 2>/dev/null)" ] && dirs+=("$dir")
    done
    [ ${#dirs[@]} -gt 0 ] || dirs=(/usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
fi
for tool in hyperfine wrestool 7zz cmake; do
    command -v "$tool" >/dev/null || {
        echo "missing $tool: apt-get install -y hyperfine icoutils 7zip" >&2
        exit 1
    }
done
for dir in "${dirs[@]}"; do
    [ -d "$dir" ] || {
        echo "no folder $dir (Wine's: Debian packages libwine and libwine:i386)" >&2
        exit 1
    }
done

cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target quarvel kesto_tool >/dev/null
quarvel=$root/build/release/app/quarvel/quarvel
kesto=$root/build/release/app/kesto/kesto

# The command of one tool over every folder, writing below $1: "quarvel -d" from a
# folder with icons/ in it; the others into a folder each.
command_for() {
    local tool=$1 out=$2 n=0 command=""
    for dir in "${dirs[@]}"; do
        n=$((n + 1))
        local to=$out/$n
        case $tool in
            quarvel | baseline_quarvel)
                local binary=$quarvel
                [ "$tool" = baseline_quarvel ] && binary=$BASELINE_QUARVEL
                command+="cd $to && $binary -d $dir >/dev/null; " ;;
            kesto | baseline_kesto)
                local binary=$kesto
                [ "$tool" = baseline_kesto ] && binary=$BASELINE_KESTO
                command+="$binary extract -o $to $dir/*.exe $dir/*.dll >/dev/null 2>&1; " ;;
            7zip)
                command+="7zz x -y -an '-o$to/*' '-ai!$dir/*.exe' '-ai!$dir/*.dll' '.rsrc/*/ICON/*' >/dev/null; " ;;
            wrestool)
                command+="wrestool -x -t 14 -o $to $dir/*.exe $dir/*.dll 2>/dev/null; " ;;
        esac
    done
    echo "$command"
}
# Empty output folders for a tool below $1.
empty_for() {
    local out=$1 n=0
    local command="rm -rf $out"
    for _ in "${dirs[@]}"; do
        n=$((n + 1))
        command+=" && mkdir -p $out/$n/icons"
    done
    echo "$command"
}

tools=(quarvel kesto 7zip wrestool)
[ -n "${BASELINE_QUARVEL:-}" ] && tools+=(baseline_quarvel)
[ -n "${BASELINE_KESTO:-}" ] && tools+=(baseline_kesto)
args=()
for tool in "${tools[@]}"; do
    fresh=$scratch/fresh-$tool
    over=$scratch/over-$tool
    # The folder to write over holds what one run wrote before the timed runs start.
    # Every run starts with nothing left to write out from the run before (sync), so
    # that no run pays for another's data.
    eval "$(empty_for "$over")"
    bash -c "$(command_for "$tool" "$over")"
    args+=(-n "$tool fresh" --prepare "$(empty_for "$fresh") && sync" "$(command_for "$tool" "$fresh")")
    args+=(-n "$tool over" --prepare sync "$(command_for "$tool" "$over")")
done
sync
files=$(for dir in "${dirs[@]}"; do find "$dir" -maxdepth 1 \( -iname '*.exe' -o -iname '*.dll' \); done | wc -l)
echo "$files programs and DLLs in ${dirs[*]}; $(nproc) cores"
hyperfine --style basic --warmup 2 --runs "$runs" --export-csv "$scratch/times.csv" "${args[@]}" \
    >"$scratch/hyperfine.log" 2>&1 || {
    cat "$scratch/hyperfine.log" >&2
    exit 1
}

awk -F, '
    NR > 1 { gsub(/"/, "", $1); mean[$1] = $2; order[++n] = $1 }
    END {
        printf "%-24s %9s\n", "command", "mean_s"
        for (i = 1; i <= n; ++i) printf "%-24s %9.4f\n", order[i], mean[order[i]]
        check("quarvel over / quarvel fresh", mean["quarvel over"] / mean["quarvel fresh"], 1.1)
        check("kesto over / kesto fresh", mean["kesto over"] / mean["kesto fresh"], 1.1)
        check("quarvel / 7zip, fresh", mean["quarvel fresh"] / mean["7zip fresh"], 1 / 3)
        check("quarvel / 7zip, over", mean["quarvel over"] / mean["7zip over"], 1 / 3)
        check("quarvel / wrestool, fresh", mean["quarvel fresh"] / mean["wrestool fresh"], 0.25)
        check("quarvel / wrestool, over", mean["quarvel over"] / mean["wrestool over"], 0.25)
    }
    function check(what, ratio, limit) {
        printf "%-32s %6.3f (<= %.3f %s)\n", what, ratio, limit, ratio <= limit ? "met" : "MISSED"
    }' "$scratch/times.csv"
