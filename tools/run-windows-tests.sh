#!/usr/bin/env bash
# Builds the Windows x64 VST3 and ombrix-host.exe (tools/build-windows.sh) and checks
# the Windows bundle under Wine, in a Wine prefix of its own inside the build folder
# (never the home folder's), against the native build (OMBRIX_BUILD_DIR, default build/,
# built by tools/run-tests.sh):
#   info     factory data, class identifiers, entry points, parameters and programs
#            as the Linux bundle shows them;
#   render   the same signal, state and seed as the Linux render, within -120 dB of
#            the peak (MinGW's maths library differs from glibc's in the last bit);
#   state    a state saved on Windows restores on Linux and the other way round;
#   editor   the editor opens, resizes and is photographed (snapshot in the build folder);
# and the cross-built in-process and hosted tests, through CTest under Wine, the
# recorded-output tests against the native build's recordings of their renders
# (with OMBRIX_WINDOWS_TESTS=ON; CI leaves them out while, under Wine, a hosted real-time
# test with the editor open is at times killed as its process exits, after it passed).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export OMBRIX_WINDOWS_TESTS="${OMBRIX_WINDOWS_TESTS:-OFF}"
export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
# The native side of the comparisons (tools/run-tests.sh builds it whole): the Linux bundle,
# its host and, for the recordings, its in-process tests.
tools/install-windows-deps.sh
native_dir=${OMBRIX_BUILD_DIR:-build}
native_tests=OFF
native_targets=(ombrix-host Ombrix262_VST3 ombrix-bundle-resources)
if [ "$OMBRIX_WINDOWS_TESTS" = ON ]; then
    native_tests=ON
    native_targets+=(ombrix-tests)
fi
if [ ! -f "$native_dir/CMakeCache.txt" ] || { [ "$native_tests" = ON ] && grep -q '^OMBRIX_BUILD_TESTS:BOOL=OFF' "$native_dir/CMakeCache.txt"; }; then
    cmake -S . -B "$native_dir" -DCMAKE_BUILD_TYPE=Release -DOMBRIX_BUILD_TESTS="$native_tests"
fi
cmake --build "$native_dir" -j"${OMBRIX_JOBS:-$(nproc)}" --target "${native_targets[@]}"
tools/build-windows.sh
native_dir=$(cd "$native_dir" && pwd)
build_dir=$(cd "${OMBRIX_WINDOWS_BUILD_DIR:-build-windows}" && pwd)
checks="$build_dir/checks"
rm -rf "$checks"
mkdir -p "$checks"

# No .NET or browser engine: nothing here needs them, and their installers would wait for a click.
export WINEPREFIX="$build_dir/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine needs a display for windows, and its first start sets the prefix up.
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 3000x2000x24" "$root/tools/run-windows-checks.sh" \
        "$native_dir" "$build_dir" "$checks"
fi
exec "$root/tools/run-windows-checks.sh" "$native_dir" "$build_dir" "$checks"
