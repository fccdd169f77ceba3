#!/usr/bin/env bash
# Builds KORVELIN and the TNC emulator, then runs KORVELIN in local mode against the
# emulator, in this terminal:
#   scripts/demo.sh [BUILD_DIR]        (default: ./build)
# Missing Debian packages are installed first. KORVELIN runs in a scratch directory
# of its own, with the example files (examples/) copied into it, so that what the
# session writes (tnc.log, the capture tncbuff.txt) stays out of the checkout and two
# demos at once never share a file. The directory is named when the demo ends and is
# left for a look; tncsim is started on a free local port and stopped again.
# At the TNC's cmd: prompt, try C N0BBS, then L, R 3 and B; CTRL-D and y to leave.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/tncsim.sh
need_packages cmake g++ ninja-build libgtest-dev libgmock-dev libncurses-dev

build=${1:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target korvelin tncsim
korvelin=$(realpath "$build/korvelin")
tncsim=$(realpath "$build/tools/tncsim/tncsim")

work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-demo.XXXXXX")
cp examples/HAMUSERS.DAT examples/DORINFO1.DEF examples/*.txt "$work/"
finish() {
    stop_tncsim
    tell_binaries "$korvelin" "$tncsim"
    echo "demo.sh: the session's files (tnc.log, a capture, tncsim.log) are in $work"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

# Its messages go to a file, not over KORVELIN's screen.
start_tncsim "$tncsim" "$work"
port=$tncsim_port

set +e
(cd "$work" && FOSSIL_COM1="rfc2217://127.0.0.1:$port" exec "$korvelin" LOCAL TNC=1 MYCALL=N0CALL)
status=$?
set -e
exit "$status"
