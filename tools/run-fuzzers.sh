#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan) and runs each for a
# bounded time from the committed seed corpus, all targets at once. Fails on a crash, a
# leak, a timeout or running out of memory.
#   tools/run-fuzzers.sh [seconds per target and seed, default 60]
#   OMBRIX_FUZZ_RUNS    inputs per target and seed (default 20000)
#   OMBRIX_FUZZ_SEEDS   the seeds to run, e.g. "4242" to repeat one run (default: 262 and
#                       one derived from the commit checked out)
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

# Each target runs once per seed. The fixed seed repeats the same inputs on every
# machine; the one derived from the commit walks a new path on every change. Either
# run is repeatable from the seed printed here, so a finding is never luck of the day.
if [ -n "${OMBRIX_FUZZ_SEEDS:-}" ]; then
    read -r -a seeds <<< "$OMBRIX_FUZZ_SEEDS"
else
    seeds=(262)
    if commit=$(git rev-parse HEAD 2>/dev/null); then
        seeds+=($(( 16#${commit:0:7} + 1 )))
    fi
fi
echo "fuzz seeds: ${seeds[*]} (repeat one with OMBRIX_FUZZ_SEEDS=<seed>)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
run_target() {
    local target=$1 name=${1#fuzz-} seed work log
    for seed in "${seeds[@]}"; do
        # Every seed starts from the committed corpus alone, so its run does not
        # depend on what an earlier seed found.
        work="$build_dir/fuzz-work/$name-$seed"
        log="$build_dir/$target.seed-$seed.log"
        rm -rf "$work" && mkdir -p "$work"
        # The time cap only guards a slow machine; the number of runs makes the run.
        if ! "$build_dir/$target" -seed="$seed" -runs="$runs" -max_total_time="$(( seconds * 3 ))" -timeout=10 \
                -rss_limit_mb=2048 -malloc_limit_mb=2048 -print_final_stats=1 "$work" "tests/fuzz/corpus/$name" > "$log" 2>&1; then
            echo "$target FAILED with seed $seed:"
            tail -n 60 "$log"
            return 1
        fi
        echo "$target, seed $seed: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs, no finding"
    done
}
pids=()
for target in "${targets[@]}"; do
    run_target "$target" > "$build_dir/$target.summary" &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    wait "${pids[$i]}" || failed=1
    cat "$build_dir/${targets[$i]}.summary"
done
exit $failed
