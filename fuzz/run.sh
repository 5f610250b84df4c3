#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build, each for a fixed time, several at once, and
# fails when any of them reports a finding (a crash, a sanitizer report, a leak, a
# timeout, an input that takes too much memory, or a broken check of a driver).
#
# Usage: fuzz/run.sh [-b BUILD_DIR] [-t SECONDS] [-j PARALLEL] [-w WORK_DIR] [-r COUNT]
#                    [TARGET...]
#   BUILD_DIR  the fuzz preset's build folder (default build/fuzz)
#   SECONDS    time per target (default 20)
#   PARALLEL   targets run at once (default: the number of cores)
#   WORK_DIR   where the grown corpora, the logs and the failing inputs go (default
#              BUILD_DIR/fuzz-work); a corpus grown there is taken up by the next run
#   COUNT      wine files to grow seeds from (default 150; 0: no real-file seeds)
#   TARGET     the targets to run, by driver name (default: all of them)
#
# The seeds in fuzz/corpus/<target>/ and the hostile inputs of tests/regressions/ (the
# faults found so far, given to every target) are read, never written. Beside them each target
# starts from seeds grown out of real files, gathered into WORK_DIR/real-seeds at run
# time and never committed: programs and DLLs built here with mingw-w64 (x86_64 and
# i686, with resources from windres) when its compilers are installed, the programs of
# samples/, and up to COUNT of wine's programs and DLLs of at most 1 MiB when wine is
# installed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz
seconds=20
parallel=$(nproc)
work=""
real_count=150
while getopts "b:t:j:w:r:" option; do
    case $option in
        b) build=$OPTARG ;;
        t) seconds=$OPTARG ;;
        j) parallel=$OPTARG ;;
        w) work=$OPTARG ;;
        r) real_count=$OPTARG ;;
        *) sed -n '2,22p' "$0" >&2; exit 2 ;;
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
# fuzz/Harness.h); these limits catch what escapes the drivers' meter, or grows so far
# before a driver's check at its end that the process would not live to it: a single
# allocation above 64 MiB, a process above 512 MiB, an input that runs for 2 s.
limits=(-max_len=1048576 -timeout=2 -malloc_limit_mb=64 -rss_limit_mb=512)
# A smaller quarantine than the fuzzer default keeps the process's size near what the
# program holds, so that the RSS limit measures the program.
export ASAN_OPTIONS="quarantine_size_mb=64:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

mkdir -p "$work"

# Builds small programs and DLLs of both widths with mingw-w64 into $1: imports,
# exports, relocations, TLS, a debug directory (--build-id), and an icon, a string table
# and version information from windres; each also stripped. Nothing for a width whose
# compilers are missing.
build_mingw_files() {
    mkdir -p "$1/src"
    local out src arch
    out=$(cd "$1" && pwd)
    src=$out/src
    cat >"$src/lib.c" <<'EOF'
#include <windows.h>
__declspec(dllexport) int add(int a, int b) { return a + b; }
__declspec(dllexport) const char* greeting(void) { return "hello"; }
__declspec(dllexport) int counter;
BOOL WINAPI DllMain(HINSTANCE h, DWORD reason, LPVOID reserved) { return TRUE; }
EOF
    cat >"$src/prog.c" <<'EOF'
#include <windows.h>
#include <stdio.h>
static void NTAPI onTls(PVOID h, DWORD reason, PVOID reserved) {}
PIMAGE_TLS_CALLBACK tlsCallback __attribute__((section(".CRT$XLB"))) = onTls;
int main(int argc, char** argv) {
    char text[64];
    LoadStringA(GetModuleHandleA(NULL), 1, text, sizeof text);
    printf("%s %d\n", text, argc);
    if (argc > 5) MessageBoxA(NULL, argv[0], "prog", MB_OK);
    return argc > 1 ? 3 : 0;
}
EOF
    # A 1x1 32-bit icon: the directory, then the bitmap header, one pixel and its mask.
    printf '\0\0\1\0\1\0\1\1\0\0\1\0\40\0\60\0\0\0\26\0\0\0' >"$src/dot.ico"
    printf '\50\0\0\0\1\0\0\0\2\0\0\0\1\0\40\0' >>"$src/dot.ico"
    head -c 24 /dev/zero >>"$src/dot.ico"
    printf '\377\0\0\377\0\0\0\0' >>"$src/dot.ico"
    cat >"$src/prog.rc" <<'EOF'
1 ICON "dot.ico"
STRINGTABLE
BEGIN
  1 "seed program"
END
1 VERSIONINFO
FILEVERSION 1,2,3,4
PRODUCTVERSION 1,2,0,0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "FileDescription", "Fuzz seed"
      VALUE "ProductName", "Kesto"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
EOF
    for arch in x86_64 i686; do
        command -v "$arch-w64-mingw32-gcc" >/dev/null &&
            command -v "$arch-w64-mingw32-windres" >/dev/null || continue
        local cc=$arch-w64-mingw32-gcc res=$src/prog-$arch.res
        (cd "$src" && "$arch-w64-mingw32-windres" prog.rc -O coff -o "$res") &&
            "$cc" -O1 -o "$out/prog-$arch.exe" "$src/prog.c" "$res" -luser32 -Wl,--build-id &&
            "$cc" -O1 -s -o "$out/prog-$arch-stripped.exe" "$src/prog.c" "$res" -luser32 &&
            "$cc" -O1 -shared -o "$out/lib-$arch.dll" "$src/lib.c" -Wl,--build-id &&
            "$cc" -O1 -s -shared -o "$out/lib-$arch-stripped.dll" "$src/lib.c" ||
            echo "the mingw-w64 build for $arch failed; its seeds are left out" >&2
    done
}

# Up to $1 of wine's programs and DLLs of at most 1 MiB (the targets' input limit),
# spread over the sorted list.
wine_files() {
    find /usr/lib/x86_64-linux-gnu/wine /usr/lib/i386-linux-gnu/wine /usr/lib/wine -type f \
        -size -1025k \( -name '*.dll' -o -name '*.exe' -o -name '*.sys' -o -name '*.drv' \
        -o -name '*.cpl' -o -name '*.ocx' \) 2>/dev/null | sort |
        awk -v count="$1" '{ files[NR] = $0 } END {
            step = NR > count ? NR / count : 1
            for (i = 1; i <= NR && taken < count; i += step) { print files[int(i)]; taken++ } }'
}

# The seeds grown from real files, into WORK_DIR/real-seeds/<target>/.
gather_real_seeds() {
    local tool=$build/fuzz/fuzz_seeds_from_files real=$work/real-files file
    rm -rf "$work/real-seeds" "$real"
    mkdir -p "$work/real-seeds" "$real/mingw"
    [ "$real_count" -gt 0 ] || return 0
    [ -x "$tool" ] || { echo "no $tool: the real-file seeds are left out" >&2; return 0; }
    build_mingw_files "$real/mingw"
    local files=()
    for file in "$real"/mingw/*.exe "$real"/mingw/*.dll samples/*.exe samples/*.dll; do
        [ -f "$file" ] && files+=("$file")
    done
    mapfile -t -O "${#files[@]}" files < <(wine_files "$real_count")
    [ ${#files[@]} -gt 0 ] || return 0
    echo "real-file seeds: $("$tool" "$work/real-seeds" "${files[@]}" 2>/dev/null)"
}
gather_real_seeds

run_target() {
    local target=$1
    local binary=$build/fuzz/fuzz_$target
    mkdir -p "$work/corpus/$target" "$work/artifacts" "$work/real-seeds/$target"
    if "$binary" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/$target-" \
        "$work/corpus/$target" "fuzz/corpus/$target" "$work/real-seeds/$target" tests/regressions \
        >"$work/$target.log" 2>&1; then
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
