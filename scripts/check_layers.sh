#!/usr/bin/env bash
# Fails when a source includes a header of a layer above its own, or when a layer that must
# stay free of Qt includes a Qt header. The layers, lowest first, and what each may include:
#
#   files         files
#   base          base
#   link          files base link
#   image         files base image
#   shell         files base link shell
#   gang          files base link image shell gang
#   upgrade       files base link image shell upgrade
#   sim           files base link image sim
#   cli           files base link image shell gang upgrade cli
#   link/qt       base link link/qt                               (Qt)
#   ui            base link shell ui                              (Qt)
#   gang/ui       files base link image shell gang link/qt ui gang/ui   (Qt)
#   upgrade/ui    files base link image shell upgrade link/qt ui upgrade/ui (Qt)
#   tests/support every layer of the product, tests/support       (Qt)
#   tests, bench, fuzz: anything
#
# The libraries of the build link in the same order (see the top CMakeLists.txt); this check
# keeps a header-only dependency from slipping past them. Usage: scripts/check_layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

product="files base link image shell gang upgrade sim cli link/qt ui gang/ui upgrade/ui"
declare -A allowed=(
  [files]="files"
  [base]="base"
  [link]="files base link"
  [image]="files base image"
  [shell]="files base link shell"
  [gang]="files base link image shell gang"
  [upgrade]="files base link image shell upgrade"
  [sim]="files base link image sim"
  [cli]="files base link image shell gang upgrade cli"
  [link/qt]="base link link/qt"
  [ui]="base link shell ui"
  [gang/ui]="files base link image shell gang link/qt ui gang/ui"
  [upgrade/ui]="files base link image shell upgrade link/qt ui upgrade/ui"
  [tests/support]="$product tests/support"
)
qt_layers=" link/qt ui gang/ui upgrade/ui tests/support "

# Sets `found` to the layer a path belongs to: the longest layer name that is a folder
# prefix of it (empty for none).
layer_of() {
  local name
  found=""
  for name in "${!allowed[@]}" tests bench fuzz; do
    if [[ $1 == "$name"/* && ${#name} -gt ${#found} ]]; then found=$name; fi
  done
}

failures=0
while IFS= read -r file; do
  layer_of "$file"
  layer=$found
  [ -n "$layer" ] && [ -n "${allowed[$layer]+x}" ] || continue
  lineno=0
  while IFS= read -r line; do
    lineno=$((lineno + 1))
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
      # A bare name is a neighbour in the same folder.
      [[ $target == */* ]] || target="$(dirname "$file")/$target"
      layer_of "$target"
      to=$found
      [ -n "$to" ] || continue
      if [[ " ${allowed[$layer]} " != *" $to "* ]]; then
        echo "$file:$lineno: layer $layer must not include $to (\"${BASH_REMATCH[1]}\")" >&2
        failures=$((failures + 1))
      fi
    elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[A-Za-z]*)[/\>] ]]; then
      if [[ $qt_layers != *" $layer "* ]]; then
        echo "$file:$lineno: layer $layer must stay free of Qt (<${BASH_REMATCH[1]}>)" >&2
        failures=$((failures + 1))
      fi
    fi
  done <"$file"
done < <(find base link image shell gang upgrade sim cli tests/support \
           \( -name '*.h' -o -name '*.cpp' \) -type f 2>/dev/null | sort)

if [ "$failures" -ne 0 ]; then
  echo "check_layers: $failures include(s) against the order of the layers" >&2
  exit 1
fi
echo "check_layers: every include keeps to the order of the layers"
