#!/usr/bin/env bash
# Builds the library and runs the demo: the main job of the library, end to end, against the
# emulated token (libskf-emulated.so).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target skf_demo
./build/examples/skf_demo
