#!/usr/bin/env bash
# Installs what the Windows cross-build and its tests under Wine need, on top of
# tools/install-deps.sh: the MinGW-w64 compilers with POSIX threads (the framework
# needs std::thread), zlib for MinGW, Wine, and the source of Debian's libpng and
# libjpeg-turbo (tools/build-windows.sh cross-builds them, as the framework as
# Debian ships it brings no image libraries of its own). The sources come through a
# deb-src entry mirroring the machine's own Debian entries, added only here.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
          wine wine64 dpkg-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

source_list=/etc/apt/sources.list.d/ombrix-deb-src.sources
updated=false
if ! apt-cache showsrc libpng1.6 2>/dev/null | grep -q '^Package:'; then
    if [ ! -f "$source_list" ]; then
        # The deb-src twin of every Debian entry the machine already has.
        entries=$(for f in /etc/apt/sources.list.d/*.sources; do
                      [ "$f" = "$source_list" ] && continue
                      awk 'BEGIN { RS = ""; ORS = "\n\n" } /Types:[^\n]*deb/ && /debian/' "$f"
                  done | sed -E 's/^Types:.*/Types: deb-src/')
        if [ -z "$entries" ] && [ -f /etc/apt/sources.list ]; then
            entries=$(grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /')
            source_list=/etc/apt/sources.list.d/ombrix-deb-src.list
        fi
        echo "$entries" | $sudo_cmd tee "$source_list" >/dev/null
    fi
    $sudo_cmd apt-get update
    updated=true
fi
if [ ${#missing[@]} -gt 0 ]; then
    $updated || $sudo_cmd apt-get update
    $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
