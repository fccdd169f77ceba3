#!/usr/bin/env bash
# Formats the C++ sources in place as .clang-format says: the files given, or every
# tracked .cpp and .h file. scripts/lint.sh checks the same.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages clang-format

if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
clang-format -i "${files[@]}"
