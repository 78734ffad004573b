#!/usr/bin/env bash
# The Windows viewer's CPU under Wine while it waits for a digit, busy-polling against --low-cpu,
# rounds alternating: the viewer's own process and the wineserver (which serves every message
# look of the busy poll), in % of a core over 5 s, min / median / max.
#   bench/app/low_cpu_under_wine.sh [ROUNDS]     (needs build-windows/: scripts/test-windows)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
[[ -n "${DISPLAY:-}" ]] || exec "$root/scripts/with-xvfb" "$0" "$@"
rounds=${1:-5}
exe="$root/build-windows/cross/qavel-viewer.exe"
[[ -f "$exe" ]] || { echo "low_cpu_under_wine: no $exe; run scripts/test-windows first" >&2; exit 1; }
source "$root/tests/windows/wine-env.sh"
trap qavel_wine_stop EXIT
qavel_wine_start >/dev/null
folder=$(mktemp -d)
cp "$exe" "$root/build-windows/sdl/bin/SDL.dll" "$folder/"
cd "$folder"
ticks=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Prints "viewer% wineserver%" for one run of the viewer with the given options.
measure() {
  "$qavel_wine" qavel-viewer.exe --no-config "$@" >/dev/null 2>&1 &
  local launcher=$! pid="" server
  sleep 4  # the window is up and the prompt shown
  pid=$(pgrep -n -f 'qavel-viewer.exe')
  server=$(pgrep -n wineserver)
  local v0 w0 t0 v1 w1 t1
  v0=$(cpu_ticks "$pid"); w0=$(cpu_ticks "$server"); t0=$(date +%s.%N)
  sleep 5
  v1=$(cpu_ticks "$pid"); w1=$(cpu_ticks "$server"); t1=$(date +%s.%N)
  kill "$pid" 2>/dev/null || true
  wait "$launcher" 2>/dev/null || true
  awk -v v=$((v1 - v0)) -v w=$((w1 - w0)) -v t="$t0" -v u="$t1" -v k="$ticks" \
    'BEGIN { printf "%.2f %.2f\n", 100 * v / k / (u - t), 100 * w / k / (u - t) }'
}

spread() { sort -g | awk '{ a[NR] = $1 } END { printf "%6.2f %6.2f %6.2f", a[1], a[int((NR + 1) / 2)], a[NR] }'; }

: >busy; : >low
for ((r = 1; r <= rounds; r++)); do
  measure >>busy
  measure --low-cpu >>low
done
echo "Waiting for a digit under Wine, % of a core over 5 s, $rounds rounds (min median max):"
echo "  busy     viewer $(cut -d' ' -f1 busy | spread)   wineserver $(cut -d' ' -f2 busy | spread)"
echo "  low-cpu  viewer $(cut -d' ' -f1 low | spread)   wineserver $(cut -d' ' -f2 low | spread)"
rm -rf "$folder"
