#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each bin/*_fuzz for a
# bounded time. Exits non-zero when a target finds a crash.
#   FUZZ_SECONDS  seconds per target (default 60)
#   FUZZ_CPU_SECONDS  instead, seconds of CPU time per target: the target is stopped (SIGINT,
#                 so libFuzzer prints its final figures) once its process has used that much.
#                 On a machine shared with other work, wall time says little of what ran.
#   FUZZ_MAX_LEN  largest input in bytes (default 20000: two of the largest frames, a 4 KB
#                 reply escaped throughout, and more than a receive buffer, so overflow is
#                 reached too)
#   FUZZ_TIMEOUT  seconds one input may take (default 10); a slower input fails the run like
#                 a crash, its input saved as a timeout-* artifact
#   FUZZ_TARGETS  names of the targets to run (default: every bin/*_fuzz)
# Targets: link_fuzz (the receive path), image_fuzz (the record readers), gang_fuzz (the gang
# core's reply and info-packet handling, eight channels wired to simulated units),
# sim_fuzz (the simulated unit's request handlers), record_fuzz (the production record as the
# central store's sender and the shift report read it, the report's tally, text and page) and
# job_fuzz (the job file's reader).
# Each target keeps its corpus in build-fuzz/corpus/<target>; fuzz/seeds/<target> (real
# frames and files: identify exchanges, status, data and info replies, requests, streams
# cut into tiny chunks; for gang_fuzz and sim_fuzz the traffic of recorded runs in
# fuzz/traces, turned into seeds by fuzz/seeds/from_trace.py) is read as extra seed input, and fuzz/<target>.dict (the protocol's
# delimiters, escapes, command codes and tags; the record formats' keywords) is the
# dictionary. Crash and timeout inputs land in build-fuzz/crashes/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
FUZZ_MAX_LEN="${FUZZ_MAX_LEN:-20000}"
FUZZ_TIMEOUT="${FUZZ_TIMEOUT:-10}"

./scripts/deps.sh fuzz

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMIR_FUZZ=ON -DVELMIR_WITH_QT=OFF -DVELMIR_WITH_TESTS=OFF -DVELMIR_WITH_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzzers -j "$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

shopt -s nullglob
if [ -n "${FUZZ_TARGETS:-}" ]; then
  targets=()
  for name in $FUZZ_TARGETS; do targets+=("build-fuzz/bin/$name"); done
else
  targets=(build-fuzz/bin/*_fuzz)
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in build-fuzz/bin" >&2
  exit 1
fi

failed=()
for bin in "${targets[@]}"; do
  name="$(basename "$bin")"
  corpus="build-fuzz/corpus/$name"
  crashes="build-fuzz/crashes/$name"
  mkdir -p "$corpus" "$crashes"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  echo "== $name: ${FUZZ_CPU_SECONDS:+CPU-}${FUZZ_CPU_SECONDS:-${FUZZ_SECONDS}}s, started $(date -u +%H:%M:%S), max_len $FUZZ_MAX_LEN, timeout ${FUZZ_TIMEOUT}s, corpus $corpus"
  rc=0
  limit=(-max_total_time="$FUZZ_SECONDS")
  [ -n "${FUZZ_CPU_SECONDS:-}" ] && limit=()
  own=()
  # gang_fuzz keeps one core, its pane and its record across inputs, so nearly every input
  # ends holding more memory than it began with; libFuzzer's leak check after each such input
  # ran it a second time under the leak checker, a fifth of the target's time, and could not
  # tell the kept pane from a leak. The process's own leak check at its end still runs.
  [ "$name" = gang_fuzz ] && own=(-detect_leaks=0)
  "$bin" "$corpus" "${seeds[@]}" "${dict[@]}" "${limit[@]}" "${own[@]}" \
    -max_len="$FUZZ_MAX_LEN" -timeout="$FUZZ_TIMEOUT" -print_final_stats=1 \
    -artifact_prefix="$crashes/" >"build-fuzz/$name.log" 2>&1 &
  pid=$!
  if [ -n "${FUZZ_CPU_SECONDS:-}" ]; then
    ticks=$(getconf CLK_TCK)
    while kill -0 "$pid" 2>/dev/null; do
      # utime and stime, fields 14 and 15 of /proc/PID/stat (after the command's parentheses)
      used=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | awk -v t="$ticks" '{print int(($12 + $13) / t)}')
      if [ -n "$used" ] && [ "$used" -ge "$FUZZ_CPU_SECONDS" ]; then
        kill -INT "$pid"
        break
      fi
      sleep 5
    done
  fi
  wait "$pid" || rc=$?
  # Stopped by the CPU limit: libFuzzer ends with its interrupt status, which is no finding.
  [ -n "${FUZZ_CPU_SECONDS:-}" ] && [ "$rc" -eq 72 ] && rc=0
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|==[0-9]+== libFuzzer: run interrupted|^(==[0-9]+==)?ERROR|^SUMMARY|^stat::(number_of_executed_units|peak_rss|slowest_unit_time_sec)' \
    "build-fuzz/$name.log" || true
  # The last status line: executions, coverage ("cov:") and features ("ft:") reached.
  grep -E '^#[0-9]+[[:space:]]' "build-fuzz/$name.log" | tail -1 || true
  if [ "$rc" -ne 0 ]; then
    failed+=("$name")
    echo "!! $name failed (exit $rc); see build-fuzz/$name.log and $crashes/" >&2
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz failures: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzz targets ran ${FUZZ_CPU_SECONDS:+CPU-}${FUZZ_CPU_SECONDS:-${FUZZ_SECONDS}}s without a crash"
