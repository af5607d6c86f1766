#!/usr/bin/env bash
# Runs a Windows program under Wine in the Wine prefix WINEPREFIX names, which must be
# set: a run never falls back to the home folder's prefix.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of the Windows build}"
export WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
