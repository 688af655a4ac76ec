#!/usr/bin/env bash
# Builds the benchmarks in Release without sanitizers into build-bench/ and runs them all.
# Extra arguments go to every benchmark program, e.g.
#   ./scripts/bench.sh --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh build

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMIR_WITH_QT=OFF -DVELMIR_WITH_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)"

shopt -s nullglob
benches=(build-bench/bin/*_bench)
if [ ${#benches[@]} -eq 0 ]; then
  echo "no benchmarks in build-bench/bin" >&2
  exit 1
fi
for bin in "${benches[@]}"; do
  echo "== $(basename "$bin")"
  "$bin" "$@"
done
