#!/usr/bin/env bash
# Times writing a changed resource tree into a 100 MB program against copying the file
# with cp, side by side with hyperfine, and fails when the edit takes more than twice
# as long as the copy.
#
#   bench/edit_image.sh          configure and build the bench preset, make the program,
#                                measure
#
# The edit reads the file, reads its resources, adds one, and writes the whole file
# anew: the resources are followed by relocations, so a section is added, the 1 MiB
# payload behind the sections moves and the checksum is recomputed. The program reads
# the file into a vector with spare capacity, on huge pages where Linux offers them
# (transparent huge pages in "madvise" mode or "always"), and hands it to the library to
# edit in place.
# Environment: BENCH_MEGABYTES (default 100), BENCH_RUNS (default 10), BENCH_SCRATCH
# (default build/bench-scratch). Needs hyperfine: apt-get install hyperfine
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=${BENCH_SCRATCH:-$root/build/bench-scratch}
megabytes=${BENCH_MEGABYTES:-100}
runs=${BENCH_RUNS:-10}
command -v hyperfine >/dev/null || {
    echo "missing hyperfine: apt-get install -y hyperfine" >&2
    exit 1
}
cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench --target kesto_edit_image >/dev/null
tool=$root/build/bench/bench/kesto_edit_image

mkdir -p "$scratch"
program=$scratch/program-$megabytes.exe
[ -f "$program" ] || "$tool" make "$program" "$megabytes"
"$tool" edit "$program" "$scratch/edited.exe"

json=$scratch/edit_image.json
hyperfine --warmup 2 --runs "$runs" --export-json "$json" \
    -n cp "cp '$program' '$scratch/copied.exe'" \
    -n edit "'$tool' edit '$program' '$scratch/edited.exe'"
python3 - "$json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
cp, edit = results["cp"]["median"], results["edit"]["median"]
print("median: cp %.1f ms, edit %.1f ms, ratio %.2f" % (cp * 1000, edit * 1000, edit / cp))
sys.exit(0 if edit <= 2 * cp else 1)
PY
