#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace ombrix::gui
{

// Decodes PNG and JPEG sprites with the system's image libraries under error handling
// of our own. The framework's bundled decoders return from their fatal-error handlers,
// which the libraries do not allow: a truncated or corrupt file then jumps into a dead
// stack frame and takes the host down with it. Here every error just gives a null image.
struct SpriteDecoder
{
    // The image in the bytes (PNG or JPEG, recognised by content), or a null image when
    // the bytes are neither, are corrupt, or promise a picture larger than maxSide on a
    // side or than maxPixels, or than pixelBudget has left. The pixels a header promises
    // are taken from pixelBudget before they are decoded, whether or not the decoding
    // then succeeds. PNG alpha comes back premultiplied in an ARGB image, opaque
    // pictures as RGB.
    static juce::Image decode (const void* data, size_t size, long long& pixelBudget, int maxSide, long long maxPixels);

    static bool isPng (const void* data, size_t size) noexcept;
    static bool isJpeg (const void* data, size_t size) noexcept;
};

} // namespace ombrix::gui
