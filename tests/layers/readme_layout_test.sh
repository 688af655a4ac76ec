#!/usr/bin/env bash
# The README's layout table against the tree: every top-level folder and every folder of the
# product that holds sources has its row, and every folder a row names exists.
#   readme_layout_test.sh SOURCE_ROOT
set -uo pipefail
cd "$1" || exit 1

# The folders the table names: each `name/` in the first cell of a row under "## Layout".
listed=$(awk '/^## Layout/{on=1; next} /^## /{on=0} on && /^\| *`/{print}' README.md |
         cut -d'|' -f2 | grep -o '`[^`]*/`' | tr -d '`' | sed 's|/$||' | sort -u)

# The folders that need a row: top-level folders, and product folders with sources.
needed=$( {
  find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' ! -name 'build*' -printf '%P\n'
  find . \( -path ./build -o -path './build-*' -o -path ./.git -o -path ./tests -o -path ./bench \
            -o -path ./fuzz \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -type f -printf '%h\n' |
    sed 's|^\./||'
} | sort -u)

failures=0
for folder in $needed; do
  if ! grep -qxF "$folder" <<<"$listed"; then
    echo "README.md: the layout table has no row for $folder/"; failures=$((failures + 1))
  fi
done
for folder in $listed; do
  if [ ! -d "$folder" ]; then
    echo "README.md: the layout table names $folder/, which does not exist"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "README layout table: $(wc -w <<<"$listed") folders, all present"
exit $((failures > 0))
