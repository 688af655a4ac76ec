#!/usr/bin/env bash
# scripts/mutate.sh against a copy of the sources with one fault planted per case: a mutated
# file gone, a mutated line changed so its pattern no longer matches. Each must be an error
# that names the mutation, with a non-zero status, both in --list and before a run builds
# anything; the clean copy must list without error.
#   planted_list_test.sh SOURCE_ROOT
set -uo pipefail
source_root=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mutate=$source_root/scripts/mutate.sh
failures=0

fail() {
  echo "FAIL: $1"
  sed 's/^/    /' "$work/out"
  failures=$((failures + 1))
}

copy_sources() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  (cd "$source_root" && find . -path ./build -prune -o -path './build-*' -prune -o -path ./.git \
     -prune -o \( -name '*.h' -o -name '*.cpp' \) -type f -print0 |
     xargs -0 cp --parents -t "$work/tree")
}

# list_case NAME EXPECTED_TEXT...: --list on the copy fails and says every text given.
list_case() {
  local name=$1
  shift
  if MUTATE_ROOT=$work/tree "$mutate" --list >"$work/out" 2>&1; then
    fail "$name: --list exits 0"
    return
  fi
  for text in "$@"; do
    grep -qF -- "$text" "$work/out" || fail "$name: --list does not say \"$text\""
  done
}

copy_sources
if ! MUTATE_ROOT=$work/tree "$mutate" --list >"$work/out" 2>&1; then
  fail "the clean copy does not list"
fi
grep -q ERROR "$work/out" && fail "the clean copy lists an error"

# A mutated file moved away: every mutation of it is named, and the others still listed.
rm "$work/tree/gang/job/requests.cpp"
list_case "missing file" "ERROR  1  gang/job/requests.cpp: settings ChipCode taken from ChipSeries: the file is missing" \
  "ERROR  11  gang/job/requests.cpp" "12  [wire] gang/job/gather_settings.cpp"
# A run stops before it copies or builds anything.
if MUTATE_DIR=$work/scratch MUTATE_ROOT=$work/tree "$mutate" 12 1 >"$work/out" 2>&1; then
  fail "missing file: a run exits 0"
fi
grep -qF "ERROR  1  gang/job/requests.cpp" "$work/out" || fail "missing file: a run does not name it"
grep -qF "ERROR  12" "$work/out" && fail "missing file: a run names a mutation that applies"
[ -e "$work/scratch" ] && fail "missing file: a run made its scratch folder"

# A mutated line reformatted: the pattern matches nothing, and says so.
copy_sources
sed -i 's/kTrailerSize = 5;/kTrailerSize = 5U;/' "$work/tree/link/frame.h"
grep -q 'kTrailerSize = 5U;' "$work/tree/link/frame.h" || fail "could not plant the changed line"
list_case "changed line" "link/frame.h: four trailer bytes: the pattern changes nothing"
trailer=$(MUTATE_ROOT=$work/tree "$mutate" --list 2>/dev/null | grep -F 'four trailer bytes' |
  grep -o 'ERROR  [0-9]*' | cut -c8-)
if [ -n "$trailer" ]; then
  MUTATE_DIR=$work/scratch MUTATE_ROOT=$work/tree "$mutate" "$trailer" >"$work/out" 2>&1
  [ $? -eq 2 ] || fail "changed line: a run does not stop with status 2"
  [ -e "$work/scratch" ] && fail "changed line: a run made its scratch folder"
fi

# A number that names no mutation.
MUTATE_DIR=$work/scratch MUTATE_ROOT=$work/tree "$mutate" 9999 >"$work/out" 2>&1
[ $? -eq 2 ] || fail "unknown number: a run does not stop with status 2"
grep -qF "no mutation 9999" "$work/out" || fail "unknown number: not named"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every planted fault is named"
