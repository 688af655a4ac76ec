#!/usr/bin/env bash
# Takes docs/img/main-window.png (the gang programmer just after start-up on eight simulated
# units) and docs/img/upgrade-wizard.png (the firmware upgrade wizard once it has found a
# simulated unit), under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
out="$root/docs/img/main-window.png"
wizard_out="$root/docs/img/upgrade-wizard.png"

./scripts/deps.sh build
./scripts/deps.sh display
# The captions are partly Chinese; without a CJK font they would show as boxes.
if ! fc-list ':lang=zh' 2>/dev/null | grep -q .; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      fonts-wqy-microhei >/dev/null
  else
    echo "No Chinese font: the Chinese captions will show as boxes." >&2
    echo "Run: sudo apt-get install -y fonts-wqy-microhei" >&2
  fi
fi

cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMIR_WITH_TESTS=OFF \
  -DVELMIR_WITH_BENCH=OFF >/dev/null
cmake --build build-run
bin="$root/build-run/bin"

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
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
export BIN="$bin" SHOT="$work/screen.png" WIZARD_SHOT="$work/wizard.png"
# A black root window, so that trimming it leaves the window alone. The gang programmer
# lets its ports go when it closes, so the wizard then finds the first unit.
xvfb-run -a -s "-screen 0 1280x800x24 -br" bash -c '
  cd "$(dirname "$SHOT")/demo"
  "$BIN/Velmir200MT" &
  app=$!
  sleep 3
  import -window root "$SHOT"
  kill -TERM "$app"
  wait "$app" || true
  "$BIN/Velmir200XX_VeDiZu" &
  app=$!
  sleep 3
  import -window root "$WIZARD_SHOT"
  kill -TERM "$app"
  wait "$app" || true
'
convert "$work/screen.png" -trim +repage "$out"
echo "Wrote $out ($(identify -format '%wx%h' "$out"))"
convert "$work/wizard.png" -trim +repage "$wizard_out"
echo "Wrote $wizard_out ($(identify -format '%wx%h' "$wizard_out"))"
