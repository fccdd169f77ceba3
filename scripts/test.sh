#!/usr/bin/env bash
# Builds KORVELIN twice, a normal build and one under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in both. Installs what it needs
# (Debian packages) only when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake g++ ninja-build libgtest-dev libgmock-dev libncurses-dev tmux ser2net socat libbenchmark-dev

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

echo "== normal build =="
run_suite build
echo "== AddressSanitizer and UndefinedBehaviorSanitizer build =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-asan -DKORVELIN_SANITIZE=ON -DKORVELIN_BENCH=OFF
echo "all tests passed in both builds"
