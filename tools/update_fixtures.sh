#!/usr/bin/env bash
# Compiles the Lua programs of the fixture folders and stores, beside each
# program, its chunks with and without debug data and the text the tool
# makes of them:
#
#   NAME.lua  NAME.out  NAME.stripped.out  NAME.expected.lua  NAME.stripped.expected.lua
#
# A program is stored only when its round trip holds (tools/roundtrip.sh).
#
#   tools/update_fixtures.sh [-c LUAC] PROGRAM.lua...
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
luac=${LUAC:-}
if [ "${1:-}" = "-c" ]; then luac=$2; shift 2; fi
unchunk=${UNCHUNK:-$root/build/unchunk}
status=0
for program in "$@"; do
  case "$program" in *.expected.lua|*.out.lua) continue ;; esac  # a text the tool wrote
  if ! "$root/tools/roundtrip.sh" -c "$luac" "$program" >/dev/null; then
    echo "$program: round trip fails, not stored"
    status=1
    continue
  fi
  base=${program%.lua}
  # Compile from the program's folder so the chunk's source name is plain.
  dir=$(dirname "$program")
  name=$(basename "$base")
  (cd "$dir" && "$luac" -o "$name.out" "$name.lua" && "$luac" -s -o "$name.stripped.out" "$name.lua")
  for chunk in "$base.out" "$base.stripped.out"; do
    "$unchunk" "$chunk" >/dev/null
    mv "$chunk.lua" "${chunk%.out}.expected.lua"
  done
  echo "$program: stored"
done
exit $status
