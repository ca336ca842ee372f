#!/usr/bin/env bash
# Runs the real netkit rexecd/rlogind/rshd on 127.0.0.1 for interop tests.
#
#   daemons.sh install   install rsh-server and socat (apt, only when missing)
#   daemons.sh start     prepare the test account and start the listeners
#   daemons.sh stop      stop the listeners and every daemon they spawned
#   daemons.sh status    say what runs; exit 0 only when all of it listens
#   daemons.sh hosts N   also serve rexec and rsh on 127.0.1.1 .. 127.0.1.N
#                        (N up to 250; after start), as N hosts for fan-out
#   daemons.sh purge     stop, then delete the test account and its home
#
# No inetd is needed: socat accepts on each port and execs the daemon with the
# accepted socket as stdin/stdout ("nofork"), which is exactly what inetd
# would hand it. "stderr" matters: the daemons write their verdict byte and
# diagnostics to fd 2, so without it a refusal would never reach the client.
#
# Listeners (127.0.0.1 only, never a wildcard address):
#   512  in.rexecd
#   513  in.rlogind
#   514  in.rshd
#   2513 relay to 513 from a reserved source port. rlogind turns away any
#        client whose source port is not reserved, and our rlogin client
#        never binds one, so a successful login against the real daemon is
#        only possible through this relay. It forwards the byte stream only:
#        the urgent 0x80 rlogind sends after the verdict does not pass.
#
# The extra hosts (`hosts N`): the same daemons behind one socat per address
# and port. Each address is also put on lo as a /32 of its own, which makes
# it the source of connections to it: a client's connection to 127.0.1.7
# then comes from 127.0.1.7, and so does the daemon's connection back for
# standard error, as from a real host (without it the kernel picks
# 127.0.0.1 for both, and a client that checks where the back-connection
# comes from turns it away). in.rexecd turns away a client whose address has
# no name ("Where are you?"), so each address gets one in /etc/hosts
# (vmrsh-fanout-N, on lines marked "# vmrsh-interop"); the .rhosts trusts
# the addresses and the names.
# `start` and `stop` end all of it; the count goes into the env file as
# RSH_TEST_FANOUT_HOSTS.
#
# Environment:
#   VMRSH_INTEROP_DIR         state directory (default /tmp/vmrsh-interop)
#   VMRSH_INTEROP_USER        test account (default rshtest)
#   VMRSH_INTEROP_RELAY_PORT  rlogin relay port (default 2513)
#
# `start` writes $VMRSH_INTEROP_DIR/env (mode 0600) with RSH_TEST_HOST,
# RSH_TEST_USER, RSH_TEST_PASSWORD and the ports; the password is new on
# every start and is never printed. Only that file's path goes to stdout.
#
# `stop` keeps the account (a plain user with no way in once its password is
# locked, which stop does) so that start stays cheap; `purge` removes it.
set -euo pipefail

STATE_DIR=${VMRSH_INTEROP_DIR:-/tmp/vmrsh-interop}
TEST_USER=${VMRSH_INTEROP_USER:-rshtest}
BIND_ADDR=127.0.0.1
START_DEADLINE_S=10
STOP_DEADLINE_S=5

RELAY_PORT=${VMRSH_INTEROP_RELAY_PORT:-2513}
if ! [[ $RELAY_PORT =~ ^[0-9]+$ ]] || ((RELAY_PORT <= 514 || RELAY_PORT > 65535)); then
    echo "daemons.sh: VMRSH_INTEROP_RELAY_PORT must be a port above 514" >&2
    exit 2
fi

DAEMONS=(/usr/sbin/in.rexecd /usr/sbin/in.rlogind /usr/sbin/in.rshd)

# port|socat target address|label
# nofork hands the daemon the accepted socket as fds 0 and 1, as inetd
# would; stderr makes fd 2 the socket too. lowport binds a free source port
# in 640..1023 (with bind= it would silently fall back to an ephemeral one).
SERVICES=(
    "512|EXEC:/usr/sbin/in.rexecd,nofork,stderr|rexec"
    "513|EXEC:/usr/sbin/in.rlogind,nofork,stderr|rlogin"
    "514|EXEC:/usr/sbin/in.rshd,nofork,stderr|rsh"
    "$RELAY_PORT|TCP4:$BIND_ADDR:513,lowport|rlogin-relay"
)

log() { printf 'daemons.sh: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

need_root() {
    [[ $(id -u) -eq 0 ]] || die "must run as root (reserved ports, PAM, useradd)"
}

# ---------------------------------------------------------------- install

REQUIRED_PACKAGES=(rsh-server socat login passwd)

package_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

cmd_install() {
    need_root
    local missing=() p
    for p in "${REQUIRED_PACKAGES[@]}"; do
        package_installed "$p" || missing+=("$p")
    done
    if ((${#missing[@]} == 0)); then
        log "packages already installed: ${REQUIRED_PACKAGES[*]}"
        return 0
    fi
    log "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null
    # rsh-server depends on an inetd (openbsd-inetd); `start` copes with one
    # that happens to run. Recommends bring nothing the tests need.
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# ---------------------------------------------------------------- helpers

# True when something on this machine listens on 127.0.0.1:$1 or *:$1.
port_listening() {
    local hex
    hex=$(printf '%04X' "$1")
    # /proc/net/tcp: "sl local_address rem_address st ..."; 0A is LISTEN.
    awk -v p=":$hex" '$4 == "0A" && ($2 == "0100007F" p || $2 == "00000000" p) { f = 1 }
                      END { exit !f }' /proc/net/tcp
}

# Pid of the live socat listener for port $1 that we started, or nothing.
listener_pid() {
    local port=$1 f pid
    f=$STATE_DIR/listener-$port.pid
    [[ -r $f ]] || return 0
    pid=$(<"$f")
    [[ $pid =~ ^[0-9]+$ ]] || return 0
    # Guard against a recycled pid: it must still be our socat on that port.
    if [[ -r /proc/$pid/cmdline ]] &&
        tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q "socat .*TCP4-LISTEN:$port,"; then
        echo "$pid"
    fi
}

# All descendants of $1, children before grandchildren.
descendants() {
    local parent=$1 stat pid ppid rest kids=()
    for stat in /proc/[0-9]*/stat; do
        # comm may contain spaces; the fields after the last ')' are fixed.
        rest=$(sed 's/.*) //' "$stat" 2>/dev/null) || continue
        ppid=$(awk '{print $2}' <<<"$rest")
        if [[ $ppid == "$parent" ]]; then
            pid=${stat#/proc/}
            kids+=("${pid%/stat}")
        fi
    done
    for pid in "${kids[@]}"; do
        echo "$pid"
        descendants "$pid"
    done
}

alive() { kill -0 "$1" 2>/dev/null; }

close_inherited_fds() {
    local fd n
    for fd in "/proc/$BASHPID/fd/"*; do
        n=${fd##*/}
        ((n > 2)) || continue
        eval "exec $n>&-" 2>/dev/null || true
    done
}

kill_tree() {
    local root=$1 pids pid deadline
    pids=("$root")
    while read -r pid; do [[ -n $pid ]] && pids+=("$pid"); done < <(descendants "$root")
    kill -TERM "${pids[@]}" 2>/dev/null || true
    deadline=$((SECONDS + STOP_DEADLINE_S))
    for pid in "${pids[@]}"; do
        while alive "$pid" && ((SECONDS < deadline)); do sleep 0.1; done
        if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
    done
}

random_password() {
    # rexecd accepts at most 16 characters; 14 alphanumerics keep it clear
    # of that limit and of any quoting trouble in the env file.
    local pw=""
    while ((${#pw} < 14)); do
        pw+=$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9' || true)
    done
    printf '%s' "${pw:0:14}"
}

# Names the daemons may resolve 127.0.0.1 to, plus the address itself.
loopback_names() {
    {
        echo 127.0.0.1
        echo localhost
        getent hosts 127.0.0.1 | awk '{for (i = 2; i <= NF; i++) print $i}' || true
    } | awk '!seen[$0]++'
}

prepare_account() {
    local home
    if ! id -u "$TEST_USER" >/dev/null 2>&1; then
        useradd --create-home --shell /bin/sh --comment "vmrsh interop" "$TEST_USER"
    fi
    [[ $(getent passwd "$TEST_USER" | cut -d: -f7) == /bin/sh ]] ||
        usermod --shell /bin/sh "$TEST_USER"
    home=$(getent passwd "$TEST_USER" | cut -d: -f6)
    [[ -n $home ]] || die "no home directory for $TEST_USER"
    mkdir -p "$home"
    chown "$TEST_USER": "$home"
    # ruserok ignores .rhosts in a home that others may write to.
    chmod 0755 "$home"

    local pw
    pw=$(random_password)
    printf '%s:%s\n' "$TEST_USER" "$pw" | chpasswd
    usermod --unlock "$TEST_USER" >/dev/null 2>&1 || true

    # Trusted rsh/rlogin from loopback as the same user, and as the user
    # who runs the clients (root): the netkit client of the benchmark sends
    # it, and so does vmrsh run by hand, whose Windows login under Wine is
    # the Unix user. ruserok wants the file owned by the user (or root) and
    # writable by nobody else.
    local rhosts=$home/.rhosts tmp name client
    tmp=$(mktemp "$home/.rhosts.XXXXXX")
    while read -r name; do
        for client in "$TEST_USER" "$(id -un)"; do printf '%s %s\n' "$name" "$client"; done
    done < <(loopback_names) | sort -u >"$tmp"
    chown "$TEST_USER": "$tmp"
    chmod 0600 "$tmp"
    mv -f "$tmp" "$rhosts"

    # Keep the first login quiet and predictable: no motd, no "last login".
    touch "$home/.hushlogin"
    chown "$TEST_USER": "$home/.hushlogin"

    # /etc/nologin (pam_nologin, in the rexec and rlogin stacks) would turn
    # every non-root login away; it only appears while a system shuts down.
    [[ -e /etc/nologin || -e /run/nologin ]] &&
        log "warning: /etc/nologin or /run/nologin exists; rexec/rlogin will refuse"

    ENV_PASSWORD=$pw
}

write_env_file() {
    local tmp
    tmp=$(umask 077 && mktemp "$STATE_DIR/env.XXXXXX")
    {
        echo "RSH_TEST_HOST=$BIND_ADDR"
        echo "RSH_TEST_USER=$TEST_USER"
        echo "RSH_TEST_PASSWORD=$ENV_PASSWORD"
        echo "RSH_TEST_REXEC_PORT=512"
        echo "RSH_TEST_RLOGIN_PORT=513"
        echo "RSH_TEST_RSH_PORT=514"
        echo "RSH_TEST_RLOGIN_RELAY_PORT=$RELAY_PORT"
    } >"$tmp"
    chmod 0600 "$tmp"
    mv -f "$tmp" "$STATE_DIR/env"
}

# rsh-server depends on openbsd-inetd and registers shell/login/exec with it.
# Where an inetd does run (a machine whose init started it), it holds
# 512-514 on every address; switch those three entries off so our loopback
# listeners can bind. Nothing is done when no inetd runs.
release_ports_from_inetd() {
    local pid svc port busy=0 deadline
    for svc in "${SERVICES[@]}"; do
        port_listening "${svc%%|*}" && busy=1
    done
    ((busy)) || return 0
    [[ -r /run/inetd.pid ]] || return 0
    pid=$(<"/run/inetd.pid")
    [[ $pid =~ ^[0-9]+$ && $(cat "/proc/$pid/comm" 2>/dev/null) == *inetd ]] || return 0
    command -v update-inetd >/dev/null || return 0
    log "a running inetd serves the r-services; disabling shell, login, exec in it"
    update-inetd --disable shell,login,exec
    deadline=$((SECONDS + START_DEADLINE_S))
    for svc in "${SERVICES[@]}"; do
        port=${svc%%|*}
        while port_listening "$port" && ((SECONDS < deadline)); do sleep 0.1; done
    done
}

all_running() {
    local svc port
    for svc in "${SERVICES[@]}"; do
        port=${svc%%|*}
        [[ -n $(listener_pid "$port") ]] && port_listening "$port" || return 1
    done
}

# ---------------------------------------------------------------- commands

cmd_start() {
    need_root
    local svc port daemon target label pid
    for daemon in "${DAEMONS[@]}"; do
        [[ -x $daemon ]] || die "$daemon missing; run '$0 install' first"
    done
    command -v socat >/dev/null || die "socat missing; run '$0 install' first"

    if all_running && [[ -s $STATE_DIR/env ]]; then
        log "already running"
        echo "$STATE_DIR/env"
        return 0
    fi
    # A half-started or stale state is cleared before starting over.
    cmd_stop --quiet

    release_ports_from_inetd
    for svc in "${SERVICES[@]}"; do
        port=${svc%%|*}
        if port_listening "$port"; then
            die "port $port is already taken by another program; stop it first"
        fi
    done

    mkdir -p "$STATE_DIR"
    chmod 0700 "$STATE_DIR"
    prepare_account
    write_env_file

    for svc in "${SERVICES[@]}"; do
        IFS='|' read -r port target label <<<"$svc"
        # setsid: the listener must not die with the shell that started it.
        # Descriptors this shell inherited (a CI runner's pipes, say) would
        # otherwise pass on to every daemon and every remote shell, and keep
        # whoever reads them waiting for an EOF.
        (
            close_inherited_fds
            # backlog: socat's default of 5 drops connections when tens of
            # clients connect at once (the parallel-run tests do).
            exec setsid socat -lf "$STATE_DIR/socat-$label.log" \
                "TCP4-LISTEN:$port,bind=$BIND_ADDR,reuseaddr,fork,backlog=128" "$target"
        ) </dev/null >/dev/null 2>&1 &
        pid=$!
        echo "$pid" >"$STATE_DIR/listener-$port.pid"
    done

    local deadline=$((SECONDS + START_DEADLINE_S))
    for svc in "${SERVICES[@]}"; do
        IFS='|' read -r port target label <<<"$svc"
        until port_listening "$port"; do
            if [[ -z $(listener_pid "$port") ]]; then
                cmd_stop --quiet
                die "$label listener on port $port exited; see $STATE_DIR/socat-$label.log"
            fi
            if ((SECONDS >= deadline)); then
                cmd_stop --quiet
                die "$label listener on port $port not up within ${START_DEADLINE_S}s"
            fi
            sleep 0.1
        done
    done
    log "rexec :512, rlogin :513, rsh :514, rlogin relay :$RELAY_PORT" \
        "listening on $BIND_ADDR; test user $TEST_USER"
    echo "$STATE_DIR/env"
}

cmd_stop() {
    local quiet=0
    [[ ${1:-} == --quiet ]] && quiet=1
    need_root
    local svc port pid stopped=0
    [[ -d $STATE_DIR ]] && stop_fanout_hosts
    for svc in "${SERVICES[@]}"; do
        port=${svc%%|*}
        pid=$(listener_pid "$port")
        if [[ -n $pid ]]; then
            kill_tree "$pid"
            stopped=1
        fi
    done
    rm -rf "$STATE_DIR"
    # Without the env file nobody knows the password; lock it anyway so a
    # leftover account never accepts one.
    if id -u "$TEST_USER" >/dev/null 2>&1; then
        usermod --lock "$TEST_USER" >/dev/null 2>&1 || true
    fi
    if ((!quiet)); then
        if ((stopped)); then log "stopped"; else log "was not running"; fi
    fi
}

FANOUT_PREFIX=127.0.1
FANOUT_MAX=250

fanout_listener_pid() {
    local addr=$1 port=$2 f pid
    f=$STATE_DIR/fanout-$addr-$port.pid
    [[ -r $f ]] || return 0
    pid=$(<"$f")
    [[ $pid =~ ^[0-9]+$ ]] || return 0
    if [[ -r /proc/$pid/cmdline ]] &&
        tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q "socat .*TCP4-LISTEN:$port,bind=$addr,"; then
        echo "$pid"
    fi
}

stop_fanout_hosts() {
    local f pid addr
    for f in "$STATE_DIR"/fanout-*.pid; do
        [[ -e $f ]] || continue
        pid=$(<"$f")
        [[ $pid =~ ^[0-9]+$ ]] && alive "$pid" && kill_tree "$pid"
        rm -f "$f"
    done
    if grep -q '# vmrsh-interop$' /etc/hosts 2>/dev/null; then
        # In place: /etc/hosts may be a mount point.
        local kept
        kept=$(grep -v '# vmrsh-interop$' /etc/hosts)
        printf '%s\n' "$kept" >/etc/hosts
    fi
    if [[ -r $STATE_DIR/fanout-addresses ]]; then
        while read -r addr; do
            ip addr del "$addr/32" dev lo 2>/dev/null || true
        done <"$STATE_DIR/fanout-addresses"
        rm -f "$STATE_DIR/fanout-addresses"
    fi
}

# Trust the fan-out addresses as clients, as the .rhosts trusts 127.0.0.1.
trust_fanout_addresses() {
    local n=$1 home rhosts tmp i client
    home=$(getent passwd "$TEST_USER" | cut -d: -f6)
    rhosts=$home/.rhosts
    tmp=$(mktemp "$home/.rhosts.XXXXXX")
    {
        cat "$rhosts"
        for ((i = 1; i <= n; i++)); do
            for client in "$TEST_USER" "$(id -un)"; do
                printf '%s.%s %s\n' "$FANOUT_PREFIX" "$i" "$client"
                printf 'vmrsh-fanout-%s %s\n' "$i" "$client"
            done
        done
    } | sort -u >"$tmp"
    chown "$TEST_USER": "$tmp"
    chmod 0600 "$tmp"
    mv -f "$tmp" "$rhosts"
}

cmd_hosts() {
    need_root
    local n=${1:-} i addr svc port target label pid deadline
    [[ $n =~ ^[0-9]+$ ]] && ((n >= 1 && n <= FANOUT_MAX)) || die "hosts needs a count from 1 to $FANOUT_MAX"
    all_running && [[ -s $STATE_DIR/env ]] || die "not running; '$0 start' first"
    trust_fanout_addresses "$n"
    for ((i = 1; i <= n; i++)); do
        grep -q "^$FANOUT_PREFIX\.$i " /etc/hosts ||
            printf '%s.%s vmrsh-fanout-%s # vmrsh-interop\n' "$FANOUT_PREFIX" "$i" "$i" >>/etc/hosts
    done
    local present
    present=$(ip -o addr show dev lo)
    for ((i = 1; i <= n; i++)); do
        addr=$FANOUT_PREFIX.$i
        if [[ $present != *" $addr/32 "* ]]; then
            ip addr add "$addr/32" dev lo
            echo "$addr" >>"$STATE_DIR/fanout-addresses"
        fi
        for svc in "${SERVICES[@]:0:3}"; do
            IFS='|' read -r port target label <<<"$svc"
            [[ $label == rlogin ]] && continue
            [[ -n $(fanout_listener_pid "$addr" "$port") ]] && continue
            (
                close_inherited_fds
                exec setsid socat -lf "$STATE_DIR/socat-fanout.log" \
                    "TCP4-LISTEN:$port,bind=$addr,reuseaddr,fork,backlog=128" "$target"
            ) </dev/null >/dev/null 2>&1 &
            echo "$!" >"$STATE_DIR/fanout-$addr-$port.pid"
        done
    done
    deadline=$((SECONDS + START_DEADLINE_S))
    for ((i = 1; i <= n; i++)); do
        addr=$FANOUT_PREFIX.$i
        for port in 512 514; do
            until ss -Hltn "src $addr:$port" | grep -q LISTEN; do
                ((SECONDS < deadline)) || die "no listener on $addr:$port within ${START_DEADLINE_S}s"
                sleep 0.1
            done
        done
    done
    sed -i '/^RSH_TEST_FANOUT_HOSTS=/d' "$STATE_DIR/env"
    echo "RSH_TEST_FANOUT_HOSTS=$n" >>"$STATE_DIR/env"
    log "rexec :512 and rsh :514 also on $FANOUT_PREFIX.1 .. $FANOUT_PREFIX.$n"
    echo "$STATE_DIR/env"
}

cmd_status() {
    local svc port target label pid rc=0
    for svc in "${SERVICES[@]}"; do
        IFS='|' read -r port target label <<<"$svc"
        pid=$(listener_pid "$port")
        if [[ -n $pid ]] && port_listening "$port"; then
            echo "$label: listening on $BIND_ADDR:$port (socat pid $pid)"
        elif port_listening "$port"; then
            echo "$label: port $port taken by another program"
            rc=1
        else
            echo "$label: stopped"
            rc=1
        fi
    done
    [[ -s $STATE_DIR/env ]] && echo "env: $STATE_DIR/env"
    return "$rc"
}

cmd_purge() {
    cmd_stop
    if id -u "$TEST_USER" >/dev/null 2>&1; then
        userdel --remove "$TEST_USER" >/dev/null 2>&1 || userdel "$TEST_USER"
        log "removed user $TEST_USER"
    fi
}

case ${1:-} in
install) cmd_install ;;
start) cmd_start ;;
stop) cmd_stop ;;
status) cmd_status ;;
hosts) cmd_hosts "${2:-}" ;;
purge) cmd_purge ;;
*)
    echo "usage: $0 {install|start|stop|status|purge|hosts N}" >&2
    exit 2
    ;;
esac
