#!/usr/bin/env bash
# Checks the Debian package: its control fields, that it carries no Qt of its own, lintian
# (no error), and the tree it installs (check_install.sh on the unpacked package).
#   check_package.sh PACKAGE.deb VERSION
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deb=$1
version=$2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

[ "$(dpkg-deb --field "$deb" Package)" = velmir ] || fail "the package is not named velmir"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "the package's version is not $version"

# Qt comes from the distribution, by its runtime packages.
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for qt in libqt6core6 libqt6gui6 libqt6widgets6 libqt6charts6; do
  grep -qE "(^|, )$qt( |,|$)" <<<"$depends" || fail "the package does not depend on $qt"
done
# The JSON library is compiled in: a development package is never a run-time dependency.
if grep -qE -- '-dev( |,|$)' <<<"$depends"; then
  fail "the package depends on a development package"
fi
if dpkg-deb --contents "$deb" | grep -E 'libQt6|\.so(\.|$)'; then
  fail "the package carries shared libraries of its own"
fi

# The description names every program.
description=$(dpkg-deb --field "$deb" Description)
for program in Velmir200MT Velmir200XX_VeDiZu velmir-cli velmir-sim velmir-imgload; do
  grep -qF "$program" <<<"$description" || fail "the package's description leaves out $program"
done

if command -v lintian >/dev/null; then
  # Clean at --pedantic: every tag fails, except those the package overrides, and each
  # override says why on the comment line above it (packaging/lintian-overrides).
  lintian --pedantic --display-info --fail-on error,warning,info,pedantic \
    --tag-display-limit 0 "$deb" || fail "lintian reports tags that are not explained"
  overrides=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/lintian/overrides/velmir 2>/dev/null || true)
  previous=
  while IFS= read -r line; do
    if [ -n "$line" ] && [ "${line#\#}" = "$line" ] && [ "${previous#\#}" = "$previous" ]; then
      fail "the lintian override '$line' is not explained by a comment above it"
    fi
    previous=$line
  done <<<"$overrides"
else
  echo "check_package: lintian is not installed; the package was not linted"
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
"$here/check_install.sh" "$root" /usr "$version" || fail "the installed tree is incomplete"

if [ "$failures" -ne 0 ]; then
  echo "check_package: $failures failures in $deb" >&2
  exit 1
fi
echo "check_package: $deb is complete"
