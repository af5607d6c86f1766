#!/usr/bin/env bash
# Cross-builds the Windows x64 VST3 ("Ombrix 262.vst3", the same bundle layout and
# resources as on Linux) and ombrix-host.exe (and the test programs) with Debian's MinGW-w64,
# in build-windows/ (OMBRIX_WINDOWS_BUILD_DIR):
#   1. the skins from the native generator (in build/, OMBRIX_BUILD_DIR): drawn here, the
#      sprites do not depend on Windows' text rendering;
#   2. libpng, libjpeg-turbo and libebur128 (the loudness readouts) from Debian's source
#      packages, cross-built as static libraries, zlib from libz-mingw-w64-dev. They depend
#      only on their source versions, the toolchain file and this script, and are kept by
#      those in a cache outside the build folder (OMBRIX_WINDOWS_DEPS_CACHE, default
#      ~/.cache/ombrix-262/windows-deps), so a new clone or build folder finds them built;
#   3. the project with tools/windows/mingw-w64-x86_64.cmake.
# OMBRIX_WINDOWS_TESTS=ON builds the test programs too.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tools/install-windows-deps.sh
export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
jobs=${OMBRIX_JOBS:-$(nproc)}
native_dir=${OMBRIX_BUILD_DIR:-build}
build_dir=${OMBRIX_WINDOWS_BUILD_DIR:-build-windows}
toolchain="$root/tools/windows/mingw-w64-x86_64.cmake"

# 1. The skins, from the native build (configured here if it is not yet).
if [ ! -f "$native_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$native_dir" -DCMAKE_BUILD_TYPE=Release -DOMBRIX_BUILD_TESTS=OFF -DOMBRIX_BUILD_BENCH=OFF
fi
cmake --build "$native_dir" -j"$jobs" --target ombrix-skins
native_skins=$(cd "$native_dir" && pwd)/generated/skins

# 2. The image libraries.
cache=${OMBRIX_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrix-262/windows-deps}
source_versions() { apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -Vr; }
versions="$(source_versions libpng1.6 | tr '\n' ' ')
$(source_versions libjpeg-turbo | tr '\n' ' ')
$(source_versions libebur128 | tr '\n' ' ')
$(cat "$toolchain" "$0" | sha256sum | cut -c1-16)"
prefix="$cache/$(sha256sum <<< "$versions" | cut -c1-16)"
if [ ! -f "$prefix/versions" ]; then
    # Built aside and moved into place whole, so a build beside this one (another clone)
    # never takes a half-built prefix; the one that moves first wins.
    mkdir -p "$cache"
    deps=$(mktemp -d "$prefix.building.XXXXXX")
    trap 'rm -rf "$deps"' EXIT
    # The newest version a mirror serves whole (a mirror may list a version whose files it
    # does not hold yet).
    fetch_source() {
        local package=$1 version
        for version in $(source_versions "$package"); do
            (cd "$deps/src" && apt-get source -qq "$package=$version" >/dev/null 2>&1) && return 0
        done
        # Or one that holds a version's upstream source but not Debian's changes to it: the
        # upstream source then builds as it is.
        local orig
        orig=$(find "$deps/src" -maxdepth 1 -name "${package}_*.orig.tar.*" | sort -V | tail -1)
        if [ -n "$orig" ]; then
            mkdir -p "$deps/src/$package-upstream"
            tar -xf "$orig" -C "$deps/src/$package-upstream" --strip-components=1 && return 0
        fi
        echo "cannot fetch the source of $package" >&2
        return 1
    }
    mkdir -p "$deps/src"
    fetch_source libpng1.6
    fetch_source libjpeg-turbo
    fetch_source libebur128
    png_src=$(find "$deps/src" -maxdepth 1 -type d -name 'libpng1.6-*' | head -1)
    jpeg_src=$(find "$deps/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -1)
    ebur128_src=$(find "$deps/src" -maxdepth 1 -type d -name 'libebur128-*' | head -1)
    built="$deps/prefix"
    common=(-G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_INSTALL_PREFIX="$built" -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$png_src" -B "$deps/build/png" "${common[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
          -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON >/dev/null
    cmake --build "$deps/build/png" -j"$jobs" --target install >/dev/null
    cmake -S "$jpeg_src" -B "$deps/build/jpeg" "${common[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
          -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF >/dev/null
    cmake --build "$deps/build/jpeg" -j"$jobs" --target install >/dev/null
    cmake -S "$ebur128_src" -B "$deps/build/ebur128" "${common[@]}" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON >/dev/null
    cmake --build "$deps/build/ebur128" -j"$jobs" --target install >/dev/null
    # The framework reads the library's internals (JPEG_INTERNALS) and keeps it in a
    # namespace of its own, where it needs the library's "boolean" even though the
    # Windows headers, read first, declared theirs.
    cp "$jpeg_src/jpegint.h" "$built/include/"
    sed -i 's/^#ifndef __RPCNDR_H__.*/#if 1  \/* always: the framework keeps this header in a namespace *\//' \
        "$built/include/jconfig.h"
    grep -q '^#if 1  /\* always' "$built/include/jconfig.h"
    echo "$versions" > "$built/versions"
    mv -T "$built" "$prefix" 2>/dev/null || [ -f "$prefix/versions" ]
    rm -rf "$deps"
    trap - EXIT
fi

# 3. The project.
# The libraries are looked up again on each configure, so that a new prefix (a new source
# version) never leaves the old one's libraries linked.
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -U 'OMBRIX_*_LIBRARY' -U 'OMBRIX_*_INCLUDE_DIR' -DOMBRIX_WINDOWS_PREFIX="$prefix" -DOMBRIX_NATIVE_SKINS="$native_skins" \
      -DOMBRIX_BUILD_TESTS="${OMBRIX_WINDOWS_TESTS:-OFF}" -DOMBRIX_BUILD_BENCH=OFF
cmake --build "$build_dir" -j"$jobs"
echo "bundle: $build_dir/Ombrix262_artefacts/Release/VST3/Ombrix 262.vst3"
