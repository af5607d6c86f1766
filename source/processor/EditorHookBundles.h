#pragma once

#include "gui/window/EditorHooks.h"

namespace ombrix
{

// The four hook records an editor is built on, filled by
// Ombrix262Processor::createEditorHooks and moved into the editor.
struct EditorHookBundles
{
    gui::MeteringTaps meteringTaps;
    gui::SkinHooks skinHooks;
    gui::PreviousValueHooks previousValueHooks;
    gui::PresetBarHooks presetBarHooks;
};

} // namespace ombrix
