/*
 * Defines the cache's constructor and destructor, both compiler-generated.
 */
#include "gui/SkinCache.h"

namespace ombrix::gui
{

SkinCache::SkinCache() = default;
SkinCache::~SkinCache() = default;

} // namespace ombrix::gui
