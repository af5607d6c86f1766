#!/usr/bin/env bash
# On a fresh Debian machine: installs the packages, builds the plug-in and the host
# tool, installs the bundles where Linux hosts look (the VST3 in ~/.vst3, the LV2 in
# ~/.lv2) and renders a demo signal through the installed VST3, printing what it measured.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
# A build folder of its own: the test build keeps its tests switched on.
build_dir=${OMBRIX_DEMO_BUILD_DIR:-build-release}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DOMBRIX_BUILD_TESTS=OFF -DOMBRIX_BUILD_BENCH=OFF
cmake --build "$build_dir" -j"${OMBRIX_JOBS:-$(nproc)}" --target Ombrix262_VST3 Ombrix262_LV2 ombrix-bundle-resources ombrix-host
installed="$HOME/.vst3/Ombrix 262.vst3"
rm -rf "$installed"
cmake --install "$build_dir" --prefix "$HOME/.vst3"
echo "installed: $installed"
installed_lv2="$HOME/.lv2/Ombrix 262.lv2"
rm -rf "$installed_lv2"
cmake --install "$build_dir" --prefix "$HOME/.lv2" --component lv2
echo "installed: $installed_lv2"
"$build_dir/ombrix-host" info "$installed" | sed -n '1,12p'
"$build_dir/ombrix-host" render "$installed" --signal sweep --seconds 10 --level -12 --out ombrix-demo.wav
