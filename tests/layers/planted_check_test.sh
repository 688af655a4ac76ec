#!/usr/bin/env bash
# scripts/check_layers.sh against a copy of the sources with one wrong include planted per
# case: each must be named with its file and line, and the clean copy must pass.
#   planted_check_test.sh SOURCE_ROOT
set -uo pipefail
source_root=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

copy_sources() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/scripts"
  cp "$source_root/scripts/check_layers.sh" "$work/tree/scripts/"
  (cd "$source_root" && find . -path ./build -prune -o -path './build-*' -prune -o -path ./.git \
     -prune -o \( -name '*.h' -o -name '*.cpp' \) -type f -print0 |
     xargs -0 cp --parents -t "$work/tree")
}

copy_sources
if ! "$work/tree/scripts/check_layers.sh" "$work/tree" >"$work/out" 2>&1; then
  echo "FAIL: the clean sources do not pass:"; cat "$work/out"; failures=$((failures + 1))
fi

# folder | include planted at the top of the folder's first source | what must be said
cases=(
  "files|#include \"gang/gang_core.h\"|files must not include gang"
  "ui|#include \"gang/gang_core.h\"|ui must not include gang"
  "base|#include \"link/frame.h\"|base must not include link"
  "link|#include \"link/posix/tty_port.h\"|link must not include link/posix"
  "image|#include <QString>|image must stay free of Qt"
  "gang|#include \"upgrade/wizard_core.h\"|gang must not include upgrade"
  "sim|#include \"gang/gang_core.h\"|sim must not include gang"
  "upgrade/ui|#include \"gang/ui/main_window.h\"|upgrade/ui must not include gang/ui"
  "cli|#include \"nowhere/thing.h\"|which is in no known folder"
  "gang/chips|#include \"gang/production/production.h\"|gang/chips must not include gang/production"
  "gang/job|#include \"gang/gang_core.h\"|gang/job must not include gang"
  "store|#include \"gang/production/production_report.h\"|store must not include gang/production"
  "record|#include \"gang/shell/shell.h\"|record must not include gang/shell"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r folder include expected <<<"$entry"
  victim=$(cd "$work/tree" && find "$folder" -maxdepth 1 -name '*.cpp' | sort | head -n 1)
  if [ -z "$victim" ]; then
    echo "FAIL: no source in $folder to plant into"; failures=$((failures + 1)); continue
  fi
  cp "$work/tree/$victim" "$work/saved"
  sed -i "1i $include" "$work/tree/$victim"
  if "$work/tree/scripts/check_layers.sh" "$work/tree" >"$work/out" 2>&1; then
    echo "FAIL: $include in $victim passed"; failures=$((failures + 1))
  elif ! grep -qF "$victim:1: " "$work/out" || ! grep -qF "$expected" "$work/out"; then
    echo "FAIL: $include in $victim: expected \"$victim:1: ...$expected\", got:"; cat "$work/out"
    failures=$((failures + 1))
  fi
  cp "$work/saved" "$work/tree/$victim"
done

# A source in a folder the table does not know.
mkdir -p "$work/tree/newfolder"
echo 'int x;' >"$work/tree/newfolder/thing.cpp"
if "$work/tree/scripts/check_layers.sh" "$work/tree" >"$work/out" 2>&1 ||
   ! grep -qF "newfolder/thing.cpp: folder newfolder has no place" "$work/out"; then
  echo "FAIL: a source in an unknown folder was not refused:"; cat "$work/out"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "planted includes: all refused, clean tree passes"
exit $((failures > 0))
