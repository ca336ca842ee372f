#!/usr/bin/env bash
# Throughput of vmrsh.exe under Wine against the local rsh daemon (started by
# tests/interop/daemons.sh): prints figures, asserts nothing.
#   set -a; . /tmp/vmrsh-interop/env; set +a; benchmarks/vmrsh_bench.sh [MiB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-64}
: "${RSH_TEST_HOST:?source the env file of daemons.sh first}" "${RSH_TEST_USER:?}"
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cd "$root/build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((mib << 20)) /dev/urandom >"$work/in.bin"
vmrsh() { wine ./vmrsh.exe -l "$RSH_TEST_USER" "$RSH_TEST_HOST" "$@"; }
vmrsh true </dev/null  # wineserver up, caches warm

seconds() { local s e; s=$(date +%s.%N); "$@"; e=$(date +%s.%N); printf '%.2f' "$(echo "$e - $s" | bc)"; }
rate() { echo "scale=1; $mib * 1.048576 / $1" | bc; }

t=$(seconds sh -c 'wine ./vmrsh.exe -l "$RSH_TEST_USER" "$RSH_TEST_HOST" cat <"$0/in.bin" >"$0/out.bin"' "$work")
cmp -s "$work/in.bin" "$work/out.bin" && same=byte-exact || same=DIFFERENT
echo "round trip through cat, both ways at once: $mib MiB in ${t}s, $(rate "$t") MB/s each way ($same)"
t=$(seconds sh -c 'wine ./vmrsh.exe -n -l "$RSH_TEST_USER" "$RSH_TEST_HOST" "head -c $1 /dev/zero" >/dev/null' _ $((mib << 20)))
echo "output only ($mib MiB to /dev/null): ${t}s, $(rate "$t") MB/s"
t=$(seconds sh -c 'for i in 1 2 3 4 5 6 7 8 9 10; do wine ./vmrsh.exe -n -l "$RSH_TEST_USER" "$RSH_TEST_HOST" true; done')
echo "10 runs of 'true' by rsh (process start, connect, handshake, end): ${t}s"
