#!/usr/bin/env bash
# Checks an installed tree: the layout, that every installed program starts, and that the
# desktop entries, icons, manual pages, samples and udev rule are where they belong.
#   check_install.sh ROOT PREFIX VERSION
# ROOT is where the tree was unpacked ("/" style DESTDIR), PREFIX the install prefix inside it.
# VELMIR_EXPECT_MAN=0 when the tree was built without help2man (no manual pages);
# VELMIR_PROGRAMS lists the programs that must be there (default: all but the wizard, which
# is checked whenever it is installed).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

root=$1
prefix=$2
version=$3
dir="$root$prefix"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every file sits in one of the usual places; the samples only under share/velmir/samples.
while IFS= read -r -d '' file; do
  case "${file#"$root"}" in
    "$prefix"/bin/* | "$prefix"/share/velmir/samples/* | "$prefix"/share/doc/velmir/* | \
      "$prefix"/share/applications/* | "$prefix"/share/icons/hicolor/* | \
      "$prefix"/share/man/man1/* | "$prefix"/lib/udev/rules.d/* | \
      "$prefix"/share/bash-completion/completions/* | "$prefix"/share/zsh/*/_velmir-cli | \
      "$prefix"/share/lintian/overrides/velmir) ;;
    *) fail "unexpected file ${file#"$root"}" ;;
  esac
done < <(find "$root" -type f -print0)

# Every program starts and names itself and the version.
programs=()
for program in velmir-sim velmir-imgload velmir-cli Velmir200MT Velmir200XX_VeDiZu; do
  [ -e "$dir/bin/$program" ] && programs+=("$program")
done
for program in ${VELMIR_PROGRAMS:-velmir-sim velmir-imgload Velmir200MT}; do
  [ -x "$dir/bin/$program" ] || fail "bin/$program is not installed"
done
# A window program that does not know --version would open its window instead: the time
# limit turns that into a failure that says what is missing.
for program in "${programs[@]}"; do
  status=0
  out=$(QT_QPA_PLATFORM=offscreen timeout 20 "$dir/bin/$program" --version 2>&1) || status=$?
  if [ "$status" -ne 0 ] || [ "$out" != "$program $version" ]; then
    fail "$program --version exits with $status and says \"$out\", not \"$program $version\"" \
      "(its main prints VELMIR_VERSION for --version, as gang/ui/main.cpp does)"
  fi
done

# The window programs come up on the offscreen platform and keep running until stopped:
# their libraries and the platform plugin load, and the start-up does not fail. They run in
# an empty folder, their start folder.
for program in Velmir200MT Velmir200XX_VeDiZu; do
  [ -x "$dir/bin/$program" ] || continue
  mkdir -p "$work/run-$program"
  status=0
  (cd "$work/run-$program" &&
    QT_QPA_PLATFORM=offscreen timeout 5 "$dir/bin/$program" >"$work/$program.log" 2>&1) ||
    status=$?
  if [ "$status" -ne 124 ]; then
    fail "$program stopped by itself with status $status under the offscreen platform:"
    cat "$work/$program.log" >&2
  fi
done

# The samples are the ones the installed simulator writes.
"$dir/bin/velmir-sim" --write-samples "$work/samples" >/dev/null
diff -r "$work/samples" "$dir/share/velmir/samples" >&2 ||
  fail "share/velmir/samples differs from what velmir-sim --write-samples writes"

# Manual pages: one per command-line program, naming each of its options (velmir-cli's:
# every command's); velmir-imgload's comes from help2man, the others are written as pages.
# (VELMIR_EXPECT_MAN=0: built without help2man, no page for velmir-imgload.)
for program in velmir-sim velmir-imgload velmir-cli; do
  [ -x "$dir/bin/$program" ] || continue
  page="$dir/share/man/man1/$program.1.gz"
  if [ ! -f "$page" ]; then
    [ "$program" = velmir-imgload ] && [ "${VELMIR_EXPECT_MAN:-1}" = 0 ] && continue
    fail "no manual page share/man/man1/$program.1.gz"
    continue
  fi
  text=$(gzip -dc "$page" | sed 's/\\-/-/g')  # roff writes a hyphen as \-
  helps=("$program")
  if [ "$program" = velmir-cli ]; then
    helps=()
    for command in ports search download program read monitor upgrade verify report; do
      helps+=("$program $command")
    done
  fi
  for help in "${helps[@]}"; do
    # shellcheck disable=SC2086
    for option in $("$dir/bin/"$help --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
      grep -qF -- "$option" <<<"$text" || fail "the manual page of $help does not mention $option"
    done
  done
done
if [ -f "$dir/share/man/man1/velmir-cli.1.gz" ]; then
  for section in OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES VELMIR_TRACE; do
    gzip -dc "$dir/share/man/man1/velmir-cli.1.gz" | grep -q "$section" ||
      fail "the manual page of velmir-cli has no $section"
  done
fi
# Every page opens in man without a complaint from the formatter (as lintian opens them).
if command -v man >/dev/null; then
  for page in "$dir"/share/man/man1/*.1.gz; do
    [ -f "$page" ] || continue
    complaints=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
      man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || fail "man cannot open $page"
    [ -z "$complaints" ] || fail "man complains of ${page##*/}: $complaints"
    out=$(MANWIDTH=80 man -l "$page" 2>/dev/null | head -n 1)
    [ -n "$out" ] || fail "man shows nothing of ${page##*/}"
  done
else
  echo "check_install: man is not installed; the manual pages were not opened"
fi

# velmir-cli's completion: installed for bash and zsh, and bash completes with it.
if [ -x "$dir/bin/velmir-cli" ]; then
  bash_completion="$dir/share/bash-completion/completions/velmir-cli"
  if [ -f "$bash_completion" ]; then
    "$here/completion_test.sh" "$bash_completion" "$dir/bin/velmir-cli" ||
      fail "the installed bash completion does not complete as it should"
  else
    fail "no bash completion share/bash-completion/completions/velmir-cli"
  fi
  compgen -G "$dir/share/zsh/*/_velmir-cli" >/dev/null || fail "no zsh completion _velmir-cli"
fi

# Every program is linked with full RELRO: read-only relocations, bound at start.
if command -v readelf >/dev/null; then
  for program in "${programs[@]}"; do
    readelf -lW "$dir/bin/$program" | grep -q GNU_RELRO || fail "$program has no RELRO segment"
    readelf -dW "$dir/bin/$program" | grep -qE 'BIND_NOW|FLAGS_1.*NOW' ||
      fail "$program is not linked with -z now"
  done
fi

# A manual page, a desktop entry and icons for each window program installed, and only for
# those.
validate=$(command -v desktop-file-validate || true)
[ -n "$validate" ] || echo "check_install: desktop-file-validate is not installed; entries not validated"
for pair in Velmir200MT:velmir-gang Velmir200XX_VeDiZu:velmir-upgrade; do
  program=${pair%%:*}
  entry=${pair#*:}
  desktop="$dir/share/applications/$entry.desktop"
  if [ ! -x "$dir/bin/$program" ]; then
    [ ! -e "$desktop" ] || fail "$entry.desktop is installed without bin/$program"
    continue
  fi
  [ -f "$dir/share/man/man1/$program.1.gz" ] || fail "no manual page $program.1.gz"
  [ -f "$desktop" ] || { fail "no desktop entry $entry.desktop for $program"; continue; }
  if [ -n "$validate" ]; then
    "$validate" "$desktop" >&2 || fail "desktop-file-validate refuses $entry.desktop"
  fi
  grep -qx "Exec=$program --user-folder" "$desktop" ||
    fail "$entry.desktop does not start $program in the user's folder"
  # Started as the entry starts it, the program makes the user's folder and works there.
  status=0
  (cd "$work" && XDG_DATA_HOME="$work/data-$program" QT_QPA_PLATFORM=offscreen \
    timeout 5 "$dir/bin/$program" --user-folder >"$work/$program-user.log" 2>&1) || status=$?
  [ "$status" -eq 124 ] || fail "$program --user-folder stopped by itself with status $status"
  [ "$(stat -c %a "$work/data-$program/velmir" 2>/dev/null)" = 700 ] ||
    fail "$program --user-folder did not make \$XDG_DATA_HOME/velmir (mode 700)"
  grep -qx "Icon=$entry" "$desktop" || fail "$entry.desktop does not name the icon $entry"
  [ -f "$dir/share/icons/hicolor/scalable/apps/$entry.svg" ] || fail "no scalable icon $entry.svg"
  for size in 16 32 48 64 128 256; do
    png="$dir/share/icons/hicolor/${size}x$size/apps/$entry.png"
    if [ ! -f "$png" ]; then
      fail "no ${size}x$size icon $entry.png"
      continue
    fi
    # A PNG file: the signature, then the header chunk with width and height.
    header=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
    want=$(printf '89504e470d0a1a0a0000000d49484452%08x%08x' "$size" "$size")
    [ "$header" = "$want" ] || fail "${size}x$size/apps/$entry.png is not a $size x $size PNG"
  done
done

# The udev rule gives the dialout group read and write access.
rules="$dir/lib/udev/rules.d/60-velmir-serial.rules"
if [ -f "$rules" ]; then
  grep -q 'GROUP="dialout", MODE="0660"' "$rules" || fail "the udev rule does not set dialout 0660"
else
  fail "no udev rule lib/udev/rules.d/60-velmir-serial.rules"
fi

for doc in README.md copyright changelog.gz docs/protocol.md docs/cli.md; do
  [ -f "$dir/share/doc/velmir/$doc" ] || fail "no share/doc/velmir/$doc"
done
# Every relative link of the installed documents leads to an installed file.
while IFS= read -r -d '' doc; do
  while IFS= read -r link; do
    case $link in http*://* | mailto:* | "") continue ;; esac
    [ -e "$(dirname "$doc")/$link" ] || fail "${doc#"$dir"/} links to $link, which is not installed"
  done < <(grep -o '](\([^)#]*\)' "$doc" | sed 's/^](//')
done < <(find "$dir/share/doc/velmir" -name '*.md' -print0)

if [ "$failures" -ne 0 ]; then
  echo "check_install: $failures failures in $dir" >&2
  exit 1
fi
echo "check_install: $dir is complete (${programs[*]})"
