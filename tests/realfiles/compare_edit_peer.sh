#!/usr/bin/env bash
# kesto edit side by side with the npm package resedit-cli, on the same edits of the same
# files (the inputs of check_edit.sh, and the further files MORE): whether each tool
# accepts the file, whether its output parses (python3-pefile, no warnings, checksum
# when set; pefile's warning that most of a file is zero bytes counts only when the
# input lacks it), runs (the PE32+ console programs and the Go AMD64 ones under Wine,
# the .NET assemblies under mono: same output, same status) and shows the change
# (edit_checker.exe under Wine reads the new strings and loads the new icon), the file's
# size after the edit, and how long each takes (hyperfine, median of 10 runs after 2
# warm-up runs). The edits: version strings and numbers, the icon, both, and a 100 KB
# data resource.
#
#   compare_edit_peer.sh KESTO INPUTS [PEER_DIR [MORE...]]
#
# KESTO is the kesto binary, INPUTS the check_icons_inputs program. resedit is taken from
# PEER_DIR/node_modules/.bin (default: build/edit-peer), installed there with
#   npm install --prefix PEER_DIR resedit-cli
# and never into the project. Exits 77 (skipped) when resedit, Wine, the cross compilers,
# hyperfine or python3-pefile are missing.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 KESTO INPUTS [PEER_DIR]" >&2
    exit 2
fi
kesto=$(realpath "$1")
inputs=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
peerDir=${3:-$here/../../build/edit-peer}
resedit="$peerDir/node_modules/.bin/resedit"
more=("${@:4}")

missing=()
[ -x "$resedit" ] || missing+=("resedit-cli (npm install --prefix $peerDir resedit-cli)")
for tool in i686-w64-mingw32-gcc x86_64-w64-mingw32-gcc x86_64-w64-mingw32-windres hyperfine node; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
source "$here/edit_common.sh"
findPefilePython
findWine
[ -n "$wine" ] || missing+=(wine)
[ -n "$python" ] || missing+=(python3-pefile)
if [ ${#missing[@]} -gt 0 ]; then
    echo "skipped: missing ${missing[*]}"
    exit 77
fi

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's wineserver goes on writing into it for a moment after the last program.
trap '"$wineserver" -w 2>/dev/null; rm -rf "$work"' EXIT
"$here/make_edit_inputs.sh" "$inputs" "$work"
mkdir -p "$work/out"
for file in "${more[@]}"; do
    cp "$file" "$work/in/$(basename "$(dirname "$file")")-$(basename "$file")"
done
mono=$(command -v mono || true)

# The same edits in each tool's spelling: resedit takes four-part versions only.
kestoVersion=(--set-version-string CompanyName Kesto_Test_Company
    --set-version-string FileDescription Edited --set-file-version 2.3.4.5
    --set-product-version 6.7.8.0)
reseditVersion=(--company-name Kesto_Test_Company --file-description Edited
    --file-version 2.3.4.5 --product-version 6.7.8.0)
kestoIcon=(--set-icon "$work/src/blue.ico")
reseditIcon=(--icon "1,$work/src/blue.ico")
kestoLarge=(--set-resource rcdata 101 "$work/src/large.bin")
reseditLarge=(--raw "10,101,@$work/src/large.bin")

runKesto() { "$kesto" edit "$1" -o "$2" "${@:3}"; }
runResedit() { "$resedit" --in "$1" --out "$2" "${@:3}"; }

# "ok", or what is wrong with an output, in a few words.
judge() {
    local input=$1 output=$2 edit=$3 problems
    problems=$(pefileProblems "$output")
    if [ -n "$(zeroBytesWarning "$output")" ] && [ -z "$(zeroBytesWarning "$input")" ]; then
        problems+="${problems:+; }mostly zero bytes"
    fi
    [ -z "$problems" ] || problems="pefile: $problems; "
    local runner=
    case $(basename "$input") in
        hello64*.exe | iconver64*.exe | go-amd64*.exe) runner=$wine ;;
        dotnet-*.exe) runner=$mono ;;
    esac
    if [ -n "$runner" ]; then
        local before after
        before=$("$runner" "$input" 2>/dev/null; echo "status $?")
        after=$("$runner" "$output" 2>/dev/null; echo "status $?")
        [ "$before" = "$after" ] || problems+="does not run as before; "
    fi
    local checker
    checker=$(checkerView "$work" "$output" CompanyName)
    if [ "$edit" = version ] || [ "$edit" = both ]; then
        grep -qxF "CompanyName=Kesto_Test_Company" <<<"$checker" || problems+="no new strings; "
        grep -qxF "fixed FileVersion 2.3.4.5" <<<"$checker" || problems+="no new file version; "
    fi
    if [ "$edit" = icon ] || [ "$edit" = both ]; then
        grep -qxF "icon 16x16 rgb 1565c0" <<<"$checker" || problems+="no new icon; "
    fi
    echo "${problems:-ok}"
}

printf '%-28s %-8s %9s %-36s %9s %-36s\n' file edit size kesto size resedit-cli
for input in "$work"/in/*; do
    name=$(basename "$input")
    for edit in version icon both large; do
        case $edit in
            version) k=("${kestoVersion[@]}") r=("${reseditVersion[@]}") ;;
            icon) k=("${kestoIcon[@]}") r=("${reseditIcon[@]}") ;;
            both) k=("${kestoVersion[@]}" "${kestoIcon[@]}") r=("${reseditVersion[@]}" "${reseditIcon[@]}") ;;
            large) k=("${kestoLarge[@]}") r=("${reseditLarge[@]}") ;;
        esac
        results=()
        for tool in kesto resedit; do
            out="$work/out/$tool.$edit.$name"
            if [ $tool = kesto ]; then
                runKesto "$input" "$out" "${k[@]}" >/dev/null 2>"$work/err" || true
            else
                runResedit "$input" "$out" "${r[@]}" >/dev/null 2>"$work/err" || true
            fi
            if [ -f "$out" ]; then
                results+=("$(stat -c %s "$out")" "$(judge "$input" "$out" "$edit")")
            else
                results+=("-" "refused: $(grep -m1 -iE 'error|kesto edit' "$work/err" | cut -c1-40)")
            fi
        done
        printf '%-28s %-8s %9s %-36s %9s %-36s\n' "$name" "$edit" "${results[@]}"
    done
done

# Time: both edits at once, on each file either tool accepts.
echo
printf '%-28s %9s %12s %12s\n' file size kesto resedit-cli
for input in "$work"/in/*; do
    name=$(basename "$input")
    commands=("'$kesto' edit '$input' -o '$work/out/t.k' ${kestoVersion[*]} ${kestoIcon[*]}")
    if runResedit "$input" "$work/out/t.r" "${reseditVersion[@]}" "${reseditIcon[@]}" \
        >/dev/null 2>&1; then
        commands+=("'$resedit' --in '$input' --out '$work/out/t.r' ${reseditVersion[*]} ${reseditIcon[*]}")
    fi
    hyperfine -N --warmup 2 --runs 10 --export-json "$work/t.json" "${commands[@]}" \
        >/dev/null 2>&1 || hyperfine --warmup 2 --runs 10 --export-json "$work/t.json" \
        "${commands[@]}" >/dev/null 2>&1
    "$python" - "$name" "$(stat -c %s "$input")" "$work/t.json" <<'EOF'
import json, sys
results = json.load(open(sys.argv[3]))['results']
times = ['%9.1f ms' % (r['median'] * 1000) for r in results]
while len(times) < 2:
    times.append('%12s' % 'refused')
print('%-28s %9s %12s %12s' % (sys.argv[1], sys.argv[2], times[0], times[1]))
EOF
done
