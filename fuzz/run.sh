#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build, each for a fixed time, several at once, and
# fails when any of them reports a finding (a crash, a sanitizer report, a leak, a
# timeout, an input that takes too much memory, or a broken check of a driver).
#
# Usage: fuzz/run.sh [-b BUILD_DIR] [-t SECONDS] [-j PARALLEL] [-w WORK_DIR] [TARGET...]
#   BUILD_DIR  the fuzz preset's build folder (default build/fuzz)
#   SECONDS    time per target (default 20)
#   PARALLEL   targets run at once (default: the number of cores)
#   WORK_DIR   where the grown corpora, the logs and the failing inputs go (default
#              BUILD_DIR/fuzz-work); a corpus grown there is taken up by the next run
#   TARGET     the targets to run, by driver name (default: all of them)
#
# The seeds in fuzz/corpus/<target>/ are read, never written.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz
seconds=20
parallel=$(nproc)
work=""
while getopts "b:t:j:w:" option; do
    case $option in
        b) build=$OPTARG ;;
        t) seconds=$OPTARG ;;
        j) parallel=$OPTARG ;;
        w) work=$OPTARG ;;
        *) sed -n '2,14p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
work=${work:-$build/fuzz-work}
if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

# Inputs up to 1 MiB. Within that the drivers hold each input to the library's stated
# heap bound themselves (32 bytes per input byte plus 1 MiB at the peak, see
# fuzz/Harness.h); these limits catch what escapes the drivers' meter: a single
# allocation above 64 MiB, a process above 512 MiB, an input that runs for 2 s.
limits=(-max_len=1048576 -timeout=2 -malloc_limit_mb=64 -rss_limit_mb=512)
# A smaller quarantine than the fuzzer default keeps the process's size near what the
# program holds, so that the RSS limit measures the program.
export ASAN_OPTIONS="quarantine_size_mb=64:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

mkdir -p "$work"
run_target() {
    local target=$1
    local binary=$build/fuzz/fuzz_$target
    mkdir -p "$work/corpus/$target" "$work/artifacts"
    if "$binary" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/$target-" \
        "$work/corpus/$target" "fuzz/corpus/$target" >"$work/$target.log" 2>&1; then
        echo "$target: $(grep -E '^#[0-9]+' "$work/$target.log" | tail -1)"
    else
        echo "$target: FAILED, see $work/$target.log; inputs under $work/artifacts/"
        grep -E '==kesto-fuzz==|ERROR: |SUMMARY: ' "$work/$target.log" | head -5
        return 1
    fi
}

for target in "${targets[@]}"; do
    [ -x "$build/fuzz/fuzz_$target" ] || { echo "no fuzz target $build/fuzz/fuzz_$target" >&2; exit 2; }
done

failed=0
pids=()
names=()
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
    run_target "$target" &
    pids+=($!)
    names+=("$target")
done
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || failed=$((failed + 1))
done
total=${#targets[@]}
echo "fuzz: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
