#!/usr/bin/env bash
# vmrsh -w beside Debian's pdsh (-R rsh) and ClusterShell's clush (-R rsh),
# all against the real in.rshd on N loopback addresses as N hosts, in a network namespace of their own (so
# that nothing else on the machine shares its ports, and ports left in
# TIME_WAIT by one run are seen by the next). Prints figures, asserts
# nothing.
#
#   benchmarks/fanout_bench.sh [N...]        (default: 16 64 256; as root)
#   FANOUT_KEEP=1 keeps the work folder (each client's standard error of the
#   last run of every row) for a look at lost hosts.
#   FANOUT_TIMED=0 skips the timed table (only the back-to-back runs).
#   BENCH_PLOTS=DIR puts the plot elsewhere than docs/plots (fanout.png:
#   seconds against N for each command and client, drawn by plot.sh).
#
# For each N and each command (`true`, `hostname`, 1 MiB of output in lines
# of 100 bytes) the clients run with -f 32, best of 3, in turn; the table
# gives seconds (Wine's process start included), clush's, the ratio vmrsh/pdsh,
# milliseconds per host, vmrsh's peak memory and the hosts each client lost
# (a host lost is one whose output did not all arrive). Then three
# back-to-back runs of vmrsh on the largest N, where ports of the run
# before are still in TIME_WAIT, count lost hosts again.
#
# All the hosts are one machine here, so the daemons' reserved ports (in.rshd
# connects back for standard error from one) come from one pool of 512, and
# each port a daemon closed first stays in TIME_WAIT for 60 s: a few hundred
# hosts exhaust it for both clients within a minute, which N real hosts,
# each with its own ports, never would. The timed runs therefore keep no
# TIME_WAIT in the namespace (net.ipv4.tcp_max_tw_buckets=0); the
# back-to-back runs at the end keep the system's default, and show that
# shared pool running out.
#
# Setup, all inside the namespace: lo up, each address its own /32 on lo
# (so the daemon's connection back for standard error comes from the
# address the client reached, as from a real host), one socat per address
# with in.rshd, a private /etc/hosts and .rhosts (mount namespace) that name
# and trust the addresses, and a Wine prefix whose wineserver runs there
# too (Wine makes sockets in the wineserver). Installs what it needs
# (pdsh, clustershell, rsh-client, rsh-server, socat, bc) with apt when
# missing; never run by CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $(id -u) -eq 0 ]] || { echo "fanout_bench.sh: run as root (namespaces, reserved ports)" >&2; exit 1; }
counts=("$@")
[[ ${#counts[@]} -gt 0 ]] || counts=(16 64 256)
vmrsh_exe=$root/build/bin/vmrsh.exe
[[ -x $vmrsh_exe ]] || { echo "fanout_bench.sh: build vmrsh first (cmake --build build --target vmrsh)" >&2; exit 1; }

if [[ ${1:-} != --inside ]]; then
    missing=()
    for p in pdsh clustershell rsh-client rsh-server socat bc; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "fanout_bench.sh: installing ${missing[*]}" >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
    user=${VMRSH_INTEROP_USER:-rshtest}
    id -u "$user" >/dev/null 2>&1 || bash "$root/tests/interop/daemons.sh" start >/dev/null
    work=$(mktemp -d /tmp/vmrsh-fanout-bench.XXXXXX)
    trap 'if [[ -n ${FANOUT_KEEP:-} ]]; then echo "kept $work" >&2; else rm -rf "$work"; fi' EXIT
    export FANOUT_USER=$user FANOUT_WORK=$work
    unshare --net --mount --propagation private "$0" --inside "${counts[@]}"
    exit
fi
shift
counts=("$@")
user=$FANOUT_USER
work=$FANOUT_WORK
max=0
for n in "${counts[@]}"; do ((n > max)) && max=$n; done

address() { local i=$(($1 - 1)); echo "127.0.$((1 + i / 250)).$((i % 250 + 1))"; }

# ---------------------------------------------------------------- the hosts
ip link set lo up
home=$(getent passwd "$user" | cut -d: -f6)
{
    # The machine's own names stay: a lookup of this host's name that misses
    # the file goes to a DNS server the namespace cannot reach, and Wine's
    # desktop process makes one when it starts (10 s of resolver time-outs).
    grep -v '# vmrsh-interop$' /etc/hosts
    for ((i = 1; i <= max; i++)); do echo "$(address "$i") fanout-$i"; done
} >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
rhosts=$work/rhosts
for ((i = 1; i <= max; i++)); do
    printf '%s root\nfanout-%s root\n' "$(address "$i")" "$i"
done >"$rhosts"
chown "$user": "$rhosts"
chmod 0600 "$rhosts"
touch "$home/.rhosts"
mount --bind "$rhosts" "$home/.rhosts"
pids=()
for ((i = 1; i <= max; i++)); do
    a=$(address "$i")
    ip addr add "$a/32" dev lo
    setsid socat "TCP4-LISTEN:514,bind=$a,reuseaddr,fork,backlog=128" EXEC:/usr/sbin/in.rshd,nofork,stderr \
        </dev/null >/dev/null 2>&1 &
    pids+=($!)
done
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k 2>/dev/null || true
    kill "${pids[@]}" 2>/dev/null || true
}
trap cleanup EXIT
for ((i = 1; i <= max; i++)); do
    until ss -Hltn "src $(address "$i"):514" | grep -q LISTEN; do sleep 0.05; done
done
# The prefix and a persistent wineserver in this namespace, before timing.
wineboot -i >/dev/null 2>&1 || true
# Creating the prefix leaves two service managers, which keep the RPC
# service from starting (Wine's desktop process then waits 10 s for it at
# each start): a fresh persistent server starts the services once.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 || true
cd "$(dirname "$vmrsh_exe")"
# Wine's desktop process (which vmrsh -w needs for its message-only window)
# ends a moment after the last Wine program. A Wine program that lives
# through the bench keeps it up, as in a session where Wine programs run;
# its one start is made here, before timing.
setsid wine ping -n 86400 127.0.0.1 </dev/null >/dev/null 2>&1 &
wine ./vmrsh.exe --version >/dev/null 2>&1
wine ./vmrsh.exe -l "$user" -w "$(address 1)" true >/dev/null 2>&1 || true

list() { # the clients read the same list
    local n=$1 out="" i
    for ((i = 1; i <= n; i++)); do out+="${out:+,}$(address "$i")"; done
    echo "$out"
}
declare -A commands=(
    [true]="true"
    [hostname]="hostname"
    [1MiB]="yes 012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012 | head -c 1048575; echo"
)
# Lines each host must deliver (an unended last line counts: every client
# puts it out).
declare -A lines
for name in "${!commands[@]}"; do lines[$name]=$(sh -c "${commands[$name]}" | awk 'END { print NR }'); done

now() { date +%s.%N; }
# run CLIENT N COMMAND -> "seconds lost peakKiB"
run() {
    local client=$1 n=$2 name=$3 hosts t0 t1 lost peak=0
    hosts=$(list "$n")
    t0=$(now)
    if [[ $client == vmrsh ]]; then
        /usr/bin/time -f %M -o "$work/mem" wine ./vmrsh.exe -l "$user" -f 32 -w "$hosts" "${commands[$name]}" \
            >"$work/out" 2>"$work/err" || true
        peak=$(tail -1 "$work/mem")
    elif [[ $client == pdsh ]]; then
        pdsh -R rsh -l "$user" -f 32 -w "$hosts" "${commands[$name]}" >"$work/out" 2>"$work/err" || true
    else
        # clush hands -l to ssh only: rsh gets the account through its options.
        clush -R rsh -O rsh_options="-l $user" -f 32 -w "$hosts" "${commands[$name]}" >"$work/out" 2>"$work/err" || true
    fi
    t1=$(now)
    cp "$work/err" "$work/err-$client-$n-$name"
    # A host is lost unless all its lines arrived (for `true`: unless it
    # reported no error).
    if ((lines[$name] == 0)); then
        lost=$(grep -c . "$work/err" || true)
    else
        lost=$(awk -F': ' -v want="${lines[$name]}" -v n="$n" '{c[$1]++} END {ok=0; for (h in c) if (c[h] >= want) ok++; print n-ok}' "$work/out")
    fi
    echo "$(echo "$t1 - $t0" | bc) $lost $peak"
}

tw_default=$(sysctl -n net.ipv4.tcp_max_tw_buckets)
sysctl -qw net.ipv4.tcp_max_tw_buckets=0
plots=${BENCH_PLOTS:-$root/docs/plots}
: >"$work/fanout.dat"
printf '%-5s %-9s %9s %9s %9s %7s %12s %12s %10s %12s\n' N command "vmrsh s" "pdsh s" "clush s" ratio "vmrsh ms/h" \
    "pdsh ms/h" "vmrsh KiB" "lost v/p/c"
for n in "${counts[@]}"; do
    [[ ${FANOUT_TIMED:-1} == 0 ]] && break
    for name in true hostname 1MiB; do
        best_v=999 best_p=999 best_c=999 lost_v=0 lost_p=0 lost_c=0 peak=0
        for round in 1 2 3; do
            # Ports of the run before may still be in TIME_WAIT; both meet that alike.
            read -r t l m < <(run vmrsh "$n" "$name")
            (( $(echo "$t < $best_v" | bc) )) && best_v=$t
            ((l > lost_v)) && lost_v=$l
            ((m > peak)) && peak=$m
            read -r t l m < <(run pdsh "$n" "$name")
            (( $(echo "$t < $best_p" | bc) )) && best_p=$t
            ((l > lost_p)) && lost_p=$l
            read -r t l m < <(run clush "$n" "$name")
            (( $(echo "$t < $best_c" | bc) )) && best_c=$t
            ((l > lost_c)) && lost_c=$l
        done
        printf '%-5s %-9s %9.2f %9.2f %9.2f %7.2f %12.1f %12.1f %10s %12s\n' "$n" "$name" "$best_v" "$best_p" \
            "$best_c" "$(echo "$best_v / $best_p" | bc -l)" "$(echo "$best_v * 1000 / $n" | bc -l)" \
            "$(echo "$best_p * 1000 / $n" | bc -l)" "$peak" "$lost_v/$lost_p/$lost_c"
        printf '%s %s vmrsh %s\n%s %s pdsh %s\n%s %s clush %s\n' "$n" "$name" "$best_v" "$n" "$name" "$best_p" \
            "$n" "$name" "$best_c" >>"$work/fanout.dat"
    done
done
if [[ -s $work/fanout.dat ]]; then
    bash "$root/benchmarks/plot.sh" fanout "$work/fanout.dat" "$plots/fanout.png"
fi

sysctl -qw net.ipv4.tcp_max_tw_buckets="$tw_default"
echo
echo "three back-to-back runs of $max hosts (hostname), hosts lost per run:"
for client in vmrsh pdsh clush; do
    results=()
    for round in 1 2 3; do
        read -r t l m < <(run "$client" "$max" hostname)
        results+=("$l")
    done
    echo "  $client: ${results[*]}"
done
