#!/usr/bin/env bash
# Rewrites the expected pictures under tests/fixtures/expected/ after a deliberate change of what
# a test renders: builds, runs the tests with TAVELIN_REGEN_EXPECTED=1 (only pictures that no
# longer match are written) and lists what changed. Look at every changed picture before
# committing it; never edit one by hand.
# Usage: scripts/regen-expected.sh [build folder] [ctest -R pattern]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
pattern=${2:-}
cd "$root"
[ -d "$build" ] || cmake -S . -B "$build" -G Ninja
cmake --build "$build" -j4
TAVELIN_REGEN_EXPECTED=1 ctest --test-dir "$build" -j4 --output-on-failure ${pattern:+-R "$pattern"}
git -C "$root" status --short -- tests/fixtures/expected
