# bash completion for velkora-programmer, velkora-board, velkora-hexinfo, velkora-read, velkora-station
# and velkora-records.
# Uses only bash's own compgen and complete, so it loads with or without bash-completion.

# Serial devices a board can be on, for --port.
_velkora_serial_devices()
{
    local device
    for device in /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/* /dev/pts/[0-9]* /dev/velkora-board*; do
        [[ -e $device && $device == "$1"* ]] && COMPREPLY+=("$device")
    done
}

# Intel HEX files (*.hex in any letter case) and folders to look into.
_velkora_hex_files()
{
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY+=($(compgen -f -X '!*.[hH][eE][xX]' -- "$1") $(compgen -d -- "$1"))
}

# Any file, for an option that takes a file name.
_velkora_files()
{
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY+=($(compgen -f -- "$1"))
}

# Sets cur and prev. bash splits --name=value into three words (--name, =, value): prev is
# then --name and cur the value, empty right after the '='.
_velkora_words()
{
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    if [[ $cur == "=" ]]; then
        cur=""
    elif [[ $prev == "=" && $COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD-2]}
    fi
}

_velkora_programmer()
{
    local cur prev word i positional=0
    COMPREPLY=()
    _velkora_words
    case $prev in
        --port)
            _velkora_serial_devices "$cur"
            return 0 ;;
        --speed)
            COMPREPLY=($(compgen -W '0 1 2 4 6 8 10 12 14 16' -- "$cur"))
            return 0 ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --version --english --print_arguments --keep_open
            --verify_bootloader --erase --load --verify_program --run --port --speed' -- "$cur"))
        return 0
    fi
    # bootloader_path, then program_path: HEX files while fewer than two are given.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --port|--speed) [[ ${COMP_WORDS[i+1]} == "=" ]] && ((i++)); ((i++)) ;;
            -*|=) ;;
            *) ((positional++)) ;;
        esac
    done
    ((positional < 2)) && _velkora_hex_files "$cur"
    return 0
}

_velkora_board()
{
    local cur prev
    COMPREPLY=()
    _velkora_words
    case $prev in
        --link|--flash|--dump|--report)
            _velkora_files "$cur"
            return 0 ;;
        --fault)
            return 0 ;;
    esac
    COMPREPLY=($(compgen -W '--help --version --link --once --pace --flash --dump --report --fault' -- "$cur"))
    return 0
}

_velkora_hexinfo()
{
    local cur prev
    COMPREPLY=()
    _velkora_words
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
        return 0
    fi
    _velkora_hex_files "$cur"
    return 0
}

_velkora_read()
{
    local cur prev word i positional=0
    COMPREPLY=()
    _velkora_words
    case $prev in
        --port)
            _velkora_serial_devices "$cur"
            return 0 ;;
        --speed)
            COMPREPLY=($(compgen -W '0 1 2 4 6 8 10 12 14 16' -- "$cur"))
            return 0 ;;
        --format)
            COMPREPLY=($(compgen -W 'hex bin' -- "$cur"))
            return 0 ;;
        --start|--length)
            return 0 ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --version --english --verify_bootloader --speed --port
            --start --length --all --format' -- "$cur"))
        return 0
    fi
    # bootloader_path (a HEX file), then output_path (any file).
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --port|--speed|--start|--length|--format) [[ ${COMP_WORDS[i+1]} == "=" ]] && ((i++)); ((i++)) ;;
            -*|=) ;;
            *) ((positional++)) ;;
        esac
    done
    if ((positional == 0)); then
        _velkora_hex_files "$cur"
    elif ((positional == 1)); then
        _velkora_files "$cur"
    fi
    return 0
}

# velkora-station: the programmer's switches, the station's options, then the two HEX files.
_velkora_station()
{
    local cur prev word i positional=0
    COMPREPLY=()
    _velkora_words
    case $prev in
        --ports)
            # A device, a folder of devices (/dev/serial/by-id), or a pattern typed by hand.
            _velkora_serial_devices "$cur"
            local IFS=$'\n'
            compopt -o filenames 2>/dev/null
            COMPREPLY+=($(compgen -d -- "$cur"))
            return 0 ;;
        --record)
            _velkora_files "$cur"
            return 0 ;;
        --job)
            # Job files, and folders to reach them.
            local IFS=$'\n'
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.velkora-job' -- "$cur"))
            return 0 ;;
        --speed)
            COMPREPLY=($(compgen -W '0 1 2 4 6 8 10 12 14 16' -- "$cur"))
            return 0 ;;
        --serial|--serial-series|--label|--operator|--slot)
            # NAME=PORT for a slot: the name is the operator's.
            return 0 ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --version --english --verify_bootloader --erase --load --verify_program
            --run --speed --ports --record --once --list --serial --serial-overwrite --serial-series --job
            --label --rework --operator --skip_erased_blocks --slot --only-slots' -- "$cur"))
        return 0
    fi
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --ports|--record|--speed|--serial|--serial-series|--label|--operator|--slot) [[ ${COMP_WORDS[i+1]} == "=" ]] && ((i++)); ((i++)) ;;
            # The job names the files: none to complete after it.
            --job) positional=2; [[ ${COMP_WORDS[i+1]} == "=" ]] && ((i++)); ((i++)) ;;
            -*|=) ;;
            *) ((positional++)) ;;
        esac
    done
    ((positional < 2)) && _velkora_hex_files "$cur"
    return 0
}

# velkora-records: the command, then its options and its record (import: JSON Lines files; serve:
# its certificate, key and token files).
_velkora_records()
{
    local cur prev word i command="" options
    COMPREPLY=()
    _velkora_words
    case $prev in
        --result)
            COMPREPLY=($(compgen -W 'passed failed port-held interrupted unfinished' -- "$cur"))
            return 0 ;;
        --by)
            COMPREPLY=($(compgen -W 'station program day port job operator' -- "$cur"))
            return 0 ;;
        --format)
            # export writes CSV or JSON Lines; summary prints text, CSV or JSON.
            if [[ ${COMP_WORDS[*]} == *" summary "* ]]; then
                COMPREPLY=($(compgen -W 'text csv json' -- "$cur"))
            else
                COMPREPLY=($(compgen -W 'csv jsonl' -- "$cur"))
            fi
            return 0 ;;
        --output|--into|--cert|--key|--token-file|--out)
            _velkora_files "$cur"
            return 0 ;;
        --port)
            _velkora_serial_devices "$cur"
            return 0 ;;
        --board-serial|--adapter|--since|--until|--program|--series|--listen|--label|--job|--operator|--list)
            return 0 ;;
    esac
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --result|--by|--format|--output|--into|--port|--board-serial|--adapter|--since|--until|--program|--series|--listen|--cert|--key|--token-file|--label|--job|--operator|--out|--list)
                [[ ${COMP_WORDS[i+1]} == "=" ]] && ((i++)); ((i++)) ;;
            -*|=) ;;
            *) [[ -z $command ]] && command=$word ;;
        esac
    done
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'find summary export import series serve report list' -- "$cur"))
        fi
        return 0
    fi
    if [[ $cur == -* ]]; then
        local filters='--board-serial --adapter --port --result --since --until --program --series --label --job --operator'
        case $command in
            find) options="$filters --json" ;;
            summary) options="$filters --json --by --format" ;;
            export) options="$filters --format --output" ;;
            import) options='--into --series' ;;
            series) options='--series' ;;
            serve) options='--listen --cert --key --token-file' ;;
            report) options="$filters --out --english" ;;
            list) options='--into --list' ;;
        esac
        COMPREPLY=($(compgen -W "--help $options" -- "$cur"))
        return 0
    fi
    _velkora_files "$cur"
    return 0
}

complete -F _velkora_programmer velkora-programmer
complete -F _velkora_board velkora-board
complete -F _velkora_hexinfo velkora-hexinfo
complete -F _velkora_read velkora-read
complete -F _velkora_station velkora-station
# The window takes the station's command line.
complete -F _velkora_station velkora-station-gui
complete -F _velkora_records velkora-records
