#!/usr/bin/env bash
# vmrcp.exe under Wine beside Debian's netkit rcp, both against the local
# in.rshd (tests/interop/daemons.sh) with netkit rcp as the remote program,
# in one run so that both see the same machine load. Prints figures, asserts
# nothing but that every copy arrived intact (cmp).
#
#   set -a; . /tmp/vmrsh-interop/env; set +a; benchmarks/rcp_bench.sh [MiB] [rounds] [--large]
#
# MiB (default 64) is the size of the file sent up and fetched down; every
# figure is the best of `rounds` (default 3). Two rates per direction: the
# whole run (start, connection and all: what a user waits for), and the
# transfer alone: each client copies the file once and five times over in one
# run, and the rate is the four extra files' bytes over the difference, so
# that what every run pays once (Wine's start, above all) does not count.
# --large adds a round trip of a 4 GiB + 1 byte file by vmrcp, checked by
# SHA-256 on both sides (several minutes; it needs 8 GiB of free space).
# netkit rcp runs as root, which the test account's .rhosts trusts from
# 127.0.0.1; vmrcp sends the Windows login name, under Wine root as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mib=64 rounds=3 large=""
positional=()
for arg in "$@"; do
  case $arg in
    --large) large=1 ;;
    *) positional+=("$arg") ;;
  esac
done
[[ ${#positional[@]} -ge 1 ]] && mib=${positional[0]}
[[ ${#positional[@]} -ge 2 ]] && rounds=${positional[1]}
: "${RSH_TEST_HOST:?source the env file of daemons.sh first}" "${RSH_TEST_USER:?}"
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
netkit=$(command -v netkit-rcp || true)
[[ -n $netkit ]] || { echo "rcp_bench.sh: netkit-rcp not found (apt-get install rsh-client)" >&2; exit 1; }
rsh=$(command -v netkit-rsh)
cd "$root/build/bin"
[[ -f vmrcp.exe ]] || { echo "rcp_bench.sh: build vmrcp first (cmake --build build)" >&2; exit 1; }
work=$(mktemp -d /tmp/rcp-bench.XXXXXX)
chmod 0755 "$work"
remote=/tmp/rcp-bench-remote-$$
own_server=""
wineserver -p >/dev/null 2>&1 && own_server=1
cleanup() {
  rm -rf "$work"
  "$rsh" -l "$RSH_TEST_USER" "$RSH_TEST_HOST" rm -rf "$remote" >/dev/null 2>&1 || true
  [[ -n $own_server ]] && wineserver -k >/dev/null 2>&1
  true
}
trap cleanup EXIT
wine ./vmrcp.exe --help >/dev/null 2>&1 || true
"$rsh" -l "$RSH_TEST_USER" "$RSH_TEST_HOST" "rm -rf $remote && mkdir -p $remote/up1 $remote/up5"
bytes=$((mib << 20))
mkdir -p "$work/one" "$work/five" "$work/down"
head -c "$bytes" /dev/urandom >"$work/one/f0"
for i in 1 2 3 4; do ln "$work/one/f0" "$work/five/f$i"; done
ln "$work/one/f0" "$work/five/f0"
"$rsh" -l "$RSH_TEST_USER" "$RSH_TEST_HOST" \
  "cat > $remote/f0 && for i in 1 2 3 4; do ln $remote/f0 $remote/f\$i; done" <"$work/one/f0"
win() { printf 'Z:%s' "${1//\//\\}"; }
host=$RSH_TEST_HOST user=$RSH_TEST_USER

# One copy by each client: up (the given local files) or down (into a folder).
vm_up() { wine ./vmrcp.exe -q -l "$user" "$@" "$host:$remote/$UPDIR/"; }
nk_up() { "$netkit" "$@" "$user@$host:$remote/$UPDIR/"; }
vm_down() { wine ./vmrcp.exe -q -l "$user" "$@" "$(win "$work/down")"; }
nk_down() { "$netkit" "$@" "$work/down/"; }

now() { date +%s%N; }
# Best nanoseconds of `rounds` runs of "$@".
best() {
  local b="" t0 t
  for ((r = 0; r < rounds; r++)); do
    rm -f "$work"/down/*
    t0=$(now); "$@" >/dev/null; t=$(($(now) - t0))
    [[ -z $b || $t -lt $b ]] && b=$t
  done
  echo "$b"
}
rate() { awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.1f", (ns > 0 ? b / (ns / 1e9) / 1e6 : 0) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

remote_files() { local n=$1 s=""; for ((i = 0; i < n; i++)); do s+=" $host:$remote/f$i"; done; echo "$s"; }
nk_remote_files() { local n=$1 s=""; for ((i = 0; i < n; i++)); do s+=" $user@$host:$remote/f$i"; done; echo "$s"; }
vm_local() { local dir=$1 n=$2 s=""; for ((i = 0; i < n; i++)); do s+=" $(win "$work/$dir/f$i")"; done; echo "$s"; }

declare -A whole transfer
for client in vm nk; do
  if [[ $client == vm ]]; then
    # shellcheck disable=SC2046
    up1=$(UPDIR=up1 best vm_up $(vm_local one 1)); up5=$(UPDIR=up5 best vm_up $(vm_local five 5))
    # shellcheck disable=SC2046
    down1=$(best vm_down $(remote_files 1)); down5=$(best vm_down $(remote_files 5))
  else
    up1=$(UPDIR=up1 best nk_up "$work/one/f0"); up5=$(UPDIR=up5 best nk_up "$work"/five/f{0,1,2,3,4})
    # shellcheck disable=SC2046
    down1=$(best nk_down $(nk_remote_files 1)); down5=$(best nk_down $(nk_remote_files 5))
  fi
  cmp "$work/down/f4" "$work/one/f0"
  "$rsh" -l "$user" "$host" "cmp $remote/up5/f4 $remote/f0"
  whole[$client-up]=$(rate "$bytes" "$up1"); whole[$client-down]=$(rate "$bytes" "$down1")
  transfer[$client-up]=$(rate $((4 * bytes)) $((up5 - up1)))
  transfer[$client-down]=$(rate $((4 * bytes)) $((down5 - down1)))
done

echo "rcp_bench: $mib MiB, best of $rounds, MB/s (10^6 bytes a second)"
printf '%-22s %10s %10s %8s\n' "" "vmrcp" "netkit" "ratio"
for dir in up down; do
  printf '%-22s %10s %10s %8s\n' "$dir, whole run" "${whole[vm-$dir]}" "${whole[nk-$dir]}" \
    "$(ratio "${whole[vm-$dir]}" "${whole[nk-$dir]}")"
  printf '%-22s %10s %10s %8s\n' "$dir, transfer" "${transfer[vm-$dir]}" "${transfer[nk-$dir]}" \
    "$(ratio "${transfer[vm-$dir]}" "${transfer[nk-$dir]}")"
done

if [[ -n $large ]]; then
  rm -rf "$work/one" "$work/five" "$work/down"/*
  huge=$((4294967296 + 1))
  "$rsh" -l "$user" "$host" "truncate -s $huge $remote/huge && printf z | dd of=$remote/huge bs=1 seek=4294967296 conv=notrunc 2>/dev/null"
  digest=$("$rsh" -l "$user" "$host" "sha256sum < $remote/huge | cut -c1-64")
  t0=$(now); wine ./vmrcp.exe -q -l "$user" "$host:$remote/huge" "$(win "$work/down")"; t_down=$(($(now) - t0))
  local_digest=$(sha256sum <"$work/down/huge" | cut -c1-64)
  "$rsh" -l "$user" "$host" "rm -f $remote/huge"
  t0=$(now); wine ./vmrcp.exe -q -l "$user" "$(win "$work/down/huge")" "$host:$remote/"; t_up=$(($(now) - t0))
  remote_digest=$("$rsh" -l "$user" "$host" "sha256sum < $remote/huge | cut -c1-64")
  verdict=intact
  [[ $digest == "$local_digest" && $digest == "$remote_digest" ]] || verdict=DIFFERENT
  echo "rcp_bench: 4 GiB + 1 byte by vmrcp: down $(rate $huge $t_down) MB/s, up $(rate $huge $t_up) MB/s, $verdict"
fi
