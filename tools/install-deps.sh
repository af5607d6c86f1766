#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Does nothing when they are all present.
set -euo pipefail
packages=(cmake g++ make pkg-config juce-modules-source juce-tools ccache xvfb xauth
          libgtest-dev libgmock-dev libbenchmark-dev libx11-dev xdotool fonts-inter libebur128-dev clang libclang-rt-dev
          qemu-user lilv-utils patch)
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update
    $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
