#!/usr/bin/env bash
# Installs the Debian packages that the given profile needs, when they are missing.
# Usage: scripts/deps.sh build|fuzz|display|bench
set -euo pipefail

# xvfb and xdotool: the window tests that need a real X server and real key events.
# chromium: the test that renders the shift report's page in a real browser.
# libudev-dev: units are found and watched through the device manager; umockdev and
# libumockdev-dev: the tests that give the programs a mocked device tree.
# nlohmann-json3-dev: velmir-cli's JSON events (header-only: nothing at run time).
# libssl-dev: the job's SHA-256, the job file's password hash and signature (libcrypto). libpq-dev: the central store; postgresql: the
# private server its tests start.
# qt6-charts-dev: the production view's plot of throughput and yield; its CMake package needs
# libqt6opengl6-dev, which it does not pull in itself.
# fonts-dejavu-core and fonts-wqy-microhei: the windows' fonts, named so that every machine
# lays the windows out alike (fontconfig picks DejaVu Sans for Qt's default "Sans Serif" and
# WenQuanYi Micro Hei for the Chinese captions); the window tests measure what they draw.
build_pkgs=(cmake ninja-build g++ pkg-config libudev-dev umockdev libumockdev-dev
            qt6-base-dev qt6-charts-dev libqt6opengl6-dev libqt6test6
            libgl-dev libgtest-dev libgmock-dev libbenchmark-dev srecord binutils clang-format
            xvfb xdotool dpkg-dev help2man desktop-file-utils lintian chromium
            nlohmann-json3-dev libssl-dev libpq-dev postgresql fonts-dejavu-core fonts-wqy-microhei)
fuzz_pkgs=(clang libclang-rt-14-dev)
display_pkgs=(xvfb xauth imagemagick)
# The timings and system-call counts of docs/performance.md.
bench_pkgs=(hyperfine linux-perf strace)

case "${1:-build}" in
  build) wanted=("${build_pkgs[@]}") ;;
  fuzz) wanted=("${build_pkgs[@]}" "${fuzz_pkgs[@]}") ;;
  display) wanted=("${display_pkgs[@]}") ;;
  bench) wanted=("${build_pkgs[@]}" "${bench_pkgs[@]}") ;;
  *) echo "usage: $0 build|fuzz|display|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
