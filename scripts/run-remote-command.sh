#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine (as root): build the library and
# vmrsh.exe, start the real rexec/rsh daemons on loopback with a throw-away
# test user, and run a remote command through the library under Wine, once
# by rexec (password) and once by rsh (trusted user from a reserved port).
#   scripts/run-remote-command.sh ['command']
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command=${1:-'echo hello from $(hostname); uname -sr'}

if [ "$(id -u)" -ne 0 ]; then
  echo "run as root: the daemons need a local user and ports 512-514" >&2
  exit 1
fi
bash scripts/install-prerequisites.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target vmrsh VMTRCV11 >/dev/null

export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'bash tests/interop/daemons.sh stop >/dev/null 2>&1 || true; wineserver -k >/dev/null 2>&1 || true' EXIT
bash tests/interop/daemons.sh install
env_file=$(bash tests/interop/daemons.sh start)
set -a
# shellcheck disable=SC1090
. "$env_file"
set +a

cd build/bin
echo "== rexec (password) as $RSH_TEST_USER@$RSH_TEST_HOST: $command"
wine ./vmrsh.exe -l "$RSH_TEST_USER" -P RSH_TEST_PASSWORD "$RSH_TEST_HOST" "$command"
echo "== rsh (trusted, reserved port) as $RSH_TEST_USER@$RSH_TEST_HOST: $command"
wine ./vmrsh.exe -l "$RSH_TEST_USER" "$RSH_TEST_HOST" "$command"
