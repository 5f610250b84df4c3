#!/usr/bin/env bash
# kesto's bash completion offers the subcommands, the options of each, the parts of
# --only and the types of --type, also after a comma. Given the tool and its manual page
# as well, every option of each subcommand's --help must be offered by the completion
# and named in the manual (in the synopsis of dump and extract, whose synopsis lists
# them all).
set -euo pipefail
source "$1"
tool=${2:-}
manual=${3:-}
failures=0
expect() {  # expected words, then the command line; the last word is the one completed
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kesto || true  # compgen fails when nothing matches
    if [ "${COMPREPLY[*]}" != "$expected" ]; then
        echo "FAIL: '$*' gave '${COMPREPLY[*]}', expected '$expected'"
        failures=$((failures + 1))
    fi
}
expect "dump extract edit --help --version" kesto ""
expect "--json --jobs" kesto dump --j
expect "--type" kesto extract --ty
expect "--jobs" kesto extract --jo
expect "imports" kesto dump --only imp
expect "imports,delay_imports" kesto dump --only imports,del
expect "group_cursor group_icon" kesto extract --type group_
expect "bitmap,manifest" kesto extract --type bitmap,man
expect "count full" kesto dump --relocations ""
expect "--set-version-string" kesto edit app.exe --set-version-s
expect "highestAvailable" kesto edit app.exe --set-requested-execution-level high

if [ -n "$tool" ]; then
    plain_manual=$(sed 's/\\-/-/g' "$manual")
    for command in dump extract edit; do
        COMP_WORDS=(kesto "$command" -)
        COMP_CWORD=2
        COMPREPLY=()
        _kesto || true
        offered=" ${COMPREPLY[*]} "
        synopsis=" $(sed -n "/^\.B kesto $command\$/{n;p}" "$manual" | sed 's/\\-/-/g; s/\\f[BIR]//g') "
        # The option lines of the help, "  -j,--jobs N ..." or "  --json ...", as "-j --jobs".
        while read -r forms; do
            [ "$forms" = "-h --help" ] && continue
            named=""
            for form in $forms; do
                if [[ $offered != *" $form "* ]]; then
                    echo "FAIL: completion of 'kesto $command -' does not offer $form"
                    failures=$((failures + 1))
                fi
                grep -q -e "$form\b" <<<"$plain_manual" || {
                    echo "FAIL: the manual does not name $form of kesto $command"
                    failures=$((failures + 1))
                }
                [[ $synopsis == *"[$form "* || $synopsis == *"[$form]"* ]] && named=yes
            done
            if [ "$command" != edit ] && [ -z "$named" ]; then
                echo "FAIL: the manual's synopsis of kesto $command lacks $forms"
                failures=$((failures + 1))
            fi
        done < <("$tool" "$command" --help |
                 sed -n 's/^  \(-[a-z],\)\{0,1\}\(--[a-z-]*\).*/\1\2/p' | tr ',' ' ')
    done
fi
exit $((failures > 0))
