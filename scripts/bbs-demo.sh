#!/usr/bin/env bash
# BBS mode on one machine: this terminal is the sysop's local screen, and a caller
# connects from another terminal with a plain TCP client, as a BBS hands a caller to
# a door on standard input and output.
#   scripts/bbs-demo.sh [BUILD_DIR] [LISTEN_PORT]     (defaults: ./build, 2323)
# Then, in another terminal:   socat -,raw,echo=0 TCP:127.0.0.1:2323
# The caller is "JOHN SMITH" (DORINFO1.DEF), listed in HAMUSERS.DAT as W1ABC.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake g++ ninja-build libgtest-dev libgmock-dev libncurses-dev socat

build=${1:-build}
listen=${2:-2323}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target korvelin tncsim
korvelin=$(realpath "$build/korvelin")
tncsim=$(realpath "$build/tools/tncsim/tncsim")

work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-bbs.XXXXXX")
tncsim_pid=
cleanup() {
    [ -n "$tncsim_pid" ] && kill "$tncsim_pid" 2>/dev/null && wait "$tncsim_pid" 2>/dev/null
    echo "The door's files (tnc.log, ...) were in $work; removing them."
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# What the BBS leaves for the door, and the sysop's list of operators.
printf '1\n2\n3\n4\n5\n6\nJOHN\nSMITH\n' >"$work/DORINFO1.DEF"
printf 'N0CALL\nJohn Smith\nW1ABC\nLAST ONE\n' >"$work/HAMUSERS.DAT"
printf 'This door lets licensed amateurs work the station TNC.\n' >"$work/tnc-help.txt"

"$tncsim" --port 0 --port-file "$work/port" </dev/null >"$work/tncsim.out" 2>&1 &
tncsim_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "bbs-demo.sh: tncsim did not start" >&2; cat "$work/tncsim.out" >&2; exit 1; }

# The door command a BBS would run: the caller on standard input and output, the
# sysop's screen on this terminal.
cat >"$work/door.sh" <<DOOR
#!/bin/sh
cd "$work" || exit 1
FOSSIL_COM1=stdio FOSSIL_COM2=rfc2217://127.0.0.1:$(cat "$work/port") \\
FOSSIL_CONSOLE=$(tty) exec "$korvelin" BBS=1 TNC=2
DOOR
chmod +x "$work/door.sh"

echo "Waiting for a caller on port $listen: in another terminal run"
echo "    socat -,raw,echo=0 TCP:127.0.0.1:$listen"
socat "TCP-LISTEN:$listen,bind=127.0.0.1,reuseaddr" "EXEC:$work/door.sh,pty,raw,echo=0"
