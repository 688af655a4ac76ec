#!/usr/bin/env bash
# Times loading a 1 MiB image as Intel HEX and as S37 with velmir-imgload against srec_cat,
# each a whole-process run that reads the file and writes the binary.
#   bench/imgload_timing.sh [build-dir]    (default build-release, a Release build)
# Uses hyperfine when installed (apt-get install -y hyperfine), else a loop with bash's time.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build-release}"
runs="${RUNS:-30}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMIR_WITH_QT=OFF \
  -DVELMIR_WITH_TESTS=OFF -DVELMIR_WITH_BENCH=OFF >/dev/null
cmake --build "$build" --target velmir-imgload -j2 >/dev/null
ours="$(pwd)/$build/bin/velmir-imgload"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 1048576 /dev/urandom >image.bin
srec_cat image.bin -binary -o image.hex -intel -address-length=4
srec_cat image.bin -binary -o image.s37 -motorola -address-length=4
ls -l image.hex image.s37

# Both must produce the same binary before their times mean anything.
for f in image.hex image.s37; do
  fmt=-intel
  [ "$f" = image.s37 ] && fmt=-motorola
  "$ours" "$f" ours.bin
  srec_cat "$f" "$fmt" -o theirs.bin -binary
  cmp ours.bin image.bin
  cmp theirs.bin image.bin
done

if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 3 --runs "$runs" \
    "$ours image.hex out.bin" "srec_cat image.hex -intel -o out.bin -binary" \
    "$ours image.s37 out.bin" "srec_cat image.s37 -motorola -o out.bin -binary"
else
  TIMEFORMAT="%R s for $runs runs"
  for cmd in "$ours image.hex out.bin" "srec_cat image.hex -intel -o out.bin -binary" \
             "$ours image.s37 out.bin" "srec_cat image.s37 -motorola -o out.bin -binary"; do
    echo "$cmd"
    time (for ((i = 0; i < runs; i++)); do $cmd; done)
  done
fi
