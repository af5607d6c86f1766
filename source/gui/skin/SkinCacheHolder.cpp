#include "gui/skin/SkinCacheHolder.h"

#include <juce_core/juce_core.h>

#include "gui/skin/SkinCache.h"

namespace ombrix
{
namespace
{
struct HolderRecord
{
    juce::SpinLock lock;
    std::weak_ptr<gui::SkinCache> cache;
};

// Built on first use (thread-safe static initialisation), gone at module unload.
HolderRecord& holderRecord()
{
    static HolderRecord record;
    return record;
}
} // namespace

std::shared_ptr<gui::SkinCache> SkinCacheHolder::acquire()
{
    auto& record = holderRecord();
    const juce::SpinLock::ScopedLockType lock (record.lock);

    if (auto live = record.cache.lock())
        return live;

    auto fresh = std::make_shared<gui::SkinCache>();
    record.cache = fresh;
    return fresh;
}

} // namespace ombrix
