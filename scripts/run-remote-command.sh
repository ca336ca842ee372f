#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine (as root): build the library and
# vmrsh.exe, start the real rexec/rsh daemons on loopback with a throw-away
# test user, and run a remote command through the library under Wine, once
# by rexec (password) and once by rsh (trusted user from a reserved port);
# then the other everyday uses of vmrsh: input piped in, binary output, the
# remote exit status, an interactive login driven by piped keystrokes, and
# one command on eight hosts at once (the daemons also serve 127.0.1.1-8).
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
bash tests/interop/daemons.sh hosts 8 >/dev/null
set -a
# shellcheck disable=SC1090
. "$env_file"
set +a

cd build/bin
echo "== rexec (password) as $RSH_TEST_USER@$RSH_TEST_HOST: $command"
wine ./vmrsh.exe -l "$RSH_TEST_USER" -P RSH_TEST_PASSWORD "$RSH_TEST_HOST" "$command" </dev/null
echo "== rsh (trusted, reserved port) as $RSH_TEST_USER@$RSH_TEST_HOST: $command"
wine ./vmrsh.exe -l "$RSH_TEST_USER" "$RSH_TEST_HOST" "$command" </dev/null
vmrsh=(wine ./vmrsh.exe -l "$RSH_TEST_USER")
echo "== input piped in: printf 'a\\nb\\n' | vmrsh ... 'wc -l'"
printf 'a\nb\n' | "${vmrsh[@]}" "$RSH_TEST_HOST" 'wc -l'
echo "== binary output: vmrsh ... 'cat /bin/ls' > ls.bin"
"${vmrsh[@]}" "$RSH_TEST_HOST" 'cat /bin/ls' </dev/null >"$root/build/ls.bin"
cmp /bin/ls "$root/build/ls.bin" && echo "byte-exact copy of /bin/ls ($(stat -c %s /bin/ls) bytes)"
rm -f "$root/build/ls.bin"
echo "== exit status: vmrsh --status ... 'exit 7'"
status=0
"${vmrsh[@]}" --status "$RSH_TEST_HOST" 'exit 7' </dev/null || status=$?
echo "vmrsh exited with $status"
echo "== interactive login, keystrokes piped: echo hi; exit"
printf 'echo hi\nexit\n' | "${vmrsh[@]}" --login "$RSH_TEST_HOST" | tr -d '\r'
echo
echo "== fan-out: vmrsh -w 127.0.1.[1-8] 'echo up; id -un'"
"${vmrsh[@]}" -w '127.0.1.[1-8]' 'echo up; id -un' </dev/null
echo "== the same, identical outputs folded: vmrsh -w ... --group"
"${vmrsh[@]}" -w '127.0.1.[1-8]' --group 'echo up; id -un' </dev/null
