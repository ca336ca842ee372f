#!/bin/sh
# Creates the test prefix once and keeps one wineserver running for the test
# run. WINEPREFIX comes from the environment (cmake/WineTests.cmake).
set -e
: "${WINEPREFIX:?}"
case "$1" in
setup)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w
    fi
    # Programs named here see Windows XP as the system version, so the
    # library's operating-system floor can be tested.
    wine reg add 'HKCU\Software\Wine\AppDefaults\os_floor_tests.exe' /v Version /d winxp /f >/dev/null 2>&1
    wineserver -p 2>/dev/null || true  # already running is fine
    ;;
stop)
    wineserver -k || true
    ;;
*)
    echo "usage: $0 setup|stop" >&2
    exit 2
    ;;
esac
