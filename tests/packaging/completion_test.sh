#!/usr/bin/env bash
# The bash completion of velmir-cli, run by bash itself as it completes a word: the script
# is sourced and its function called with the words typed so far.
#   completion_test.sh COMPLETION_SCRIPT VELMIR_CLI
set -uo pipefail
script=$1
cli=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
failures=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A port table with one entry, and files to complete.
mkdir -p "$work/runtime/velmir/ports" "$work/files/sub"
ln -s /dev/null "$work/runtime/velmir/ports/sim1"
touch "$work/files/app.hex" "$work/files/app.s19"
export XDG_RUNTIME_DIR=$work/runtime

# shellcheck source=/dev/null
source "$script"
complete -p velmir-cli >/dev/null || { echo "FAIL: velmir-cli has no completion"; exit 1; }

# expect "WORDS TYPED" "EXPECTED COMPLETIONS": the last word is the one being completed.
expect() {
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$cli
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _velmir_cli
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [ "$got" != "$2" ]; then
    echo "FAIL: '$1' completes to '$got', not '$2'"
    failures=$((failures + 1))
  fi
}

cd "$work/files" || exit 1
expect "velmir-cli dow" "download"
expect "velmir-cli " "--help --version download help monitor ports program read report search ship upgrade verify"
expect "velmir-cli help s" "search ship"
expect "velmir-cli help ch" "chips"
expect "velmir-cli search --un" "--units"
expect "velmir-cli search --lay" "--layout"
expect "velmir-cli download --chip MT5725xx --ch" "--chip --chip-in-ms"
expect "velmir-cli download --mo" "--monitor"
expect "velmir-cli program --ra" "--raw"
expect "velmir-cli read --ra" ""
expect "velmir-cli program --mo" ""
expect "velmir-cli read --ou" "--out"
expect "velmir-cli download --chip MT572" "MT5721xx MT5724xx MT5725xx MT5727xx MT5728xx"
expect "velmir-cli read --chip MT58" "MT5815xx"
expect "velmir-cli verify --port s" "sim1"
expect "velmir-cli download --voltage " "1.8 3.3 5.0"
expect "velmir-cli download --log-mode o" "overwrite"
expect "velmir-cli download --image app" "app.hex app.s19"
expect "velmir-cli search --workdir s" "sub"
expect "velmir-cli download --quantity " ""

[ "$failures" -eq 0 ] || exit 1
echo "completion_test: every case completes as expected"
