#!/usr/bin/env python3
"""Records, byte for byte, how the local netkit r-daemons answer.

Talks to the daemons started by daemons.sh on 127.0.0.1 with plain sockets
and prints a timed transcript of every case. Run as root (rsh and rlogin
cases bind a reserved source port). Loopback only; every wait is bounded.

    python3 tests/interop/probe.py [--env /tmp/vmrsh-interop/env] [case ...]

The password from the env file is never printed: it is replaced by
"<password>" wherever it would appear.
"""
from __future__ import annotations

import argparse
import errno
import fcntl
import os
import select
import socket
import struct
import sys
import time

HOST = "127.0.0.1"
REXEC_PORT, RLOGIN_PORT, RSH_PORT = 512, 513, 514
SIOCATMARK = 0x8905  # linux/sockios.h

CONNECT_TIMEOUT_S = 5.0
IDLE_S = 1.5          # silence that ends a read phase
PHASE_LIMIT_S = 10.0  # hard cap on any read phase
LONG_WAIT_S = 5.0     # how long the incomplete-request cases wait (--long)


def load_env(path: str) -> dict[str, str]:
    env = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                k, v = line.split("=", 1)
                env[k] = v
    return env


class Transcript:
    """Timed events of one connection, relative to the moment it connected."""

    def __init__(self, title: str, secret: str):
        self.title = title
        self.secret = secret.encode() if secret else b""
        self.t0 = time.monotonic()
        self.events: list[tuple[float, str, str]] = []
        self.inline = bytearray()

    def _show(self, data: bytes) -> str:
        if self.secret:
            data = data.replace(self.secret, b"<password>")
        return repr(data)

    def note(self, kind: str, data: bytes | str = b"") -> None:
        t = time.monotonic() - self.t0
        text = data if isinstance(data, str) else self._show(data)
        self.events.append((t, kind, text))

    def dump(self) -> None:
        print(f"### {self.title}")
        for t, kind, text in self.events:
            print(f"  +{t:7.3f}s  {kind:<6} {text}")
        print(f"  inline stream: {self._show(bytes(self.inline))}")
        print()


def connect(port: int, reserved: bool, oob_inline: bool = False) -> socket.socket:
    """Connects from a port in 1023..513 when reserved, else an ephemeral one."""
    candidates = range(1023, 512, -1) if reserved else [0]
    last: OSError | None = None
    for local in candidates:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if oob_inline:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_OOBINLINE, 1)
        s.settimeout(CONNECT_TIMEOUT_S)
        try:
            s.bind((HOST, local))
            s.connect((HOST, port))
        except OSError as e:
            s.close()
            last = e
            # A port in use, or one whose last connection to this server
            # still sits in TIME_WAIT: try the next one.
            if e.errno in (errno.EADDRINUSE, errno.EADDRNOTAVAIL):
                continue
            raise
        s.setblocking(False)
        return s
    raise OSError(f"no reserved port free: {last}")


def send_items(s: socket.socket, tr: Transcript, items: list[bytes]) -> None:
    """One send per item, as the client library writes them."""
    for item in items:
        s.setblocking(True)
        s.settimeout(CONNECT_TIMEOUT_S)
        s.sendall(item)
        s.setblocking(False)
        tr.note("send", item)


def at_mark(s: socket.socket) -> bool:
    buf = fcntl.ioctl(s.fileno(), SIOCATMARK, struct.pack("i", 0))
    return struct.unpack("i", buf)[0] != 0


def collect(s: socket.socket, tr: Transcript, idle: float = IDLE_S,
            limit: float | None = None) -> bool:
    """Reads until the peer closes, `idle` seconds pass quietly, or `limit`.

    Urgent data is fetched with MSG_OOB as soon as select flags it, and the
    number of inline bytes already read at that moment is noted, so the
    transcript shows where in the stream the mark fell. Returns True when
    the peer closed.
    """
    if limit is None:
        limit = max(PHASE_LIMIT_S, idle)
    start = time.monotonic()
    last = start
    while True:
        now = time.monotonic()
        remaining = min(limit - (now - start), idle - (now - last))
        if remaining <= 0:
            tr.note("quiet", f"no data for {idle}s" if now - last >= idle
                    else f"phase limit {limit}s")
            return False
        r, _, x = select.select([s], [], [s], remaining)
        if x:
            try:
                b = s.recv(1, socket.MSG_OOB)
                tr.note("OOB", f"{b!r} after {len(tr.inline)} inline bytes")
            except OSError as e:
                # EINVAL once it is consumed or inline; EAGAIN before it lands.
                if e.errno not in (errno.EINVAL, errno.EAGAIN):
                    raise
            last = time.monotonic()
        if r:
            try:
                mark = at_mark(s)
                data = s.recv(4096)
            except ConnectionResetError:
                tr.note("RST", "connection reset by peer")
                return True
            except BlockingIOError:
                continue
            if not data:
                tr.note("EOF", "peer closed")
                return True
            tr.inline += data
            tr.note("recv", data)
            if mark:
                tr.note("mark", "the read above started at the urgent mark")
            last = time.monotonic()


def run_simple(title: str, port: int, reserved: bool, items: list[bytes],
               secret: str, idle: float = IDLE_S,
               half_close: bool = False) -> Transcript:
    tr = Transcript(title, secret)
    s = connect(port, reserved)
    try:
        tr.note("conn", f"local port {s.getsockname()[1]} -> {port}")
        send_items(s, tr, items)
        if half_close:
            s.shutdown(socket.SHUT_WR)
            tr.note("shut", "client half-closed (SHUT_WR)")
        collect(s, tr, idle=idle)
    finally:
        s.close()
    return tr


def z(text: str) -> bytes:
    return text.encode() + b"\0"


# ------------------------------------------------------------------ cases

def case_rexec_ok(env):
    return run_simple("1. rexec, right password", REXEC_PORT, False,
                      [b"\0", z(env["user"]), z(env["password"]),
                       z("echo hello; echo err 1>&2")], env["password"])


def case_rexec_badpw(env):
    return run_simple("2. rexec, wrong password", REXEC_PORT, False,
                      [b"\0", z(env["user"]), z("wrong-password"),
                       z("echo hello")], env["password"], idle=8.0)


def case_rexec_nouser(env):
    return run_simple("3. rexec, unknown user", REXEC_PORT, False,
                      [b"\0", z("nosuchuser42"), z("whatever"),
                       z("echo hello")], env["password"], idle=8.0)


def case_rsh_reserved(env):
    return run_simple("4. rsh, reserved source port", RSH_PORT, True,
                      [b"\0", z(env["user"]), z(env["user"]), z("echo hi")],
                      env["password"])


def case_rsh_stderr(env):
    return run_simple("4b. rsh, reserved port, output on stderr too",
                      RSH_PORT, True,
                      [b"\0", z(env["user"]), z(env["user"]),
                       z("echo hi; echo err 1>&2")], env["password"])


def case_rsh_ordinary(env):
    return run_simple("5. rsh, ordinary source port", RSH_PORT, False,
                      [b"\0", z(env["user"]), z(env["user"]), z("echo hi")],
                      env["password"], idle=5.0)


def case_rsh_ordinary_silent(env):
    return run_simple("5b. rsh, ordinary source port, client sends nothing",
                      RSH_PORT, False, [], env["password"], idle=5.0)


def rlogin_session(env, title: str, reserved: bool, oob_inline: bool,
                   eol: bytes, terminal: str = "vt100/9600",
                   port: int = RLOGIN_PORT) -> Transcript:
    tr = Transcript(title, env["password"])
    s = connect(port, reserved, oob_inline=oob_inline)
    try:
        tr.note("conn", f"local port {s.getsockname()[1]} -> {port}"
                        f"{' (SO_OOBINLINE)' if oob_inline else ''}")
        send_items(s, tr, [b"\0", z(env["user"]), z(env["user"]),
                           z(terminal)])
        if collect(s, tr, idle=2.0):
            return tr
        send_items(s, tr, [b"echo abc" + eol])
        if collect(s, tr):
            return tr
        send_items(s, tr, [b"exit" + eol])
        collect(s, tr, idle=5.0)
    finally:
        s.close()
    return tr


def case_rlogin_reserved(env):
    return rlogin_session(env, "6. rlogin, reserved source port, CR",
                          True, False, b"\r")


def case_rlogin_reserved_inline(env):
    return rlogin_session(env, "6b. rlogin, reserved port, SO_OOBINLINE, LF",
                          True, True, b"\n")


def case_rlogin_unknown_terminal(env):
    return rlogin_session(env, "6c. rlogin, reserved port, \"unknown/9600\"",
                          True, False, b"\r", terminal="unknown/9600")


def case_rlogin_relay(env):
    return rlogin_session(env, "15. rlogin through the reserved-port relay,"
                          " ordinary source port, \"unknown/9600\"",
                          False, False, b"\r", terminal="unknown/9600",
                          port=env["relay_port"])


def case_rlogin_ordinary(env):
    return run_simple("7. rlogin, ordinary source port", RLOGIN_PORT, False,
                      [b"\0", z(env["user"]), z(env["user"]),
                       z("vt100/9600")], env["password"], idle=5.0)


def case_rsh_three_items(env):
    return run_simple("8. rsh, three items only (no command)", RSH_PORT, True,
                      [b"\0", z(env["user"]), z(env["user"])],
                      env["password"], idle=LONG_WAIT_S)


def case_rexec_three_items(env):
    return run_simple("8c. rexec, three items only (no command)", REXEC_PORT,
                      False, [b"\0", z(env["user"]), z(env["password"])],
                      env["password"], idle=LONG_WAIT_S)


def case_rlogin_ordinary_late_read(env):
    """The refusal is followed by a reset: is the text still readable later?"""
    tr = Transcript("7b. rlogin, ordinary port, first read 1 s late",
                    env["password"])
    s = connect(RLOGIN_PORT, False)
    try:
        tr.note("conn", f"local port {s.getsockname()[1]} -> {RLOGIN_PORT}")
        send_items(s, tr, [b"\0", z(env["user"]), z(env["user"]),
                           z("vt100/9600")])
        time.sleep(1.0)
        tr.note("sleep", "1 s without reading")
        collect(s, tr)
    finally:
        s.close()
    return tr


def case_rsh_long_locuser(env):
    return run_simple("11b. rsh, 17-character client user name", RSH_PORT,
                      True, [b"\0", z("u" * 17), z(env["user"]),
                             z("echo hi")], env["password"], idle=5.0)


def case_rsh_three_items_shut(env):
    return run_simple("8b. rsh, three items then half-close", RSH_PORT, True,
                      [b"\0", z(env["user"]), z(env["user"])],
                      env["password"], idle=5.0, half_close=True)


def case_rexec_secondary(env):
    """A non-empty secondary port: where stderr goes when one is asked for."""
    tr = Transcript("9. rexec with a secondary (stderr) port", env["password"])
    lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lst.bind((HOST, 0))
    lst.listen(1)
    port2 = lst.getsockname()[1]
    s = connect(REXEC_PORT, False)
    try:
        tr.note("conn", f"local port {s.getsockname()[1]} -> {REXEC_PORT},"
                        f" stderr listener on {port2}")
        send_items(s, tr, [z(str(port2))])
        r, _, _ = select.select([lst], [], [], 5.0)
        if not r:
            tr.note("quiet", "server never connected back")
            return tr
        c, addr = lst.accept()
        c.setblocking(False)
        tr.note("accept", f"secondary connection from {addr[0]}:{addr[1]}")
        send_items(s, tr, [z(env["user"]), z(env["password"]),
                           z("echo hello; echo err 1>&2")])
        collect(s, tr)
        err = Transcript("9. (secondary connection)", env["password"])
        collect(c, err, idle=0.5)
        tr.note("stderr", bytes(err.inline))
        c.close()
    finally:
        s.close()
        lst.close()
    return tr


def case_rexec_long_user(env):
    return run_simple("10. rexec, 17-character user name", REXEC_PORT, False,
                      [b"\0", z("u" * 17), z("x"), z("echo hi")],
                      env["password"], idle=8.0)


def case_rsh_long_user(env):
    return run_simple("11. rsh, 17-character remote user name", RSH_PORT, True,
                      [b"\0", z(env["user"]), z("u" * 17), z("echo hi")],
                      env["password"], idle=5.0)


def case_rsh_untrusted(env):
    return run_simple("12. rsh, reserved port, user not in .rhosts (root)",
                      RSH_PORT, True, [b"\0", z("root"), z("root"), z("id")],
                      env["password"], idle=5.0)


def case_rsh_unknown_user(env):
    return run_simple("12b. rsh, reserved port, unknown user", RSH_PORT, True,
                      [b"\0", z("nosuchuser42"), z("nosuchuser42"),
                       z("echo hi")], env["password"], idle=5.0)


def case_rexec_long_password(env):
    return run_simple("13. rexec, 17-character password", REXEC_PORT, False,
                      [b"\0", z(env["user"]), z("p" * 17), z("echo hi")],
                      env["password"], idle=8.0)


def case_rexec_close_early(env):
    """What the server does when the client closes right after connecting."""
    return run_simple("14. rexec, client half-closes after the user name",
                      REXEC_PORT, False, [b"\0", z(env["user"])],
                      env["password"], idle=5.0, half_close=True)


CASES = {
    "1": case_rexec_ok, "2": case_rexec_badpw, "3": case_rexec_nouser,
    "4": case_rsh_reserved, "4b": case_rsh_stderr, "5": case_rsh_ordinary,
    "5b": case_rsh_ordinary_silent,
    "6": case_rlogin_reserved, "6b": case_rlogin_reserved_inline,
    "6c": case_rlogin_unknown_terminal,
    "7": case_rlogin_ordinary, "7b": case_rlogin_ordinary_late_read,
    "8": case_rsh_three_items, "8b": case_rsh_three_items_shut,
    "8c": case_rexec_three_items,
    "9": case_rexec_secondary,
    "10": case_rexec_long_user, "11": case_rsh_long_user,
    "11b": case_rsh_long_locuser,
    "12": case_rsh_untrusted, "12b": case_rsh_unknown_user,
    "13": case_rexec_long_password, "14": case_rexec_close_early,
    "15": case_rlogin_relay,
}


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--env", default=os.path.join(
        os.environ.get("VMRSH_INTEROP_DIR", "/tmp/vmrsh-interop"), "env"))
    ap.add_argument("--long", action="store_true",
                    help="wait 75 s in the incomplete-request cases")
    ap.add_argument("cases", nargs="*", help=f"any of {' '.join(CASES)}")
    args = ap.parse_args()
    if args.long:
        global LONG_WAIT_S, PHASE_LIMIT_S
        LONG_WAIT_S = 75.0
        PHASE_LIMIT_S = 80.0
    if os.geteuid() != 0:
        print("probe.py: run as root (reserved source ports)", file=sys.stderr)
        return 2
    raw = load_env(args.env)
    env = {"user": raw["RSH_TEST_USER"], "password": raw["RSH_TEST_PASSWORD"],
           "relay_port": int(raw.get("RSH_TEST_RLOGIN_RELAY_PORT", "2513"))}
    if raw.get("RSH_TEST_HOST", HOST) != HOST:
        print("probe.py: loopback only", file=sys.stderr)
        return 2
    for name in args.cases or list(CASES):
        CASES[name](env).dump()
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
