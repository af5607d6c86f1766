#!/usr/bin/env bash
# Runs a Windows program under Wine in the Wine prefix WINEPREFIX names, which must be
# set: a run never falls back to the home folder's prefix.
#
# Through the tests' launcher (ombrix-wine-launch.exe, tools/windows/WineLaunch.cpp) a run
# whose launcher never started is started again: now and then on a loaded machine Wine
# ends a process at once, before any of its code ran, with no output. The launcher
# leaves a mark as it starts, so a run that started is never repeated.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of the Windows build}"
export WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [[ "${1:-}" != *ombrix-wine-launch.exe ]]; then
    exec wine "$@"
fi
mark=$(mktemp -u "${TMPDIR:-/tmp}/ombrix-wine-launch.XXXXXX")
trap 'rm -f "$mark"' EXIT
export OMBRIX_WINE_LAUNCH_MARK="Z:$mark"
for attempt in 1 2 3 4; do
    status=0
    wine "$@" || status=$?
    if [ "$status" -eq 0 ] || [ -e "$mark" ] || [ "$attempt" -eq 4 ]; then
        exit "$status"
    fi
    echo "wine-run: Wine ended the launcher before it started (status $status); starting it again" >&2
done
