#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds clients against the installed files only:
# the demo through pkg-config (run against the emulated token), a client of libskf.so through
# pkg-config (linked), and one through the CMake package. A broken install fails here.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
prefix=$(mktemp -d /tmp/skf-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name skf.pc -printf '%h\n' | head -n 1 | xargs dirname)
export PKG_CONFIG_PATH="$libdir/pkgconfig"
test -f "$prefix/include/skf.h"
test -x "$prefix/sbin/skf-device-service"
ls "$prefix"/lib/systemd/system/*.service >/dev/null
readelf -d "$libdir/libskf.so" | grep -q 'SONAME.*libskf\.so\.[0-9]'

# The demo, built against the installed emulated library through pkg-config, and run.
cc -Wall -Wextra -o "$prefix/demo" examples/demo.c $(pkg-config --cflags --libs skf-emulated) \
   -Wl,-rpath,"$libdir"
"$prefix/demo" >/dev/null
# The shipped library through pkg-config: the demo links against it too.
cc -Wall -Wextra -o "$prefix/demo-skf" examples/demo.c $(pkg-config --cflags --libs skf) -Wl,-rpath,"$libdir"

# The CMake package.
mkdir -p "$prefix/cmake-client"
cat > "$prefix/cmake-client/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(skf_client C)
find_package(Skf 1 REQUIRED)
add_executable(demo_emulated demo.c)
target_link_libraries(demo_emulated PRIVATE Skf::skf-emulated)
add_executable(demo_skf demo.c)
target_link_libraries(demo_skf PRIVATE Skf::skf)
CMAKE
cp examples/demo.c "$prefix/cmake-client/"
cmake -S "$prefix/cmake-client" -B "$prefix/cmake-client/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/cmake-client/build" >/dev/null
"$prefix/cmake-client/build/demo_emulated" >/dev/null
echo "install check: ok ($prefix)"
