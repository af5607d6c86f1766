#!/usr/bin/env bash
# Redraws the README's pictures of the two skins: the built plug-in's editor opened by
# ombrix-host under a virtual display while a sine plays, scaled down and saved as small
# JPEG files in docs/images, and at its smallest size with the EQ off and with the whole
# unit off (PNG files, docs/images/states-*); then the measurements of the default settings (plots and
# figures) in docs/measurements. Run after a build (uses ./build, or OMBRIX_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${OMBRIX_BUILD_DIR:-build}
bundle="$build_dir/Ombrix262_artefacts/Release/VST3/Ombrix 262.vst3"
host="$build_dir/ombrix-host"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for skin in nevy amok; do
    xvfb-run -a -s "-screen 0 1600x1000x24" \
        "$host" editor "$bundle" --skin "$skin" --seconds 2 --snapshot "$work/$skin.png" >/dev/null
    convert "$work/$skin.png" -resize 1000x -strip -quality 82 "docs/images/ombrix-$skin.jpg"
    for state in section-off:eq-enable master-off:input-enable; do
        xvfb-run -a -s "-screen 0 1600x1000x24" \
            "$host" editor "$bundle" --skin "$skin" --seconds 2 --width 694 --set "${state#*:}=@0" \
            --snapshot "$work/$skin-${state%%:*}.png" >/dev/null
        convert "$work/$skin-${state%%:*}.png" -strip "docs/images/states-${state%%:*}-$skin-694.png"
    done
done
ls -l docs/images
"$host" measure "$bundle" --out docs/measurements
ls -l docs/measurements
