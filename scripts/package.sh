#!/usr/bin/env bash
# Builds the Debian package: a Release build in build-package/, then cpack. Prints the
# package's path as the last line. Qt is not bundled: the package depends on the
# distribution's Qt 6 runtime packages.
#   scripts/package.sh            build the package
#   scripts/package.sh --missing  print the tools and headers it needs that are not
#                                 installed (nothing when all are there) and exit
set -euo pipefail
cd "$(dirname "$0")/.."

# Tool -> the Debian package that has it.
declare -A tools=([cmake]=cmake [cpack]=cmake [ninja]=ninja-build [dpkg-deb]=dpkg
                  [dpkg-shlibdeps]=dpkg-dev [dpkg-buildflags]=dpkg-dev [help2man]=help2man
                  [desktop-file-validate]=desktop-file-utils [lintian]=lintian)
missing=()
for tool in "${!tools[@]}"; do
  command -v "$tool" >/dev/null || missing+=("$tool (${tools[$tool]})")
done
# Header-only libraries the build compiles in (the package does not depend on them).
declare -A headers=([/usr/include/nlohmann/json.hpp]=nlohmann-json3-dev)
for header in "${!headers[@]}"; do
  [ -f "$header" ] || missing+=("$header (${headers[$header]})")
done
if [ "${1:-}" = --missing ]; then
  [ ${#missing[@]} -eq 0 ] || printf '%s\n' "${missing[@]}" | sort
  exit 0
fi
if [ ${#missing[@]} -ne 0 ]; then
  echo "package.sh: missing: ${missing[*]}" >&2
  exit 1
fi

# The distribution's hardening flags (fortified functions, stack protector, read-only
# relocations bound at start), as its own packages are built; CMakeLists.txt adds
# -z,relro,-z,now to every Linux build as well.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CPPFLAGS="$(dpkg-buildflags --get CPPFLAGS)"
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $CPPFLAGS"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMIR_WITH_TESTS=OFF \
  -DVELMIR_WITH_BENCH=OFF -DVELMIR_ZSH_COMPLETION_DIR=share/zsh/vendor-completions \
  "${launcher[@]}" >/dev/null
cmake --build build-package
rm -f build-package/*.deb
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/*.deb
