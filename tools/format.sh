#!/usr/bin/env bash
# Formats the project's own C++ sources with the repository's .clang-format.
# Hand-aligned tables sit between "// clang-format off" and "// clang-format on".
# With --check it only lists the files that would change and fails if any would.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'source/*.cpp' 'source/*.h' 'source/*.inl' 'tests/*.cpp' 'tests/*.h' \
                                  'bench/*.cpp' 'bench/*.h' 'tools/*.cpp' 'tools/*.h' 'fuzz/*.cpp')
if [[ "${1:-}" == "--check" ]]; then
    bad=0
    for f in "${files[@]}"; do
        if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
            echo "$f"
            bad=1
        fi
    done
    exit $bad
fi
clang-format -i "${files[@]}"
