#!/usr/bin/env bash
# Start-up of the client against a bare Qt Quick Controls window (benchmarks/bare_window):
# both are started alternately, RUNS times each, on one virtual X display. For each start it
# takes the time until the window is mapped and the peak resident memory (VmHWM) two seconds
# later; it prints the medians and their ratios to the bare window. The client is pointed at a
# service that cannot be reached, so no network answer changes what it draws.
#
#   benchmarks/startup.sh [BUILD_DIR]     (RUNS=5 by default; both windows open at their first-start size)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-${TARVO_BUILD_DIR:-build}}"
RUNS="${RUNS:-5}"
CLIENT="$BUILD_DIR/app/tarvo_novel"
BARE="$BUILD_DIR/benchmarks/bare_window"
for exe in "$CLIENT" "$BARE"; do
  [ -x "$exe" ] || { echo "startup.sh: $exe is missing (build with -DTARVO_BUILD_BENCHMARKS=ON)" >&2; exit 1; }
done
command -v Xvfb >/dev/null && command -v xwininfo >/dev/null || { echo "startup.sh: needs Xvfb and xwininfo (scripts/install-deps)" >&2; exit 1; }

WORK="$(mktemp -d)"
DISPLAY_NUMBER=$(( 90 + RANDOM % 100 ))
Xvfb ":$DISPLAY_NUMBER" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
trap 'kill $XVFB 2>/dev/null; rm -rf "$WORK"' EXIT
export DISPLAY=":$DISPLAY_NUMBER"
for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.05; done

# A profile of its own: nothing of the user's settings or session is read.
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache"
export TARVO_BASE_URL="http://127.0.0.1:9" QT_LOGGING_RULES="*=false"

# measure NAME TITLE COMMAND...: prints "milliseconds kilobytes"
measure() {
  local title="$1"; shift
  local start end pid
  start=$(date +%s%N)
  "$@" >"$WORK/log" 2>&1 &
  pid=$!
  until xwininfo -name "$title" 2>/dev/null | grep -q 'Map State: IsViewable'; do
    kill -0 "$pid" 2>/dev/null || { echo "startup.sh: $1 exited early:" >&2; cat "$WORK/log" >&2; exit 1; }
    sleep 0.01
  done
  end=$(date +%s%N)
  sleep 2
  local peak
  peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo "$(( (end - start) / 1000000 )) $peak"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

: >"$WORK/bare"; : >"$WORK/client"
for i in $(seq "$RUNS"); do
  measure "bare-window" "$BARE" >>"$WORK/bare"
  measure "Tarvo小说下载站" "$CLIENT" >>"$WORK/client"
done

bare_ms=$(cut -d' ' -f1 "$WORK/bare" | median); bare_kb=$(cut -d' ' -f2 "$WORK/bare" | median)
client_ms=$(cut -d' ' -f1 "$WORK/client" | median); client_kb=$(cut -d' ' -f2 "$WORK/client" | median)
printf '%-14s %10s %12s\n' "" "window ms" "peak RSS KB"
printf '%-14s %10s %12s\n' "bare window" "$bare_ms" "$bare_kb"
printf '%-14s %10s %12s\n' "tarvo_novel" "$client_ms" "$client_kb"
awk -v a="$client_ms" -v b="$bare_ms" -v c="$client_kb" -v d="$bare_kb" \
  'BEGIN { printf "ratio          %10.2f %12.2f\n", a / b, c / d }'
