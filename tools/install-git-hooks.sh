#!/usr/bin/env bash
# Optional: points this clone's git at the hooks in tools/git-hooks (for now the
# commit-msg check that keeps subjects within 72 characters). Undo with
# `git config --unset core.hooksPath`.
set -euo pipefail
cd "$(dirname "$0")/.."
git config core.hooksPath tools/git-hooks
echo "git hooks: $(git config core.hooksPath)"
