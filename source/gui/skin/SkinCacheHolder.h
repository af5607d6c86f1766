#pragma once

#include <memory>

namespace ombrix::gui
{
class SkinCache;
}

namespace ombrix
{

// Hands every processor of the process the same skin cache. The holder keeps only a
// weak reference: the cache lives while some processor holds it, and the next
// processor after the last one is gone starts a fresh one.
class SkinCacheHolder
{
public:
    // The live cache, or a new empty one when none is alive. Any thread.
    static std::shared_ptr<gui::SkinCache> acquire();
};

} // namespace ombrix
