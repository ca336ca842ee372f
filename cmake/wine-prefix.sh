#!/bin/sh
# Keeps one persistent wineserver for a test run, and creates the test prefix
# once. WINEPREFIX comes from the environment (cmake/WineTests.cmake).
#
# The persistent server must be the first Wine command of the run: any other
# Wine command starts a server with the default idle timeout, which exits a
# few seconds after its last program, and a program that starts while it
# shuts down dies with "wine client error:0: recvmsg: Connection reset by peer".
# `wineserver -p` only refuses when a server is already running, so it cannot
# turn such a server into a persistent one afterwards.
set -e
: "${WINEPREFIX:?}"
case "$1" in
setup)
    mkdir -p "$WINEPREFIX"
    # A server left behind by an interrupted run may be one with a timeout.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    wineserver -p >/dev/null 2>&1
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1 || true
        # Creating a prefix leaves two service managers running; with them
        # the RPC service never starts, and every later start of Wine's
        # desktop process (each first window after it went idle) waits 10 s
        # for it. A fresh server starts the services once.
        wineserver -k >/dev/null 2>&1 || true
        wineserver -w >/dev/null 2>&1 || true
        wineserver -p >/dev/null 2>&1
    fi
    # Programs named here see Windows XP as the system version, so the
    # library's operating-system floor can be tested.
    wine reg add 'HKCU\Software\Wine\AppDefaults\os_floor_tests.exe' /v Version /d winxp /f >/dev/null 2>&1
    ;;
stop)
    # Stopping the server also writes the prefix's registry to disk.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: $0 setup|stop" >&2
    exit 2
    ;;
esac
