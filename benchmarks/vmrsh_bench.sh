#!/usr/bin/env bash
# vmrsh.exe under Wine side by side with Debian's netkit rsh client, both
# against the local in.rshd (started by tests/interop/daemons.sh), in one run
# so that both see the same machine load. Prints figures, asserts nothing.
#
#   set -a; . /tmp/vmrsh-interop/env; set +a; benchmarks/vmrsh_bench.sh [MiB] [runs] [rounds]
#
# MiB (default 64) is the size of the download and of the upload, runs
# (default 50) the number of back-to-back runs of `true`; every figure is the
# best of `rounds` (default 3). The netkit client (package rsh-client) runs
# as root, so the test account's .rhosts must trust root from 127.0.0.1,
# which daemons.sh sets up; vmrsh sends the Windows login name, which under
# Wine is the Unix user: root here as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-64}
runs=${2:-50}
rounds=${3:-3}
: "${RSH_TEST_HOST:?source the env file of daemons.sh first}" "${RSH_TEST_USER:?}"
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
netkit=$(command -v netkit-rsh || true)
[[ -n $netkit ]] || { echo "vmrsh_bench.sh: netkit-rsh not found (apt-get install rsh-client)" >&2; exit 1; }
cd "$root/build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bytes=$((mib << 20))
head -c "$bytes" /dev/urandom >"$work/in.bin"
export RSH_TEST_HOST RSH_TEST_USER bytes runs work netkit

# The clients as a user types them; the command reaches both the same way.
vmrsh() { wine ./vmrsh.exe -l "$RSH_TEST_USER" "$RSH_TEST_HOST" "$@"; }
nk() { "$netkit" -l "$RSH_TEST_USER" "$RSH_TEST_HOST" "$@"; }
export -f vmrsh nk

vmrsh true </dev/null  # wineserver up, caches warm

# Best wall-clock seconds of `rounds` runs of a shell snippet.
best() {
    local snippet=$1 i s e t min=
    for ((i = 0; i < rounds; ++i)); do
        s=$(date +%s%N)
        bash -c "$snippet"
        e=$(date +%s%N)
        t=$(((e - s) / 1000))
        [[ -z $min || $t -lt $min ]] && min=$t
    done
    printf '%d.%06d' $((min / 1000000)) $((min % 1000000))
}
rate() { echo "scale=1; $bytes / 1000000 / $1" | bc; }
ratio() { echo "scale=2; $1 / $2" | bc; }

# A download is checked once for its bytes, then timed to /dev/null.
check() {
    local client=$1
    bash -c "$client 'cat $work/in.bin' </dev/null >$work/out.bin"
    cmp -s "$work/in.bin" "$work/out.bin" && echo byte-exact || echo DIFFERENT
    bash -c "$client 'cat >$work/up.bin' <$work/in.bin >/dev/null"
    cmp -s "$work/in.bin" "$work/up.bin" && echo byte-exact || echo DIFFERENT
}
chmod 0644 "$work/in.bin"
chmod 0777 "$work"

printf '%-34s %12s %12s %8s\n' "$mib MiB, best of $rounds" vmrsh netkit-rsh ratio
declare -A t
for client in vmrsh nk; do
    [[ $client == nk ]] && nk true </dev/null
    read -r down_ok up_ok < <(check "$client" | paste -sd' ')
    [[ $down_ok == byte-exact && $up_ok == byte-exact ]] ||
        echo "$client: download $down_ok, upload $up_ok" >&2
    t[$client,down]=$(best "$client 'cat $work/in.bin' </dev/null >/dev/null")
    t[$client,up]=$(best "$client 'cat >/dev/null' <$work/in.bin >/dev/null")
    t[$client,true]=$(best "for ((i = 0; i < runs; ++i)); do $client true </dev/null; done")
    # What Wine itself costs per program start: vmrsh that only prints its help.
    [[ $client == vmrsh ]] && start=$(best "for ((i = 0; i < runs; ++i)); do wine ./vmrsh.exe --help >/dev/null; done")
done

row() { printf '%-34s %10ss %10ss %8s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")"; }
row "download (cat file >/dev/null)" "${t[vmrsh,down]}" "${t[nk,down]}"
row "upload (cat >/dev/null)" "${t[vmrsh,up]}" "${t[nk,up]}"
row "$runs runs of true" "${t[vmrsh,true]}" "${t[nk,true]}"
printf '%-34s %10s  %10s\n' "throughput MB/s down / up" "$(rate "${t[vmrsh,down]}")/$(rate "${t[vmrsh,up]}")" \
    "$(rate "${t[nk,down]}")/$(rate "${t[nk,up]}")"
per() { echo "scale=1; $1 * 1000 / $runs" | bc; }
echo "per run of true: vmrsh $(per "${t[vmrsh,true]}") ms, netkit $(per "${t[nk,true]}") ms," \
    "Wine starting vmrsh --help $(per "$start") ms"
