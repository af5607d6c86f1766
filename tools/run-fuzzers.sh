#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan) and runs each for a
# bounded time from the committed seed corpus, all at once. Fails on a crash, a leak,
# a timeout or running out of memory.
#   tools/run-fuzzers.sh [seconds per target, default 60]   (OMBRIX_FUZZ_RUNS inputs each, default 20000)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
runs=${OMBRIX_FUZZ_RUNS:-20000}
tools/install-deps.sh
export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
# Debug builds carry the working folder in their debug information, which ccache would
# otherwise hash: a clone in another folder (as CI makes) would rebuild everything.
export CCACHE_NOHASHDIR=1
build_dir=${OMBRIX_FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DOMBRIX_SANITIZE=address -DOMBRIX_BUILD_FUZZERS=ON -DOMBRIX_BUILD_TESTS=OFF -DOMBRIX_BUILD_BENCH=OFF
targets=()
for source in tests/fuzz/*.cpp; do
    targets+=("fuzz-$(basename "$source" .cpp)")
done
cmake --build "$build_dir" -j"${OMBRIX_JOBS:-$(nproc)}" --target "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
pids=()
for target in "${targets[@]}"; do
    name=${target#fuzz-}
    work="$build_dir/fuzz-work/$name"
    rm -rf "$work" && mkdir -p "$work"
    # A fixed seed and a fixed number of runs make the run the same wherever it runs, so a
    # finding is never luck of the day; the time cap only guards a slow machine.
    "$build_dir/$target" -seed=262 -runs="$runs" -max_total_time="$(( seconds * 3 ))" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
        -print_final_stats=1 "$work" "tests/fuzz/corpus/$name" > "$build_dir/$target.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    if wait "${pids[$i]}"; then
        echo "${targets[$i]}: $(grep -E '^stat::number_of_executed_units' "$build_dir/${targets[$i]}.log" | awk '{print $2}') runs, no finding"
    else
        failed=1
        echo "${targets[$i]} FAILED:"
        tail -n 60 "$build_dir/${targets[$i]}.log"
    fi
done
exit $failed
