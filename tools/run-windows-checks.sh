#!/usr/bin/env bash
# The checks of tools/run-windows-tests.sh, on a display: native build folder, Windows
# build folder and a folder for what the checks write.
set -euo pipefail
native_dir=$1 build_dir=$2 checks=$3
cd "$checks"
linux_host="$native_dir/ombrix-host"
linux_bundle="$native_dir/Ombrix262_artefacts/Release/VST3/Ombrix 262.vst3"
windows_host="$build_dir/ombrix-host.exe"
windows_bundle="$build_dir/Ombrix262_artefacts/Release/VST3/Ombrix 262.vst3"
failures=0
passed=0
check() {
    local name=$1
    shift
    if "$@"; then
        echo "windows check passed: $name"
        passed=$((passed + 1))
    else
        echo "windows check FAILED: $name"
        failures=$((failures + 1))
    fi
}
on_windows() { wine "$windows_host" "$@"; }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver -w
fi
# One Wine server for every program below, kept until the end: a program that starts the
# server starts Wine's own services with it and waits for them, for as long as they run.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot >/dev/null 2>&1
# Wine's own services (the desktop, device and plug-and-play services) end whenever no
# program of the prefix runs, and the next program to start starts them again; they then
# hold that program's output open, so CTest saw that test run on until the last of the
# others had ended (minutes, or its timeout). An idle command prompt, reading from a pipe
# this script holds open until it ends, keeps them running from here on.
mkfifo idle-prompt-input
wine cmd.exe < idle-prompt-input > /dev/null 2>&1 &
exec 9> idle-prompt-input

# The module file inside the bundle, and what it imports: Windows' own DLLs only.
module="$windows_bundle/Contents/x86_64-win/Ombrix 262.vst3"
imports_only_system_dlls() {
    local imports
    imports=$(x86_64-w64-mingw32-objdump -p "$module" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    echo "imports: $(echo $imports)"
    ! grep -qvE '^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|imm32|msvcrt|ws2_32|wsock32|winmm|version|shlwapi|uuid|rpcrt4|comctl32|dxgi|d2d1|dwrite|wininet|winspool\.drv|api-ms-win-.*|opengl32|mpr|netapi32|iphlpapi|crypt32|dwmapi|usp10|setupapi|wintrust|bcrypt|userenv)\.dll$' <<< "$imports"
}
check "the module imports only system DLLs" imports_only_system_dlls

bundle_layout() {
    local r="$windows_bundle/Contents/Resources"
    [ -f "$module" ] && [ -d "$r/skins/nevy" ] && [ -d "$r/skins/amok" ] && [ -d "$r/configs" ] && [ -d "$r/presets/factory" ] &&
        diff -r "$r" "$linux_bundle/Contents/Resources" >/dev/null
}
check "the bundle has the Linux bundle's layout and resources" bundle_layout

# info: everything but the module's path and its platform entry points as on Linux.
info_matches() {
    on_windows info "$windows_bundle" | tr -d '\r' > info-windows.txt
    "$linux_host" info "$linux_bundle" > info-linux.txt
    grep -q '^exports: GetPluginFactory, InitDll, ExitDll$' info-windows.txt &&
        diff <(grep -vE '^(module|exports):' info-windows.txt) <(grep -vE '^(module|exports):' info-linux.txt)
}
check "info: factory, class identifiers, parameters and programs as on Linux" info_matches

# render: the same state and seed on both; MinGW's maths differ from glibc's in the last bit.
render_matches() {
    local args=(--signal sweep --seconds 3 --level -6 --seed 0ddba11 --set output-oversampling=4x
                --set compressor-threshold=-18 --precision double)
    "$linux_host" render "$linux_bundle" "${args[@]}" --out render-linux.wav > render-linux.txt
    on_windows render "$windows_bundle" "${args[@]}" --out render-windows.wav | tr -d '\r' > render-windows.txt
    cat render-windows.txt
    "$linux_host" compare render-linux.wav render-windows.wav --limit -120 | tee compare.txt
}
check "render: the Windows render equals the Linux render within -120 dB of the peak" render_matches

# state: saved on one side, restored on the other.
state_round_trip() {
    on_windows state "$windows_bundle" --set eq-model=Nevy --set compressor-threshold=-15 --set output-oversampling=8x \
        --save state-windows.bin | tr -d '\r' > state-windows.txt
    "$linux_host" state "$linux_bundle" --load state-windows.bin --save state-linux.bin > state-linux.txt
    on_windows state "$windows_bundle" --load state-linux.bin | tr -d '\r' > state-back.txt
    cat state-linux.txt
    for f in state-linux.txt state-back.txt; do
        grep -q '"Comp Threshold" .* | -15' "$f" && grep -q '"EQ Model" .* | Nevy' "$f" || return 1
    done
    diff <(grep '^  [0-9]' state-windows.txt) <(grep '^  [0-9]' state-back.txt)
}
check "state: a Windows state restores on Linux and back" state_round_trip

# editor: opened, resized as a host does, photographed.
editor_opens() {
    on_windows editor "$windows_bundle" --seconds 2 --width 1800 --skin amok --snapshot editor-windows.png \
        | tr -d '\r' | tee editor.txt
    grep -q '^editor: resized to 1800 x ' editor.txt && grep -q '^state: skin amok, editor width 1800' editor.txt &&
        [ -s editor-windows.png ]
}
check "editor: opens, resizes and is photographed" editor_opens

# The in-process and hosted tests, cross-built, under Wine (CTest runs each through
# tools/windows/wine-run.sh). The recorded-output tests compare their renders with the
# Linux build's recordings of the same renders (the suites that hold them are named here).
if [ "${OMBRIX_WINDOWS_TESTS:-ON}" = ON ]; then
    recordings="$build_dir/recordings"
    rm -rf "$recordings"
    recorded_suites='*ChainReference*.*:TransformerInputReference.*:DynamicsReferenceTests.*:EQFilterReference.*'
    check "the Linux build records the recorded-output renders" \
        env OMBRIX_RECORDINGS="$recordings" "$native_dir/ombrix-tests" --gtest_filter="$recorded_suites" --gtest_brief=1
    check "the cross-built tests pass under Wine" \
        env OMBRIX_RECORDINGS="Z:$recordings" ctest --test-dir "$build_dir" --no-tests=error --output-on-failure \
        -j"${OMBRIX_WINDOWS_TEST_JOBS:-4}"
fi

echo "windows checks: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
