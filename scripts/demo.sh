#!/usr/bin/env bash
# Runs KORVELIN in local mode against the TNC emulator, in this terminal:
#   scripts/demo.sh [BUILD_DIR]        (default: ./build, already built)
# tncsim is started on a free local port and stopped again when KORVELIN ends.
# At the TNC's cmd: prompt, try C N0BBS, then L, R 3 and B.
set -euo pipefail

build=${1:-build}
korvelin=$build/korvelin
tncsim=$build/tools/tncsim/tncsim
for program in "$korvelin" "$tncsim"; do
    if [ ! -x "$program" ]; then
        echo "demo.sh: $program is missing; build first, e.g." >&2
        echo "  cmake -S . -B $build -G Ninja && cmake --build $build" >&2
        exit 1
    fi
done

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
