#!/usr/bin/env bash
# Builds the library and runs the demo, the main job of the library end to end, twice against one
# emulated token (libskf-emulated.so) kept in a temporary state file: the first run starts from a
# fresh token, the second finds what the first made and verifies the signature it saved.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
work=$(mktemp -d /tmp/skf-demo-XXXXXX)
trap 'rm -rf "$work"' EXIT
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build build -j"$(nproc)" --target skf_demo; } >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "demo: the build failed" >&2
  exit 1
fi

export SKF_EMULATED_TOKEN_STATE="$work/token.state"
echo "== first run: a fresh token"
./build/examples/skf_demo
echo "== second run: the same token, from its saved state"
./build/examples/skf_demo | tee "$work/second.txt"
# The second run must have used what the first one saved, not made it again.
for expected in "application DEMO opened" "saved pair: saved and new signature verified"; do
  if ! grep -q "$expected" "$work/second.txt"; then
    echo "demo: the second run did not find the first run's token state ($expected)" >&2
    exit 1
  fi
done
