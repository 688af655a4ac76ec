#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer into build/, and runs every test; then builds the Debian package
# (Release, build-package/) and checks it, when the packaging tools are installed.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh build
./scripts/format.sh
./scripts/check_layers.sh

# ccache, where installed, makes a rebuild after a small change quick; it is not required.
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMIR_SANITIZE=ON "${launcher[@]}" >/dev/null
cmake --build build

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 300)

missing=$(./scripts/package.sh --missing)
if [ -n "$missing" ]; then
  echo "Debian package: skipped, missing $(echo $missing)"
  exit 0
fi
echo "Debian package:"
./scripts/package.sh
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)
tests/packaging/check_package.sh build-package/velmir_*.deb "$version"
