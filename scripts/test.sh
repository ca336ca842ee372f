#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a full test run: installs the
# prerequisites, builds the DLLs and the tests, starts the real rexec/rlogin/rsh
# daemons on loopback for the interop tests, runs CTest and stops the daemons.
#   scripts/test.sh [extra ctest arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-prerequisites.sh

preset=mingw
[ "${CI:-}" = "true" ] && preset=ci
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

interop_env=""
if [ "$(id -u)" -eq 0 ]; then
  trap 'bash tests/interop/daemons.sh stop >/dev/null 2>&1 || true; WINEPREFIX="$root/build/wineprefix" wineserver -k >/dev/null 2>&1 || true' EXIT
  bash tests/interop/daemons.sh install
  interop_env=$(bash tests/interop/daemons.sh start)
  # The fan-out tests: 64 more addresses with rexec and rsh.
  bash tests/interop/daemons.sh hosts 64 >/dev/null
else
  echo "note: not root, the interop tests against the real daemons will be skipped" >&2
fi

if [ -n "$interop_env" ] && [ -f "$interop_env" ]; then
  set -a
  # shellcheck disable=SC1090
  . "$interop_env"
  set +a
fi
ctest --preset "$preset" "$@"
