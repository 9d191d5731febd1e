#!/usr/bin/env bash
# Round trip of Lua programs through the tool: each program is compiled,
# decompiled, compiled again and compared with the first chunk, once with
# debug data and once without (both sides stripped).
#
#   tools/roundtrip.sh [-c LUAC] PROGRAM.lua...
#
# LUAC (or the environment variable LUAC) is a Lua 4.0 compiler for 32-bit
# chunks with 4-byte float numbers; the project does not ship one. The
# tool and compare_chunks are taken from build/ unless UNCHUNK and
# COMPARE_CHUNKS say otherwise.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
luac=${LUAC:-}
if [ "${1:-}" = "-c" ]; then luac=$2; shift 2; fi
unchunk=${UNCHUNK:-$root/build/unchunk}
compare=${COMPARE_CHUNKS:-$root/build/compare_chunks}
if [ -z "$luac" ] || [ ! -x "$luac" ]; then
  echo "no Lua 4.0 compiler: pass -c LUAC or set LUAC" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

same=0 differ=0 uncompilable=0 stopped=0
for program in "$@"; do
  case "$program" in *.expected.lua|*.out.lua) continue ;; esac  # a text the tool wrote
  for mode in debug stripped; do
    flag=""
    [ $mode = stripped ] && flag="-s"
    name=$(basename "$program" .lua)
    first="$work/$name.$mode.out"
    if ! "$luac" $flag -o "$first" "$program" 2>"$work/err"; then
      echo "$program: does not compile: $(cat "$work/err")"
      uncompilable=$((uncompilable + 1))
      continue
    fi
    if ! "$unchunk" "$first" >"$work/log" 2>&1; then
      echo "$program ($mode): stopped: $(tail -n 1 "$work/log")"
      stopped=$((stopped + 1))
      continue
    fi
    if grep -q '^DEBUG: No action' "$work/log"; then
      echo "$program ($mode): stopped: $(grep -m1 '^DEBUG' "$work/log")"
      stopped=$((stopped + 1))
      continue
    fi
    second="$work/$name.$mode.again.out"
    if ! "$luac" $flag -o "$second" "$first.lua" 2>"$work/err"; then
      echo "$program ($mode): decompiled text does not compile: $(cat "$work/err")"
      uncompilable=$((uncompilable + 1))
      continue
    fi
    if report=$("$compare" "$first" "$second"); then
      same=$((same + 1))
    else
      echo "$program ($mode): differs: $report"
      differ=$((differ + 1))
    fi
  done
done
echo "same: $same, differ: $differ, texts that do not compile: $uncompilable, stopped: $stopped"
[ $differ -eq 0 ] && [ $uncompilable -eq 0 ] && [ $stopped -eq 0 ]
