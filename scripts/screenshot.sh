#!/usr/bin/env bash
# Takes docs/img/main-window.png (the gang programmer at work on eight simulated units,
# after the start-up search, a chip choice (MT5725xx) and an image load
# (sample_app_16k.hex)), docs/img/production-view.png and production-view-large.png (the
# production view after half a minute of off-line production on eight units, one failing
# chips now and then, one unplugged and one stopped; at the window's first size and at
# 1264x950) and docs/img/upgrade-wizard.png (the firmware upgrade wizard once it has found a
# simulated unit, under a virtual X server).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
out="$root/docs/img/main-window.png"
wizard_out="$root/docs/img/upgrade-wizard.png"
production_out="$root/docs/img/production-view.png"
production_large_out="$root/docs/img/production-view-large.png"

./scripts/deps.sh build
./scripts/deps.sh display
# deps.sh build installs the fonts, the Chinese captions' among them.
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMIR_WITH_TESTS=OFF \
  -DVELMIR_WITH_BENCH=OFF >/dev/null
cmake --build build-run --target velmir-sim velmir-window-shot Velmir200XX_VeDiZu
bin="$root/build-run/bin"

work="$(mktemp -d)"
sim_pid=""
stop_sim() {
  local pid
  for pid in "$@"; do
    kill -CONT "$pid" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
cleanup() {
  [ -z "$sim_pid" ] || stop_sim $sim_pid
  rm -rf "$work"
}
trap cleanup EXIT

# A port table of our own, so that only the simulated units are listed.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir "$work/demo"
"$bin/velmir-sim" --write-samples "$work/demo" >/dev/null

"$bin/velmir-sim" --units 8 >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -qx ready "$work/sim.log" && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log" >&2; exit 1; }
  sleep 0.1
done
grep -qx ready "$work/sim.log" || { echo "velmir-sim is not ready" >&2; exit 1; }

mkdir -p "$(dirname "$out")"
# The window draws itself into the picture; no display is needed. The offscreen screen is
# 1280x1024 (its own 800x600 would not hold the window).
cat >"$work/screen.json" <<'JSON'
{"screens": [{"name": "Screen1", "x": 0, "y": 0, "width": 1280, "height": 1024,
              "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}
JSON
offscreen="offscreen:configfile=$work/screen.json"
(cd "$work/demo" && QT_QPA_PLATFORM="$offscreen" "$bin/velmir-window-shot" "$out" "$work/demo/sample_app_16k.hex" MT5725xx)
echo "Wrote $out"
stop_sim $sim_pid
sim_pid=""

# Production: units 1 to 7 in one simulator (unit 3 fails a chip in ten, unit 6 is unplugged
# after 12 chips), unit 8 in another that is stopped after ten seconds (stalled 10 s later).
start_sim() {
  local log=$1
  shift
  "$bin/velmir-sim" "$@" >"$log" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do
    grep -qx ready "$log" && break
    sleep 0.1
  done
  grep -qx ready "$log" || { echo "velmir-sim is not ready" >&2; cat "$log" >&2; exit 1; }
  sim_pid="$sim_pid $pid"
  last_pid=$pid
}
for shot in "$production_out:" "$production_large_out:1264x950"; do
  file=${shot%%:*}
  size=${shot#*:}
  start_sim "$work/sim-a.log" --units 7 --cycle-ms 700 --fail-rate 0.02 --seed 7 \
    --unit 3:fail-rate=0.1 --unit 6:unplug-after-cycles=12
  start_sim "$work/sim-b.log" --units 1 --cycle-ms 700 --seed 8
  (sleep 10 && kill -STOP "$last_pid") &
  (cd "$work/demo" && QT_QPA_PLATFORM="$offscreen" "$bin/velmir-window-shot" --production 30 ${size:+--size "$size"} \
    "$file" "$work/demo/sample_app_16k.hex" MT5725xx)
  echo "Wrote $file"
  stop_sim $sim_pid
  sim_pid=""
done

export BIN="$bin" WIZARD_SHOT="$work/wizard.png"
# A black root window, so that trimming it leaves the window alone.
xvfb-run -a -s "-screen 0 1280x800x24 -br" bash -c '
  cd "$(dirname "$WIZARD_SHOT")/demo"
  "$BIN/Velmir200XX_VeDiZu" &
  app=$!
  sleep 3
  import -window root "$WIZARD_SHOT"
  kill -TERM "$app"
  wait "$app" || true
'
convert "$work/wizard.png" -trim +repage "$wizard_out"
echo "Wrote $wizard_out ($(identify -format '%wx%h' "$wizard_out"))"
