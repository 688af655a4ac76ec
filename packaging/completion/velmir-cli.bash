# bash completion for velmir-cli: commands, each command's options (from its own --help),
# chip names (from "velmir-cli help chips"), port names and files.

# The port names the device search would list, without opening any port: USB serial
# devices and the entries of the port table folder.
_velmir_cli_ports() {
  local table=${XDG_RUNTIME_DIR:+$XDG_RUNTIME_DIR/velmir/ports}
  [[ -n $table ]] || table=/tmp/velmir-$(id -u)/ports
  local path
  for path in /dev/ttyUSB* /dev/ttyACM* "$table"/*; do
    if [[ -e $path || -L $path ]]; then printf '%s\n' "${path##*/}"; fi
  done
  return 0
}

_velmir_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  if ((COMP_CWORD > 0)); then prev=${COMP_WORDS[COMP_CWORD - 1]}; fi
  local program=${COMP_WORDS[0]}
  local commands="ports search download program read monitor upgrade verify report ship help"
  COMPREPLY=()

  local command='' i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  if [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
    return
  fi
  if [[ $command == help ]]; then
    if ((COMP_CWORD == i + 1)); then
      mapfile -t COMPREPLY < <(compgen -W "$commands chips" -- "$cur")
    fi
    return 0
  fi

  local words=
  case $prev in
    --chip) words=$("$program" help chips 2>/dev/null) ;;
    --port) words=$(_velmir_cli_ports) ;;
    --voltage) words="3.3 5.0 1.8" ;;
    --i2c-clock) words="100 200 400 600 800 1000" ;;
    --log) words="auto none" ;;
    --log-mode) words="new overwrite append" ;;
    --workdir)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --image | --out | --html | --layout | --save-layout)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --units | --search-ms | --power-on-ms | --power-down-ms | --chip-in-ms | --take-off-ms | \
      --quantity | --device-address | --sn | --sn-increment | --sn-address | --fixed-data | \
      --cycles | --station | --operator | --work-order | --stall-after | --db | --db-drain)
      return  # a number or a text of the user's own
      ;;
  esac
  if [[ -n $words ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
    if [[ $prev == --log ]]; then
      compopt -o filenames 2>/dev/null
      mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
  fi
  local options
  options=$("$program" "$command" --help 2>/dev/null | grep -o -- '--[a-z][a-z0-9-]*' | sort -u)
  mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
}

complete -F _velmir_cli velmir-cli
