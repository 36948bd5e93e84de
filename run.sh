#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tavelin.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/install-models.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
if [ -x build/app/tavelin ]; then
  exec build/app/tavelin "$@"
fi
echo "tavelin: built the libraries, tests and benchmarks in build/; the studio window is not part of this build yet."
echo "tavelin: run ./test.sh for the tests; the benchmarks are:"
find build/bench -mindepth 2 -maxdepth 2 -type f -executable -printf '  %p\n' | sort
