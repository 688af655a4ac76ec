#!/usr/bin/env bash
# Checks an installed tree: the layout, that every installed program starts, and that the
# desktop entries, icons, manual pages, samples and udev rule are where they belong.
#   check_install.sh ROOT PREFIX VERSION
# ROOT is where the tree was unpacked ("/" style DESTDIR), PREFIX the install prefix inside it.
# VELMIR_EXPECT_MAN=0 when the tree was built without help2man (no manual pages);
# VELMIR_PROGRAMS lists the programs that must be there (default: all but the wizard, which
# is checked whenever it is installed).
set -euo pipefail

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
      "$prefix"/share/man/man1/* | "$prefix"/lib/udev/rules.d/*) ;;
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

# Manual pages: one per command-line program, naming each of its options.
if [ "${VELMIR_EXPECT_MAN:-1}" = 1 ]; then
  for program in velmir-sim velmir-imgload velmir-cli; do
    [ -x "$dir/bin/$program" ] || continue
    page="$dir/share/man/man1/$program.1.gz"
    if [ ! -f "$page" ]; then
      fail "no manual page share/man/man1/$program.1.gz"
      continue
    fi
    text=$(gzip -dc "$page" | sed 's/\\-/-/g')  # roff writes a hyphen as \-
    for option in $("$dir/bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
      grep -qF -- "$option" <<<"$text" ||
        fail "the manual page of $program does not mention $option"
    done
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
  grep -qx "Exec=$program" "$desktop" || fail "$entry.desktop does not start $program"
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

for doc in README.md copyright changelog.gz docs/protocol.md; do
  [ -f "$dir/share/doc/velmir/$doc" ] || fail "no share/doc/velmir/$doc"
done

if [ "$failures" -ne 0 ]; then
  echo "check_install: $failures failures in $dir" >&2
  exit 1
fi
echo "check_install: $dir is complete (${programs[*]})"
