#!/usr/bin/env bash
# Every path into the tree that the Markdown files name exists, so a reader who follows one
# lands on the file it describes. A path counts when it starts with a top-level folder of the
# tree (`gang/job/download`, gang/job/requests.h:12, `tests/support/usb_bench.*`); it exists
# as written, as a module's stem (with .h or .cpp behind it) or as a pattern that matches.
# First a planted tree shows that a stale path is reported and a good one is not.
#   doc_paths_test.sh SOURCE_ROOT
set -uo pipefail
shopt -s extglob

# Prints "file:line: path" for every path in root's Markdown files that does not exist;
# returns 1 when there is one.
check_tree() (
  cd "$1" || exit 2
  local tops docs missing=0
  tops=$(find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' ! -name 'build*' -printf '%P\n' |
         paste -sd'|')
  [ -n "$tops" ] || exit 2
  docs=$(find . -mindepth 1 \( -name '.*' -o -name 'build*' \) -prune -o -name '*.md' -type f -printf '%P\n' |
         sort)
  for doc in $docs; do
    # Not behind a word, a dot, a slash or a variable: `gang/ui/` is one path, not also `ui/`.
    while IFS=: read -r line path; do
      path=${path%%+([.,:])}
      if [ -e "$path" ] || [ -e "$path.h" ] || [ -e "$path.cpp" ] ||
         compgen -G "$path" >/dev/null; then
        continue
      fi
      echo "$doc:$line: $path does not exist"
      missing=1
    done < <(grep -noP "(?<![A-Za-z0-9_./\$~=-])(?:$tops)/[A-Za-z0-9_./*+-]*" "$doc")
  done
  exit "$missing"
)

root=$1
planted=$(mktemp -d)
trap 'rm -rf "$planted"' EXIT
mkdir -p "$planted/gang/job" "$planted/docs"
touch "$planted/gang/job/download.cpp" "$planted/gang/job/download.h"
cat >"$planted/README.md" <<'DOC'
The routine lives in `gang/job/download` (gang/job/download.cpp:12), see docs/notes.md.
Before the rooms it was `gang/download.h`; the header is gang/job/*.h.
DOC
echo 'Not a tree path: https://example.org/gang/x.h, $HOME/gang/y, build-run/gang/z.' \
  >"$planted/docs/notes.md"
want='README.md:2: gang/download.h does not exist'
got=$(check_tree "$planted")
if [ $? -ne 1 ] || [ "$got" != "$want" ]; then
  printf 'the check misjudged a planted tree:\n  want: %s\n  got:  %s\n' "$want" "$got"
  exit 1
fi

if ! check_tree "$root"; then
  echo "Markdown files name paths that are not in the tree"
  exit 1
fi
echo "every path the Markdown files name exists"
