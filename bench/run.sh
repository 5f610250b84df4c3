#!/usr/bin/env bash
# Times `quarvel -d` against the floor program and icoutils' wrestool on synthetic
# corpora of 1,000 and 10,000 files, side by side with repeated runs, and prints the
# medians, the ratios to quarvel and the peak memory of each. "structure" is the floor
# with the system calls that quarvel's structure requires (five opens per file, a
# write per line): what any implementation of that structure costs at least.
#
#   bench/run.sh                 configure and build the bench preset, generate the
#                                corpora if missing, check, measure
#
# Environment: BENCH_SIZES (default "1000 10000"), BENCH_RUNS (default 10),
# BENCH_SCRATCH (default build/bench-scratch; corpora and outputs, never committed),
# BASELINE (another quarvel binary to measure beside this one, e.g. an older build).
# Needs hyperfine, wrestool (icoutils) and GNU time: apt-get install hyperfine icoutils time
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=${BENCH_SCRATCH:-$root/build/bench-scratch}
sizes=${BENCH_SIZES:-1000 10000}
runs=${BENCH_RUNS:-10}
baseline=${BASELINE:-}

for tool in hyperfine wrestool /usr/bin/time cmake; do
    command -v "$tool" >/dev/null || {
        echo "missing $tool: apt-get install -y hyperfine icoutils time" >&2
        exit 1
    }
done

cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench --target quarvel quarvel_floor kesto_make_corpus >/dev/null
bin=$root/build/bench
quarvel=$bin/app/quarvel/quarvel
floor=$bin/bench/quarvel_floor

# The programs under test, as "name|command" with the corpus as $corpus and the
# command run inside its own output folder.
programs() {
    echo "quarvel|$quarvel -d \$corpus"
    [ -n "$baseline" ] && echo "baseline|$baseline -d \$corpus"
    echo "floor|$floor \$corpus"
    echo "structure|$floor --structured \$corpus"
    echo "wrestool|wrestool -x --raw -t 3 -o out \$corpus/*.exe \$corpus/*.dll 2>/dev/null"
}

# Every run starts with an empty output folder: quarvel and the floor write into
# icons/, wrestool into out/.
reset() { rm -rf "$1" && mkdir -p "$1/icons" "$1/out"; }

results=()
for size in $sizes; do
    corpus=$scratch/corpus-$size
    if [ ! -f "$corpus/corpus.info" ]; then
        rm -rf "$corpus"
        "$bin/bench/kesto_make_corpus" "$corpus" "$size" >/dev/null
    fi
    export corpus
    largest=$(awk '$1 == "largest_resource_section" {print $2}' "$corpus/corpus.info")

    # The floor only counts when it does the same job: same lines, same files, same bytes.
    for name in quarvel floor structure ${baseline:+baseline}; do
        reset "$scratch/check-$name"
    done
    (cd "$scratch/check-quarvel" && "$quarvel" -d "$corpus" >stdout)
    (cd "$scratch/check-floor" && "$floor" "$corpus" >stdout)
    (cd "$scratch/check-structure" && "$floor" --structured "$corpus" >stdout)
    [ -n "$baseline" ] && (cd "$scratch/check-baseline" && "$baseline" -d "$corpus" >stdout)
    for name in floor structure ${baseline:+baseline}; do
        if ! cmp -s "$scratch/check-quarvel/stdout" "$scratch/check-$name/stdout" ||
            ! diff -r "$scratch/check-quarvel/icons" "$scratch/check-$name/icons" >/dev/null; then
            echo "corpus-$size: the output of $name differs from quarvel's" >&2
            exit 1
        fi
    done

    args=()
    while IFS='|' read -r name command; do
        dir=$scratch/run-$name
        args+=(-n "$name" --prepare "rm -rf $dir && mkdir -p $dir/icons $dir/out"
            "cd $dir && $command >/dev/null")
    done < <(programs)
    hyperfine --style basic --warmup 2 --runs "$runs" --export-csv "$scratch/times-$size.csv" \
        "${args[@]}" >"$scratch/hyperfine-$size.log" 2>&1

    # Peak resident memory of one run each.
    while IFS='|' read -r name command; do
        dir=$scratch/run-$name
        reset "$dir"
        peak=$(cd "$dir" && /usr/bin/time -f %M sh -c "$command >/dev/null" 2>&1 >/dev/null | tail -1)
        echo "$name $peak" >>"$scratch/peak-$size.txt.new"
    done < <(programs)
    mv "$scratch/peak-$size.txt.new" "$scratch/peak-$size.txt"
    results+=("$size|$largest")
done

echo
printf '%-13s %-9s %10s %10s %10s %10s\n' corpus program median_s stddev_s vs_quarvel peak_MiB
for row in "${results[@]}"; do
    size=${row%|*}
    largest=${row#*|}
    awk -F, -v size="$size" -v largest="$largest" -v peaks="$scratch/peak-$size.txt" '
        BEGIN { while ((getline line < peaks) > 0) { split(line, f, " "); peak[f[1]] = f[2] / 1024 } }
        NR > 1 { name[NR] = $1; median[$1] = $4; stddev[$1] = $3; order[++n] = $1 }
        END {
            q = median["quarvel"]
            for (i = 1; i <= n; ++i) {
                p = order[i]
                printf "%-13s %-9s %10.4f %10.4f %10.2f %10.1f\n", "corpus-" size, p, median[p],
                       stddev[p], median[p] / q, peak[p]
            }
            limit = 3 * largest / 1048576 + 16
            printf "%-13s targets: quarvel/wrestool %.2f (<= 0.80 %s), quarvel/floor %.2f (<= 1.50 %s), peak %.1f MiB (<= %.1f %s)\n",
                   "", q / median["wrestool"], q / median["wrestool"] <= 0.8 ? "met" : "MISSED",
                   q / median["floor"], q / median["floor"] <= 1.5 ? "met" : "MISSED",
                   peak["quarvel"], limit, peak["quarvel"] <= limit ? "met" : "MISSED"
        }' "$scratch/times-$size.csv"
done

# Growth: time per file and per MiB of resource bytes, from corpus to corpus.
echo
printf '%-13s %8s %12s %14s %16s\n' corpus files resource_MiB quarvel_us/file quarvel_ms/res_MiB
for row in "${results[@]}"; do
    size=${row%|*}
    awk -F, -v size="$size" -v info="$scratch/corpus-$size/corpus.info" '
        BEGIN { while ((getline line < info) > 0) { split(line, f, " "); v[f[1]] = f[2] } }
        $1 == "quarvel" { m = $4 }
        END {
            mib = v["resource_bytes"] / 1048576
            printf "%-13s %8d %12.1f %14.1f %16.3f\n", "corpus-" size, v["files"], mib,
                   m * 1e6 / v["files"], m * 1e3 / mib
        }' "$scratch/times-$size.csv"
done
