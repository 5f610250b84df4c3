#!/usr/bin/env bash
# kesto's bash completion offers the subcommands, the options of each, the parts of
# --only and the types of --type, also after a comma.
set -euo pipefail
source "$1"
failures=0
expect() {  # expected words, then the command line; the last word is the one completed
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kesto
    if [ "${COMPREPLY[*]}" != "$expected" ]; then
        echo "FAIL: '$*' gave '${COMPREPLY[*]}', expected '$expected'"
        failures=$((failures + 1))
    fi
}
expect "dump extract edit --help --version" kesto ""
expect "--json --jobs" kesto dump --j
expect "--type" kesto extract --ty
expect "imports" kesto dump --only imp
expect "imports,delay_imports" kesto dump --only imports,del
expect "group_cursor group_icon" kesto extract --type group_
expect "bitmap,manifest" kesto extract --type bitmap,man
expect "count full" kesto dump --relocations ""
expect "--set-version-string" kesto edit app.exe --set-version-s
expect "highestAvailable" kesto edit app.exe --set-requested-execution-level high
exit $((failures > 0))
