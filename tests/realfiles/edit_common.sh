# Shared by check_edit.sh and compare_edit_peer.sh (sourced, not run): finding a Python
# with pefile, what pefile finds wrong with a file, and the Windows checker's view of it.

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

# pefile's warnings about FILE, and a checksum that does not verify, on one line; empty
# when there are none. The warning that only measures how much of a file is zero bytes
# is left out (the old resource bytes are zeroed when they move); zeroBytesWarning
# gives it.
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

# What edit_checker.exe (in WORK) prints for FILE under Wine, asked for the strings KEY...
checkerView() {
    local work=$1 file=$2
    shift 2
    wine "$work/edit_checker.exe" "$(winepath -w "$file" 2>/dev/null)" "$@" 2>/dev/null |
        tr -d '\r' || true
}
