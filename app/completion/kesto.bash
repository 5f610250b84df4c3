# bash completion for kesto.
_kesto() {
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    }
    local command=""
    local i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            dump | extract | edit) command=${words[i]}; break ;;
        esac
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "dump extract edit --help --version" -- "$cur"))
        return
    fi
    local parts="dos,file_header,optional_header,data_directories,sections,imports,exports,bound_imports,iat,resources,relocations,debug,tls,clr,delay_imports,load_config,exceptions,certificates,rich_header,checksum,overlay,version_info,manifest,codeview"
    local types="all cursor bitmap icon menu dialog string fontdir font accelerator rcdata messagetable group_cursor group_icon version dlginclude plugplay vxd anicursor aniicon html manifest"
    case $command:$prev in
        dump:--only)
            # One part or a comma list: complete the word after the last comma.
            local done=${cur%,*} last=${cur##*,}
            [[ $done == "$cur" ]] && done="" || done="$done,"
            COMPREPLY=($(compgen -P "$done" -W "${parts//,/ }" -- "$last"))
            return ;;
        dump:--relocations) COMPREPLY=($(compgen -W "count full" -- "$cur")); return ;;
        *:-j | *:--jobs) return ;;
        extract:--type)
            local done=${cur%,*} last=${cur##*,}
            [[ $done == "$cur" ]] && done="" || done="$done,"
            COMPREPLY=($(compgen -P "$done" -W "$types" -- "$last"))
            return ;;
        extract:-o | extract:--output) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        extract:--language | edit:--language) return ;;
        edit:--set-requested-execution-level)
            COMPREPLY=($(compgen -W "asInvoker highestAvailable requireAdministrator" -- "$cur"))
            return ;;
        edit:-o | edit:--output | edit:--set-icon | edit:--application-manifest)
            COMPREPLY=($(compgen -f -- "$cur")); return ;;
    esac
    if [[ $cur == -* ]]; then
        case $command in
            dump) COMPREPLY=($(compgen -W "--json --only --relocations -j --jobs --help" -- "$cur")) ;;
            extract) COMPREPLY=($(compgen -W "-o --output --type --raw --language -j --jobs --help" -- "$cur")) ;;
            edit) COMPREPLY=($(compgen -W "-o --output --set-icon --set-version-string --set-file-version --set-product-version --application-manifest --set-requested-execution-level --set-resource-string --set-resource --delete-resource --language --strip-signature --dry-run --help" -- "$cur")) ;;
        esac
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _kesto kesto
