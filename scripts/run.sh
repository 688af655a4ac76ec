#!/usr/bin/env bash
# The main job: builds what is missing and starts the gang programmer. Without a display
# (neither DISPLAY nor WAYLAND_DISPLAY), the headless command line velmir-cli is the main job
# instead: it downloads the 16 KB sample image into every unit and follows 200 production
# cycles, printing the pane's lines, live progress and the final counts. When no programmer unit
# is plugged in (no /dev/ttyUSB* or /dev/ttyACM*), it first starts eight simulated units and
# stops them again when the window closes; VELMIR_SIM=1 forces the simulator, VELMIR_SIM=0
# keeps it off. Arguments go to velmir-sim, e.g. ./scripts/run.sh --pace --unit 3:unplug-after=40
#
# ./scripts/run.sh wizard [simulator arguments] starts the firmware upgrade wizard instead,
# against one simulated unit, e.g. ./scripts/run.sh wizard --pace --unit 1:split
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

program=Velmir200MT
units=8
if [ "${1:-}" = wizard ]; then
  shift
  program=Velmir200XX_VeDiZu
  units=1
fi

./scripts/deps.sh build
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMIR_WITH_TESTS=OFF \
  -DVELMIR_WITH_BENCH=OFF >/dev/null
cmake --build build-run

bin="$root/build-run/bin"
demo="$root/build-run/demo"

# The working folder holds the chips' bootloader files and sample images to load; the run
# logs land there too.
mkdir -p "$demo"
"$bin/velmir-sim" --write-samples "$demo" >/dev/null

headless=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then headless=1; fi

hardware=0
if compgen -G "/dev/ttyUSB*" >/dev/null || compgen -G "/dev/ttyACM*" >/dev/null; then hardware=1; fi
if [ "${VELMIR_SIM:-$((1 - hardware))}" = 0 ]; then
  echo "Programmer units are plugged in: no simulated units (VELMIR_SIM=1 adds them)."
  echo "$program in $demo; close the window to stop."
  cd "$demo"
  if [ "$headless" = 1 ]; then
    # Real units program real chips: without a display only look for them.
    echo "No display: velmir-cli lists the units it finds (velmir-cli --help for the jobs)."
    exec "$bin/velmir-cli" search
  fi
  exec "$bin/$program"
fi

sim_log="$demo/velmir-sim.log"
"$bin/velmir-sim" --units "$units" "$@" >"$sim_log" 2>&1 &
sim_pid=$!
stop_sim() {
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
}
trap stop_sim EXIT

for _ in $(seq 100); do
  grep -qx ready "$sim_log" && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "velmir-sim did not start:" >&2
    cat "$sim_log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -qx ready "$sim_log" || { echo "velmir-sim is not ready after 10 s" >&2; exit 1; }
grep '^unit ' "$sim_log" || true

if [ "$headless" = 1 ] && [ "$program" = Velmir200MT ]; then
  echo "No display: velmir-cli downloads sample_app_16k.hex and follows 200 production cycles."
  cd "$demo"
  "$bin/velmir-cli" download --chip MT5725xx --image sample_app_16k.hex --monitor --cycles 200
  exit
fi
if [ "$headless" = 1 ]; then
  cat >&2 <<TEXT
Built into build-run/bin, but there is no display to show the wizard on (neither DISPLAY
nor WAYLAND_DISPLAY is set). Run this from a desktop session, forward X (ssh -X), use a
virtual display (xvfb-run -a ./scripts/run.sh wizard), or upgrade from the command line:
build-run/bin/velmir-cli upgrade
TEXT
  exit 2
fi
if [ "$program" = Velmir200MT ]; then
  echo "Velmir200MT in $demo (load an image from there); close the window to stop."
else
  echo "$program: press 下载更新 to upgrade the simulated unit, 校验 to verify; close the window to stop."
fi
cd "$demo"
"$bin/$program"
