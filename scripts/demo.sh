#!/usr/bin/env bash
# Builds KORVELIN and the TNC emulator, then runs KORVELIN in local mode against the
# emulator, in this terminal:
#   scripts/demo.sh [BUILD_DIR]        (default: ./build)
# Missing Debian packages are installed first. tncsim is started on a free local port
# and stopped again when KORVELIN ends.
# At the TNC's cmd: prompt, try C N0BBS, then L, R 3 and B; CTRL-D and y to leave.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake g++ ninja-build libgtest-dev libgmock-dev libncurses-dev

build=${1:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target korvelin tncsim
korvelin=$build/korvelin
tncsim=$build/tools/tncsim/tncsim

work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-demo.XXXXXX")
tncsim_pid=
stop_tncsim() {
    if [ -n "$tncsim_pid" ]; then
        kill "$tncsim_pid" 2>/dev/null || true
        wait "$tncsim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_tncsim EXIT
trap 'exit 130' INT TERM HUP

# Its messages go to a file, not over KORVELIN's screen.
"$tncsim" --port 0 --port-file "$work/port" </dev/null >"$work/tncsim.log" 2>&1 &
tncsim_pid=$!

for _ in $(seq 50); do
    [ -s "$work/port" ] && break
    if ! kill -0 "$tncsim_pid" 2>/dev/null; then
        echo "demo.sh: tncsim did not start:" >&2
        cat "$work/tncsim.log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ ! -s "$work/port" ]; then
    echo "demo.sh: tncsim did not say its port within 5 seconds" >&2
    exit 1
fi
port=$(cat "$work/port")

set +e
FOSSIL_COM1="rfc2217://127.0.0.1:$port" "$korvelin" LOCAL TNC=1 MYCALL=N0CALL
status=$?
set -e
exit "$status"
