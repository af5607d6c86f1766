#!/usr/bin/env bash
# Installs what is missing, builds everything (plug-in bundle, host tool, tests,
# benchmarks) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
export CCACHE_SLOPPINESS=time_macros
# Lets worktrees and clean clones in other folders share one compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
build_dir=${OMBRIX_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DOMBRIX_BUILD_TESTS=ON ${OMBRIX_CMAKE_ARGS:-}
cmake --build "$build_dir" -j"${OMBRIX_JOBS:-$(nproc)}"
# A ThreadSanitizer build reads the suppressions for the framework's own races.
export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$(pwd)/tests/tsan.supp}"
# The hosted tests open the plug-in as a host would; give them a display when there is
# none, larger than the editor at its largest size (3470 x 1715). The window tests start
# X servers of their own, so their pointers never cross. An X server starts afresh
# whenever its last client leaves, and drops a client caught connecting right then:
# with hundreds of short test processes that happens, so this one never does.
runner=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    runner=(xvfb-run -a -s "-noreset -screen 0 3000x2000x24")
fi
"${runner[@]}" ctest --test-dir "$build_dir" --no-tests=error --output-on-failure -j"$(nproc)" --timeout 900
