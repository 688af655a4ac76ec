#!/usr/bin/env bash
# Fails when a source includes a header of a folder it may not use, when a folder that must stay
# free of Qt includes a Qt header, or when a source lies in a folder this table does not know
# (a new folder gets its place here before it gets code).
#
# The build already refuses most of it: every library publishes only its own headers
# (cmake/VelmirHeaders.cmake), so a target cannot include a library it does not link. This
# check adds what the build cannot see: the order of the rooms inside one library (gang/), and
# a quick answer before anything is compiled. docs/architecture.md draws the same table.
#
# Usage: scripts/check_layers.sh [SOURCE_ROOT]   (default: this checkout)
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

# The rooms of the gang programmer's core, lowest first: one library, each room using only the
# rooms below it; whoever uses the core may use them all.
gang_rooms="gang/shell gang/chips gang/channel gang/job gang/job_file gang/production gang/units"

# What each folder may include, lowest first. A folder always includes itself.
declare -A allowed=(
  [files]=""
  [base]=""
  [link]="files base"
  [link/posix]="files base link"
  [link/qt]="files base link link/posix"
  [image]="files base"
  [shell]="files base link"
  [record]="files base"
  [gang/shell]="files base record link shell"
  [gang/chips]="files base record image shell gang/shell"
  [gang/channel]="files base record link shell gang/shell"
  [gang/job]="files base record link image shell gang/shell gang/chips gang/channel"
  [gang/job_file]="files base record link image shell gang/shell gang/chips gang/channel gang/job"
  [gang/production]="files base record link image shell gang/shell gang/chips gang/channel gang/job gang/job_file"
  [gang/units]="files base record link image shell gang/shell gang/chips gang/channel gang/job gang/job_file gang/production"
  [gang]="files base record link image shell $gang_rooms"
  [upgrade]="files base link image shell"
  [sim]="files base link image"
  [store]="files base record"
  [cli]="files base record link link/posix image shell gang $gang_rooms upgrade store"
  [ui]="files base link shell"
  [gang/ui]="files base record link link/posix link/qt image shell gang $gang_rooms store ui"
  [upgrade/ui]="files base link link/posix link/qt image shell upgrade ui"
  [tools]="files base record link link/posix link/qt image shell gang $gang_rooms store ui gang/ui"
)
# Folders whose sources may use Qt; every other product folder stays plain C++.
qt_layers=" link/qt ui gang/ui upgrade/ui tools "
# Test-side folders may include anything of the product and of tests/support.
test_side="tests bench fuzz"

# Sets `found` to the folder of the table a path belongs to: the longest key that is a folder
# prefix of it (empty for none).
layer_of() {
  local name
  found=""
  for name in "${!allowed[@]}" $test_side; do
    if [[ $1 == "$name"/* && ${#name} -gt ${#found} ]]; then found=$name; fi
  done
}

failures=0
fail() {
  echo "$1" >&2
  failures=$((failures + 1))
}

while IFS= read -r file; do
  file=${file#./}
  layer_of "$file"
  layer=$found
  if [ -z "$layer" ]; then
    fail "$file: folder $(dirname "$file") has no place in the layers (scripts/check_layers.sh)"
    continue
  fi
  [[ " $test_side " == *" $layer "* ]] && continue
  lineno=0
  while IFS= read -r line; do
    lineno=$((lineno + 1))
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
      # A bare name is a neighbour in the same folder.
      [[ $target == */* ]] || target="$(dirname "$file")/$target"
      layer_of "$target"
      to=$found
      if [ -z "$to" ]; then
        fail "$file:$lineno: includes \"${BASH_REMATCH[1]}\", which is in no known folder"
      elif [[ $to != "$layer" && " ${allowed[$layer]} " != *" $to "* ]]; then
        fail "$file:$lineno: $layer must not include $to (\"${BASH_REMATCH[1]}\")"
      fi
    elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[A-Za-z]*)[/\>] ]]; then
      if [[ $qt_layers != *" $layer "* ]]; then
        fail "$file:$lineno: $layer must stay free of Qt (<${BASH_REMATCH[1]}>)"
      fi
    fi
  done <"$file"
done < <(find . -path ./build -prune -o -path './build-*' -prune -o -path ./.git -prune -o \
           \( -name '*.h' -o -name '*.cpp' \) -type f -print | sort)

if [ "$failures" -ne 0 ]; then
  echo "check_layers: $failures problem(s) with the order of the layers" >&2
  exit 1
fi
echo "check_layers: every source is in a known folder and every include keeps to the order"
