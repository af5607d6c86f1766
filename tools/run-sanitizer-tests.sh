#!/usr/bin/env bash
# Builds the in-process tests in a Debug build under a sanitizer and runs them there
# (label "in-process": the hosted tests, which load the bundle as a host does, run in the
# release build only); framework assertions count as failures in these builds.
#   tools/run-sanitizer-tests.sh address   # AddressSanitizer with UBSan, in build-address
#   tools/run-sanitizer-tests.sh thread    # ThreadSanitizer, in build-thread
# OMBRIX_SANITIZER_EXCLUDE: a ctest regular expression of further tests to leave out.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?address or thread}
case "$kind" in address|thread) ;; *) echo "unknown sanitizer: $kind" >&2; exit 2 ;; esac
tools/install-deps.sh
export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
# Debug builds carry the working folder in their debug information, which ccache would
# otherwise hash: a clone in another folder (as CI makes) would rebuild everything.
export CCACHE_NOHASHDIR=1
build_dir=${OMBRIX_SANITIZER_BUILD_DIR:-build-$kind}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE="$kind" -DOMBRIX_BUILD_TESTS=ON -DOMBRIX_BUILD_BENCH=OFF
cmake --build "$build_dir" -j"${OMBRIX_JOBS:-$(nproc)}" --target ombrix-tests

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$(pwd)/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1}"
runner=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    # -noreset: see tools/run-tests.sh.
    runner=(xvfb-run -a -s "-noreset -screen 0 1280x1024x24")
fi
# Left out here, run in the release build:
# - HalfBandOversampler.OneChannelBlocksMove...: its reference is the framework's own
#   oversampler driven with one-channel blocks on a two-channel build, the very use the
#   framework's debug check on its latency delay refuses; ours is compared with what the
#   framework does there, so the check would fail the reference, not our code.
skip='^HalfBandOversampler\.OneChannelBlocksMoveOnlyTheFirstChannelLikeTheFramework$'
exclude=(-E "${skip}${OMBRIX_SANITIZER_EXCLUDE:+|$OMBRIX_SANITIZER_EXCLUDE}")
"${runner[@]}" ctest --test-dir "$build_dir" -L in-process --no-tests=error --output-on-failure -j"${OMBRIX_JOBS:-$(nproc)}" --timeout 900 "${exclude[@]}"
