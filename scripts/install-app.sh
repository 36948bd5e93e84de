#!/usr/bin/env bash
# Builds Tavelin and installs it as a desktop app under a prefix (default ~/.local): the program,
# the camera extension, the bundle resources, the desktop entry and the icon.
# Usage: scripts/install-app.sh [PREFIX]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-$HOME/.local}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
cd "$root"
scripts/install-deps.sh
scripts/install-models.sh
build=${TAVELIN_BUILD_DIR:-build-install}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVELIN_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavelin tavelin-camera-extension tavelin_kernels tavelin_resources tavelin_models
cmake --install "$build" --prefix "$prefix"
# Menus pick up a new entry by themselves on most desktops; these refresh the caches where present.
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$prefix/share/applications" || true
fi
if command -v gtk-update-icon-cache >/dev/null && [ -f "$prefix/share/icons/hicolor/index.theme" ]; then
  gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" || true
fi
echo "tavelin: installed in $prefix (run $prefix/bin/tavelin, or Tavelin from the application menu)"
