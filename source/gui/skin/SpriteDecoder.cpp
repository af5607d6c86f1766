#include "gui/skin/SpriteDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace ombrix::gui
{
namespace
{
bool withinLimits (long long width, long long height, long long pixelBudget, int maxSide, long long maxPixels)
{
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide)
        return false;
    const auto pixels = width * height;
    return pixels <= maxPixels && pixels <= pixelBudget;
}

// A picture is charged to the budget from its header, before its pixels exist: a
// file cut short (or corrupt halfway) still costs its pixels once, so a skin full of
// them runs out of budget instead of allocating a large picture for every one.
void charge (long long& pixelBudget, long long width, long long height) noexcept
{
    pixelBudget -= width * height;
}

//==============================================================================
// The framework's pixels lie in memory as blue, green, red (and alpha): the library
// writes them straight into the image, with no second buffer of the whole picture.
static_assert (juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexG == 1 && juce::PixelARGB::indexR == 2
               && juce::PixelARGB::indexA == 3 && juce::PixelRGB::indexB == 0 && juce::PixelRGB::indexR == 2);

juce::Image decodePng (const void* data, size_t size, long long& pixelBudget, int maxSide, long long maxPixels)
{
    // The simplified interface catches every library error itself and reports it
    // as a zero result; nothing jumps across our frames.
    png_image image;
    std::memset (&image, 0, sizeof (image));
    image.version = PNG_IMAGE_VERSION;

    if (png_image_begin_read_from_memory (&image, data, size) == 0)
        return {};

    if (! withinLimits (image.width, image.height, pixelBudget, maxSide, maxPixels))
    {
        png_image_free (&image);
        return {};
    }

    const auto width = (int) image.width, height = (int) image.height;
    charge (pixelBudget, width, height);

    const bool hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = hasAlpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;

    juce::Image result (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, false);
    const juce::Image::BitmapData out (result, juce::Image::BitmapData::readWrite);
    if (out.pixelStride != (hasAlpha ? 4 : 3)
        || png_image_finish_read (&image, nullptr, out.data, (png_int_32) out.lineStride, nullptr) == 0)
    {
        png_image_free (&image);
        return {};
    }

    if (hasAlpha)
        for (int y = 0; y < height; ++y)
        {
            auto* p = reinterpret_cast<juce::PixelARGB*> (out.getLinePointer (y));
            for (int x = 0; x < width; ++x)
                p[x].premultiply();
        }

    return result;
}

//==============================================================================
// libjpeg reports fatal errors through a handler that must not return. Ours jumps
// back to the function that armed it; those functions hold no objects with
// destructors, so the jump skips nothing.
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFatal (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

void jpegQuiet (j_common_ptr) {}

struct JpegReader
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    bool created = false;

    JpegReader()
    {
        std::memset (&info, 0, sizeof (info));
        info.err = jpeg_std_error (&errors.manager);
        errors.manager.error_exit = jpegFatal;
        errors.manager.output_message = jpegQuiet;
    }

    ~JpegReader()
    {
        if (created)
            jpeg_destroy_decompress (&info);
    }
};

bool readJpegHeader (JpegReader& r, const void* data, size_t size)
{
    if (setjmp (r.errors.jump) != 0)
        return false;

    jpeg_create_decompress (&r.info);
    r.created = true;
    jpeg_mem_src (&r.info, static_cast<const unsigned char*> (data), (unsigned long) size);
    if (jpeg_read_header (&r.info, TRUE) != JPEG_HEADER_OK)
        return false;
    r.info.out_color_space = JCS_RGB;
    return true;
}

// Writes the picture into the image's lines; the image is sized from the header.
bool readJpegPixels (JpegReader& r, const juce::Image::BitmapData& out)
{
    if (setjmp (r.errors.jump) != 0)
        return false;

    jpeg_start_decompress (&r.info);
    if ((int) r.info.output_width != out.width || (int) r.info.output_height != out.height
        || r.info.output_components != 3)
        return false;

    // A row buffer from the library's own pool, freed when the reader is destroyed.
    auto rows = (*r.info.mem->alloc_sarray) (reinterpret_cast<j_common_ptr> (&r.info), JPOOL_IMAGE,
                                             r.info.output_width * 3, 1);
    while (r.info.output_scanline < r.info.output_height)
    {
        const int y = (int) r.info.output_scanline;
        if (jpeg_read_scanlines (&r.info, rows, 1) != 1)
            return false;
        const auto* src = rows[0];
        auto* dest = out.getLinePointer (y);
        for (int x = 0; x < out.width; ++x, src += 3, dest += out.pixelStride)
            reinterpret_cast<juce::PixelRGB*> (dest)->setARGB (255, src[0], src[1], src[2]);
    }
    jpeg_finish_decompress (&r.info);
    return true;
}

juce::Image decodeJpeg (const void* data, size_t size, long long& pixelBudget, int maxSide, long long maxPixels)
{
    JpegReader reader;
    if (! readJpegHeader (reader, data, size))
        return {};

    // Sized from the header before anything is decoded.
    const auto width = (long long) reader.info.image_width, height = (long long) reader.info.image_height;
    if (! withinLimits (width, height, pixelBudget, maxSide, maxPixels))
        return {};

    charge (pixelBudget, width, height);
    juce::Image result (juce::Image::RGB, (int) width, (int) height, false);
    {
        const juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);
        if (! readJpegPixels (reader, out))
            return {};
    }
    return result;
}
} // namespace

bool SpriteDecoder::isPng (const void* data, size_t size) noexcept
{
    static const unsigned char signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    return size >= sizeof (signature) && std::memcmp (data, signature, sizeof (signature)) == 0;
}

bool SpriteDecoder::isJpeg (const void* data, size_t size) noexcept
{
    const auto* b = static_cast<const unsigned char*> (data);
    return size >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff;
}

juce::Image SpriteDecoder::decode (const void* data, size_t size, long long& pixelBudget, int maxSide, long long maxPixels)
{
    if (data == nullptr)
        return {};
    if (isPng (data, size))
        return decodePng (data, size, pixelBudget, maxSide, maxPixels);
    if (isJpeg (data, size))
        return decodeJpeg (data, size, pixelBudget, maxSide, maxPixels);
    return {};
}

} // namespace ombrix::gui
