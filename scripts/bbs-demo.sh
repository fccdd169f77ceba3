#!/usr/bin/env bash
# BBS mode on one machine: this terminal is the sysop's local screen, and callers
# connect from another terminal with a plain Telnet client, one call after another,
# until the sysop ends the demo with Ctrl-C here. This script plays the BBS: for each
# call it writes the door file into a node directory, as BBS software does, and runs
# the door with the caller's Telnet connection on its standard input and output.
#   scripts/bbs-demo.sh [BUILD_DIR] [LISTEN_PORT]     (defaults: ./build, 2323)
# Then, in another terminal:   telnet 127.0.0.1 2323
# The caller is JOHN SMITH (the example DORINFO1.DEF), listed in the example
# HAMUSERS.DAT as W1ABC. Everything runs in a scratch directory (the example files,
# tnc.log, the door files, tncsim's output), which is named at the start and kept.
# KORVELIN_BINARY and TNCSIM_BINARY name binaries to use instead of building them.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/tncsim.sh
need_packages socat telnet

build=${1:-build}
listen=${2:-2323}
if [ -z "${KORVELIN_BINARY:-}" ] || [ -z "${TNCSIM_BINARY:-}" ]; then
    need_packages cmake g++ ninja-build libgtest-dev libgmock-dev libncurses-dev
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target korvelin tncsim
fi
korvelin=$(realpath "${KORVELIN_BINARY:-$build/korvelin}")
tncsim=$(realpath "${TNCSIM_BINARY:-$build/tools/tncsim/tncsim}")

work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-bbs.XXXXXX")
# The door's directory: the sysop's list of operators and the texts.
cp examples/HAMUSERS.DAT examples/*.txt "$work/"
mkdir "$work/node1"
finish() {
    stop_tncsim
    echo
    echo "bbs-demo.sh: the demo's files (tnc.log, node1/ with the door file, tncsim.log) are in $work"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

start_tncsim "$tncsim" "$work"

# What the BBS runs for each call: the door file written for this caller into the
# node's directory, and the door with the caller's own Telnet connection on its
# standard streams (?telnet: the door speaks Telnet to the client itself) and the
# sysop's screen on this terminal.
console=$(tty 2>/dev/null) || console=none
cat >"$work/door.sh" <<DOOR
#!/bin/sh
cp "$PWD/examples/DORINFO1.DEF" "$work/node1/DORINFO1.DEF"
cd "$work" || exit 1
FOSSIL_COM1='stdio?telnet' FOSSIL_COM2=rfc2217://127.0.0.1:$tncsim_port \\
FOSSIL_CONSOLE=$console exec "$korvelin" BBS=1 TNC=2 DOOR=node1
DOOR
chmod +x "$work/door.sh"

echo "bbs-demo.sh: working in $work"
echo "Waiting for callers on port $listen (Ctrl-C here ends the demo): in another terminal run"
echo "    telnet 127.0.0.1 $listen"
# One caller at a time, as there is one TNC.
socat "TCP-LISTEN:$listen,bind=127.0.0.1,reuseaddr,fork,max-children=1" "EXEC:$work/door.sh"
