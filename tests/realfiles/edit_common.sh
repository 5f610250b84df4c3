# Shared by the real-file checks (sourced, not run): finding a Python with pefile and
# Wine, a sample of a large folder, what pefile finds wrong with a file, and the Windows
# checker's view of it.

# Sets `python` to a Python that imports pefile, or to nothing.
findPefilePython() {
    python=
    local candidate
    for candidate in python3 /usr/bin/python3; do
        if command -v "$candidate" >/dev/null && "$candidate" -c 'import pefile' 2>/dev/null; then
            python=$candidate
            return
        fi
    done
}

# Copies a NUL-separated list of names from standard input to standard output, or an
# evenly spread sample of it: at most KESTO_REALFILES_PER_FOLDER names (100 by default,
# 0 for all of them). Wine's folders hold about 650 PE files each; the checks that read
# every field of every file take a sample of each, to stay within a few minutes on two
# cores.
sampleOfFolder() {
    local keep=${KESTO_REALFILES_PER_FOLDER:-100}
    if [ "$keep" -eq 0 ]; then
        cat
    else
        awk -v RS='\0' -v ORS='\0' -v keep="$keep" \
            '{ names[NR] = $0 } END { step = NR > keep ? NR / keep : 1;
               for (i = 1; i <= NR && n < keep; i += step) { print names[int(i)]; n++ } }'
    fi
}

# pefile's warnings about FILE, and a checksum that does not verify, on one line; empty
# when there are none. The warning that only measures how much of a file is zero bytes
# is left out, as some inputs have it already; zeroBytesWarning gives it.
pefileProblems() {
    "$python" - "$1" <<'PY'
import sys, pefile
try:
    pe = pefile.PE(sys.argv[1])
except Exception as error:
    print('does not parse: %s' % error)
    sys.exit()
problems = [w for w in pe.get_warnings() if not w.startswith('Byte 0x00 makes up')]
if pe.OPTIONAL_HEADER.CheckSum != 0 and not pe.verify_checksum():
    problems.append('checksum does not verify')
print('; '.join(problems))
PY
}

zeroBytesWarning() {
    "$python" - "$1" <<'PY'
import sys, pefile
pe = pefile.PE(sys.argv[1])
print('; '.join(w for w in pe.get_warnings() if w.startswith('Byte 0x00 makes up')))
PY
}

# Sets `wine` and `wineserver` to Wine's programs: those of Debian's wine package, else
# the 64-bit ones of wine64 alone; `wine` is empty when there are none.
findWine() {
    wine=$(command -v wine || true)
    wineserver=$(command -v wineserver || true)
    if [ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ]; then
        wine=/usr/lib/wine/wine64
        wineserver=/usr/lib/wine/wineserver64
    fi
}

# The Windows path of a file, through Wine's drive Z:, which is the root directory.
windowsPath() {
    local path
    path=$(realpath "$1")
    echo "Z:${path//\//\\}"
}

# What edit_checker.exe (in WORK) prints for FILE under Wine, asked for the strings KEY...
checkerView() {
    local work=$1 file=$2
    shift 2
    "$wine" "$work/edit_checker.exe" "$(windowsPath "$file")" "$@" 2>/dev/null | tr -d '\r' || true
}
