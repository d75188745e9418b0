#!/usr/bin/env bash
# Builds the panel and the simulated cell, then starts the panel. The cell
# library and its default configuration and script are found beside the
# build's own layout, so the panel runs from any directory.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec ./build/default/bin/trovik "$@"
