#!/usr/bin/env bash
# Builds the benchmarks in the Release configuration (build-release/, as scripts/test.sh
# does) and runs them all: bench_node (whole nodes in BBS mode beside socat, every
# pair of lines, KORVELIN's own texts, the 20- and 50-node scale run), bench_relay
# (the relay loop in-process, beside socat, and with its console served on a socket)
# and bench_radio (our AX.25 link layer beside Direwolf's over two software modems at
# 1200 bit/s, clean and lossy, and an idle link; BENCH_RADIO=off leaves it out, and
# BENCH_RADIO_OPTIONS are its options).
# Never part of the test suite. The machine comes first in the output, for
# bench/README.md; the whole output is also kept in build-release/bench/last-run.txt.
#
#   bench/run.sh [BENCH_NODE_OPTIONS...]     e.g. bench/run.sh --parts scale --nodes 50
# Takes about eight minutes on an idle machine with the defaults, and bench_radio 30 to
# 40 more (it runs in real time on the air).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake g++ ninja-build libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev socat ser2net strace
radio=${BENCH_RADIO:-on}
[ "$radio" = off ] || need_packages direwolf

dir=build-release
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "$jobs" --target bench_programs >/dev/null

run() {
    echo "date:     $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "commit:   $(git rev-parse --short HEAD 2>/dev/null || echo '?') ($(git log -1 --format=%s 2>/dev/null || true))"
    echo "machine:  $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
    echo "kernel:   $(uname -r); $(socat -V 2>/dev/null | grep -m1 'socat version' || echo 'socat ?'); $("$(command -v ser2net || echo /usr/sbin/ser2net)" -v 2>/dev/null || echo 'ser2net ?')"
    echo "load:     $(cut -d' ' -f1-3 /proc/loadavg) (1, 5 and 15 minutes) before the run"
    echo
    echo "== bench_node =="
    "$dir/bench/bench_node" "$@" || echo "bench_node failed (exit code $?)"
    echo
    echo "== bench_relay =="
    "$dir/bench/bench_relay" || echo "bench_relay failed (exit code $?)"
    echo
    if [ "$radio" != off ]; then
        echo "== bench_radio =="
        echo "direwolf: $(dpkg-query -W -f='${Version}' direwolf 2>/dev/null || echo '?')"
        # shellcheck disable=SC2086 # the options are words
        "$dir/bench/bench_radio" ${BENCH_RADIO_OPTIONS:-} || echo "bench_radio failed (exit code $?)"
        echo
    fi
    echo "load:     $(cut -d' ' -f1-3 /proc/loadavg) after the run"
}
run "$@" 2>&1 | tee "$dir/bench/last-run.txt"
