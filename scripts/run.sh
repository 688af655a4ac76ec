#!/usr/bin/env bash
# The main job: builds what is missing and starts the gang programmer.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh build
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMIR_WITH_TESTS=OFF \
  -DVELMIR_WITH_BENCH=OFF >/dev/null
cmake --build build-run

echo "Built into build-run/bin:"
ls build-run/bin
