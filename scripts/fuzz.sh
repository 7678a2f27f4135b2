#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) in build-fuzz/ and runs every one.
#   bash scripts/fuzz.sh [seconds]   - each target for that many seconds (default 60), 4 at a time
#   bash scripts/fuzz.sh --runs N    - each target for N executions (what CI does)
# Each target starts from its checked-in seeds (fuzz/corpus/<target>/, never changed by a run) and
# keeps what it finds in build-fuzz/corpus/<target>/. A crash or a failed check leaves the input
# in build-fuzz/artifacts/ and makes the script fail; the last coverage line of every target is
# printed.
set -euo pipefail
cd "$(dirname "$0")/.."

limit=(-max_total_time="${1:-60}")
if [ "${1:-}" = "--runs" ]; then
  limit=(-runs="${2:?--runs needs a number}")
fi
parallel=${SKF_FUZZ_PARALLEL:-4}

bash scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKF_FUZZ=ON \
  -DSKF_BUILD_TESTS=OFF -DSKF_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target skf_fuzzers -j"${SKF_JOBS:-8}"

mkdir -p build-fuzz/artifacts build-fuzz/logs
targets=()
for source in fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  [ -x "build-fuzz/fuzz/$name" ] && targets+=("$name")
done

run_one() {
  local name=$1
  shift
  mkdir -p "build-fuzz/corpus/$name"
  "build-fuzz/fuzz/$name" "$@" -rss_limit_mb=2048 -timeout=25 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$name-" "build-fuzz/corpus/$name" "fuzz/corpus/$name" \
    >"build-fuzz/logs/$name.log" 2>&1
}

failed=()
pids=()
names=()
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 0.2; done
  run_one "$name" "${limit[@]}" &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then failed+=("${names[$i]}"); fi
done

for name in "${targets[@]}"; do
  line=$(grep -E '^#[0-9]+' "build-fuzz/logs/$name.log" | tail -1 || true)
  printf '%-24s %s\n' "$name" "$line"
done
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "--- $name failed (build-fuzz/logs/$name.log):"
    grep -E 'ERROR|SUMMARY|check failed|Test unit written' "build-fuzz/logs/$name.log" | head -20 || true
  done
  exit 1
fi
