#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail
packages=(cmake g++ make binutils libmbedtls-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev pkg-config)
# The constant-time check of the SM2 fast path runs under memcheck (its header marks secrets).
packages+=(valgrind)
# The fuzz build (scripts/fuzz.sh): clang and its runtime, which holds libFuzzer and the sanitizers.
packages+=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
