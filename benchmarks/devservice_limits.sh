#!/usr/bin/env bash
# Measures what hostile or heavy use costs tarvo-devservice on loopback. Bounded in time;
# touches only 127.0.0.1 and temporary directories. Not part of the test run.
#
#   benchmarks/devservice_limits.sh [SERVICE_BINARY] [LOAD_BINARY] [WHAT...]
#
# WHAT is any of (default: all):
#   guesses    40 wrong passwords for one account at once, the right one with them
#   longnames  300 failed logins with distinct 60,000-character names; memory before and after
#   names      10,000 failed logins with distinct 24-character names; memory before and after
#              (each costs one password hash: several minutes on two cores)
#   mixed      50 clients of the mixed load (site, me, tasks, search) for 20 s, empty history
#   history    the same after 1,561 finished tasks, and the time of one /api/tasks alone
set -euo pipefail
cd "$(dirname "$0")/.."
SERVICE="${1:-build/devservice/tarvo-devservice}"
LOAD="${2:-build/devservice/tarvo-devservice-load}"
shift $(( $# > 2 ? 2 : $# ))
WHAT=("$@")
[ ${#WHAT[@]} -gt 0 ] || WHAT=(guesses longnames names mixed history)
PORT="${TARVO_LOAD_PORT:-18898}"
PASSWORD=load-admin-pw

rss() { awk '/VmRSS/ {print $2, $3}' "/proc/$1/status"; }
# mixed_run ARGS...: the mixed load, with the service's CPU time per request meanwhile.
mixed_run() { "$LOAD" --port "$PORT" --admin-password "$PASSWORD" --service-pid "$PID" mixed "$@"; }

# start_service ARGS...: sets PID and DATA.
start_service() {
  DATA="$(mktemp -d)"
  TARVO_DEVSERVICE_ADMIN_PASSWORD="$PASSWORD" QT_QPA_PLATFORM=offscreen \
    "$SERVICE" --port "$PORT" --admin admin --data-dir "$DATA" "$@" >"$DATA.log" 2>&1 &
  PID=$!
  for _ in $(seq 100); do grep -q '已启动' "$DATA.log" 2>/dev/null && return 0; sleep 0.1; done
  echo "the service did not start:"; cat "$DATA.log"; exit 1
}

stop_service() {
  kill "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
  rm -rf "$DATA" "$DATA.log"
}

for what in "${WHAT[@]}"; do
  case "$what" in
    guesses)
      echo "== 40 wrong passwords at once"
      start_service
      "$LOAD" --port "$PORT" --admin-password "$PASSWORD" guesses --clients 40
      stop_service ;;
    longnames|names)
      if [ "$what" = longnames ]; then count=300; length=60000; else count=10000; length=24; fi
      echo "== $count failed logins with distinct $length-character names"
      start_service
      sleep 1
      echo "service memory before: $(rss "$PID")"
      "$LOAD" --port "$PORT" --admin-password "$PASSWORD" names --count "$count" --length "$length" --clients 4
      sleep 1
      echo "service memory after: $(rss "$PID")"
      stop_service ;;
    mixed)
      echo "== mixed load, 50 clients, empty history"
      start_service
      mixed_run --clients 50 --seconds 20
      stop_service ;;
    history)
      echo "== task list with 1,561 finished tasks"
      start_service --chapter-ms 1 --workers 8
      "$LOAD" --port "$PORT" --admin-password "$PASSWORD" mixed --history 1561 --clients 1 --seconds 1 \
        | grep '^history'
      echo "-- /api/tasks alone, one client"
      mixed_run --only-tasks --clients 1 --seconds 10
      echo "-- mixed, 50 clients"
      mixed_run --clients 50 --seconds 20
      echo "service memory: $(rss "$PID")"
      stop_service ;;
    *) echo "unknown measurement: $what"; exit 2 ;;
  esac
done
