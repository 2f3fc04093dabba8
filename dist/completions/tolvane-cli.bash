# bash completion for tolvane-cli                              -*- shell-script -*-

# Files (or folders, with -d) for the word being completed, which the caller
# holds in $cur; bash-completion's _filedir where it is loaded.
_tolvane_cli_files() {
  if declare -F _filedir >/dev/null; then
    _filedir "$@"
    return
  fi
  compopt -o filenames 2>/dev/null
  local IFS=$'\n'
  if [[ ${1-} == -d ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

_tolvane_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # "--fat=2" arrives as "--fat" "=" "2" since "=" breaks words.
  if [[ $cur == "=" ]]; then
    cur=
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  local commands="drives info ls cat dump recover search find-lost image"
  local global_options="--debug --json --no-progress --on-read-error --scan-drives --codepage --fat --no-fat
    --free-clusters --udisks --map --version -h --help"
  local read_options="--fat --no-fat --free-clusters"
  local save_options="--to $read_options --overwrite --report --keep-dates"
  local top_folders="Root Deleted Lost Searched"
  # Options whose value is the next word.
  local valued=" --on-read-error --scan-drives --codepage --fat --to --overwrite --report --clusters --map "

  # Find the command and count its positional arguments before the cursor.
  local command= positional=0 i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == "=" ]]; then
      ((i++))
      continue
    fi
    if [[ $word == -* ]]; then
      [[ $valued == *" $word "* && ${COMP_WORDS[i + 1]} != "=" ]] && ((i++))
      continue
    fi
    if [[ -z $command ]]; then
      command=$word
    else
      ((positional++))
    fi
  done

  # Values of options.
  case $prev in
    --on-read-error)
      COMPREPLY=($(compgen -W "ask skip abort ignore" -- "$cur"))
      return
      ;;
    --overwrite)
      COMPREPLY=($(compgen -W "ask all never" -- "$cur"))
      return
      ;;
    --fat)
      COMPREPLY=($(compgen -W "1 2" -- "$cur"))
      return
      ;;
    --scan-drives)
      COMPREPLY=($(compgen -W "all" -- "$cur"))
      return
      ;;
    --codepage)
      COMPREPLY=($(compgen -W "437 737 850 852 857 860 861 863 865 866" -- "$cur"))
      return
      ;;
    --clusters)
      COMPREPLY=()
      return
      ;;
    --to)
      _tolvane_cli_files -d
      return
      ;;
    --report | --map)
      _tolvane_cli_files
      return
      ;;
  esac

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$global_options" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi

  local options="-h --help"
  case $command in
    ls) options+=" -r --recursive" ;;
    cat) options+=" --hex --meta $read_options" ;;
    recover) options+=" $save_options" ;;
    search) options+=" --lost $save_options" ;;
    find-lost) options+=" --clusters -r --recursive $save_options" ;;
    image) options+=" --map" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  # Positional arguments: SOURCE is a file (an image or a block device),
  # PATH starts with one of the four top folders.
  local kind=
  case $command in
    drives) kind=source ;;
    image) ((positional < 2)) && kind=source ;;
    info | dump | search | find-lost) ((positional == 0)) && kind=source ;;
    ls | cat | recover)
      if ((positional == 0)); then kind=source; else kind=path; fi
      ((positional > 1)) && [[ $command != recover ]] && kind=
      ;;
  esac
  case $kind in
    source)
      _tolvane_cli_files
      ;;
    path)
      COMPREPLY=($(compgen -W "$top_folders" -- "$cur"))
      ;;
    *)
      COMPREPLY=()
      ;;
  esac
}
complete -F _tolvane_cli tolvane-cli
