#pragma once

#include <juce_core/juce_core.h>

namespace ombrix::gui
{

// The parsed skins of the process, shared by every live processor. It holds no
// skins yet: nothing loads them so far.
class SkinCache
{
public:
    SkinCache();
    ~SkinCache();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SkinCache)
};

} // namespace ombrix::gui
