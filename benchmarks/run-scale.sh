#!/usr/bin/env bash
# Runs scale_bench.exe with 10,000 live sockets. Each socket is a descriptor
# in the program and in the wineserver, so the limit is raised to the hard
# limit here and the wineserver is started from this shell (it inherits the
# limit) in a prefix of its own, where no earlier server with a lower limit
# can be running.
#   benchmarks/run-scale.sh [--max N]
#   benchmarks/run-scale.sh --poll [--max N]
# --poll: windowless sessions in one RshPoll set against scale_server.py on
# four loopback addresses (10,000 connections to one address and port would
# take most of the ephemeral ports), started here and stopped at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/bin"
[ -x "$bin/scale_bench.exe" ] || { echo "build scale_bench first (cmake --build --preset mingw)" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt 12000 ]; then
  echo "note: descriptor limit $(ulimit -n); 10,000 sockets need a little over 10,000 (raise the hard limit as root)" >&2
fi
export WINEPREFIX="$root/build/wineprefix-scale" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -k >/dev/null 2>&1 || true
[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1 || true; wineserver -w; }
wineserver -p
cd "$bin"
if [ "${1:-}" = --poll ]; then
  shift
  port=40512
  addresses=(127.0.2.1 127.0.2.2 127.0.2.3 127.0.2.4)
  ready=$(mktemp)
  rm -f "$ready"
  python3 "$root/benchmarks/scale_server.py" "$port" "$ready" "${addresses[@]}" &
  server=$!
  trap 'kill "$server" 2>/dev/null || true; rm -f "$ready"; wineserver -k >/dev/null 2>&1 || true' EXIT
  for _ in $(seq 100); do [ -f "$ready" ] && break; sleep 0.05; done
  [ -f "$ready" ] || { echo "scale_server.py did not start" >&2; exit 1; }
  wine ./scale_bench.exe --poll "$port" "${addresses[@]}" "$@"
else
  wine ./scale_bench.exe "$@"
fi
