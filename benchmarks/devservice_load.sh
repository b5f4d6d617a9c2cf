#!/usr/bin/env bash
# Measures tarvo-devservice on loopback: 200 clients for 40 s (requests/s, p50/p99), then
# /api/site latency while 4 clients flood logins, and the service's peak memory (VmHWM) after
# each run. Bounded in time; touches only 127.0.0.1. Not part of the test run.
#
#   benchmarks/devservice_load.sh [SERVICE_BINARY] [LOAD_BINARY]
set -euo pipefail
cd "$(dirname "$0")/.."
SERVICE="${1:-build/devservice/tarvo-devservice}"
LOAD="${2:-build/devservice/tarvo-devservice-load}"
PORT="${TARVO_LOAD_PORT:-18899}"
PASSWORD=load-admin-pw

run() {
  local mode="$1"; shift
  local data; data="$(mktemp -d)"
  TARVO_DEVSERVICE_ADMIN_PASSWORD="$PASSWORD" QT_QPA_PLATFORM=offscreen \
    "$SERVICE" --port "$PORT" --admin admin --data-dir "$data" >"$data.log" 2>&1 &
  local pid=$!
  for _ in $(seq 50); do grep -q '已启动' "$data.log" 2>/dev/null && break; sleep 0.1; done
  # Sampled while the load runs: the figure survives a service that does not.
  ( while kill -0 "$pid" 2>/dev/null; do grep VmHWM /proc/$pid/status >"$data.hwm" 2>/dev/null || true; sleep 0.5; done ) &
  local sampler=$!
  "$LOAD" --port "$PORT" --admin-password "$PASSWORD" "$mode" "$@"
  sleep 1
  if kill -0 "$pid" 2>/dev/null; then
    echo "peak memory of the service: $(grep VmHWM /proc/$pid/status | awk '{print $2, $3}')"
    kill "$pid"; wait "$pid" || true
  else
    wait "$pid" && status=0 || status=$?
    echo "the service ended during the run (exit status $status); peak memory before that: $(awk '{print $2, $3}' "$data.hwm")"
    tail -5 "$data.log"
  fi
  wait "$sampler" || true
  rm -rf "$data" "$data.log" "$data.hwm"
}

if [ "${TARVO_LOAD_ONLY:-}" != flood ]; then echo "== mixed: 200 clients, 40 s"; run mixed --clients 200 --seconds 40; fi
if [ "${TARVO_LOAD_ONLY:-}" != mixed ]; then echo "== flood: 4 clients signing in, /api/site probed every 20 ms, 20 s"; run flood --clients 4 --seconds 20; fi
