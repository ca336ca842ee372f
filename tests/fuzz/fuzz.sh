#!/usr/bin/env bash
# Builds the fuzz targets natively (Debian's clang with libFuzzer, address
# and undefined-behaviour sanitizers) and runs each one for a fixed time.
#   tests/fuzz/fuzz.sh [--seconds N] [--out DIR] [--jobs N] [target...]
# Each target starts from its seed corpus in tests/fuzz/corpus/<target>/
# (read only); what it finds goes to DIR/corpus/<target>/, crashes and hangs
# to DIR/findings/<target>/. A summary line per target gives its executions
# and findings; the exit status is non-zero when any target found something.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=20
out="$root/build/fuzz"
jobs=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

cxx=${FUZZ_CXX:-clang++-14}
if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found (scripts/install-prerequisites.sh installs clang-14 and libclang-rt-14-dev)" >&2
  exit 1
fi

src="$root/src"
# target: the library sources it fuzzes (besides its own file)
declare -A sources=(
  [host_name_syntax]="$src/rsh/dll/net/host_name_syntax.cpp"
  [host_name_normalize]="$src/rsh/dll/net/host_name_normalize.cpp $src/rsh/dll/net/host_name_syntax.cpp $src/rsh/dll/net/ipv4_parse.cpp"
  [ipv4_parse]="$src/rsh/dll/net/ipv4_parse.cpp"
  [verdict]="$src/rsh/dll/protocol/verdict.cpp"
  [request_redaction]="$src/vmtrc/request_redaction.cpp"
  [host_list]="$src/tools/vmrsh/host_list.cpp"
  [rlogin_control]="$src/rsh/dll/stream/rlogin_control.cpp"
  [copy_line]="$src/rsh/dll/copy/copy_line.cpp $src/rsh/dll/copy/copy_name.cpp"
)
if [ -f "$src/rsh/dll/stream/search_matcher.cpp" ] && [ -f "$here/search_matcher_fuzzer.cpp" ]; then
  sources[search_matcher]="$src/rsh/dll/stream/search_matcher.cpp"
fi
[ ${#targets[@]} -eq 0 ] && mapfile -t targets < <(printf '%s\n' "${!sources[@]}" | sort)

flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -Wall -Wextra -Wshadow -Wconversion -Werror
       -I"$src/rsh/dll" -I"$src/vmtrc" -I"$src/tools/vmrsh" -I"$here")
mkdir -p "$out/bin"
out=$(cd "$out" && pwd)
for t in "${targets[@]}"; do
  [ -n "${sources[$t]:-}" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  # shellcheck disable=SC2086
  "$cxx" "${flags[@]}" "$here/${t}_fuzzer.cpp" ${sources[$t]} -o "$out/bin/${t}_fuzzer"
done

# Several jobs write their output to fuzz-<n>.log in the working folder.
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
failed=0
cd "$out"
for t in "${targets[@]}"; do
  corpus="$out/corpus/$t" findings="$out/findings/$t" log="$out/$t.log"
  mkdir -p "$corpus" "$findings"
  set +e
  # -timeout: every input runs in well under a millisecond; ten seconds is a
  # hang even on a machine so loaded that a low-priority run stalls for a
  # second (which once reported a harmless input as a one-second "hang").
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$out/bin/${t}_fuzzer" "$corpus" "$here/corpus/$t" -max_total_time="$seconds" -timeout=10 \
      -max_len=1024 -print_final_stats=1 -artifact_prefix="$findings/" "${parallel[@]}" >"$log" 2>&1
  status=$?
  set -e
  [ "$jobs" -gt 1 ] && cat fuzz-*.log >>"$log" 2>/dev/null && rm -f fuzz-*.log
  runs=$( (grep -ho 'stat::number_of_executed_units: *[0-9]*' "$log" || true) | awk '{s+=$2} END {print s+0}')
  found=$(find "$findings" -type f | wc -l)
  units=$(find "$corpus" -type f | wc -l)
  echo "fuzz: $t: ${seconds}s, $runs executions, corpus $units, findings $found (exit $status)"
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    grep -m5 -E 'ERROR|property broken|runtime error|Test unit written' "$log" >&2 || true
  fi
done
exit $failed
