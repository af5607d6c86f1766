/*
 * Checks SpriteDecoder::decode, which turns PNG or JPEG bytes into an image, charges its pixel
 * count to a caller's budget, and refuses pictures whose longest side or pixel count exceed the
 * given limits. Pictures are written with the framework's own encoders through encode, then
 * decoded and compared with the framework's decoder. The budget is passed by reference and shrinks
 * by width times height only when a picture is accepted. Tests cover exact limits, bytes that hold
 * no picture, and files cut short, which are charged for what their header promises.
 */
#include <gtest/gtest.h>

#include "gui/skin/SpriteDecoder.h"

using ombrix::gui::SpriteDecoder;

namespace
{
// Writes the image in the given format to memory; the format is taken as an rvalue so callers can
// pass a temporary, and a failed write fails the calling test without stopping it.
juce::MemoryBlock encode (const juce::Image& image, juce::ImageFileFormat&& format)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return out.getMemoryBlock();
}
} // namespace

TEST (SpriteDecoder, DecodesWhatTheFrameworkWrites)
{
    juce::Image picture (juce::Image::ARGB, 5, 3, true);
    picture.setPixelAt (1, 1, juce::Colour (0x80ff0000)); // half-transparent red
    picture.setPixelAt (2, 1, juce::Colours::blue);

    long long budget = 1000;
    const auto png = encode (picture, juce::PNGImageFormat());
    // The two arguments after the budget are the longest side and the most pixels allowed; 5 by 3
    // is well within 100 and 100.
    const auto decoded = SpriteDecoder::decode (png.getData(), png.getSize(), budget, 100, 100);
    ASSERT_TRUE (decoded.isValid());
    EXPECT_EQ (decoded.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (decoded.getBounds(), juce::Rectangle<int> (5, 3));
    EXPECT_EQ (decoded.getPixelAt (2, 1), juce::Colours::blue);
    EXPECT_EQ (decoded.getPixelAt (0, 0).getAlpha(), 0);
    const auto half = decoded.getPixelAt (1, 1);
    EXPECT_NEAR (half.getAlpha(), 0x80, 1);
    EXPECT_NEAR (half.getRed(), 255, 5); // premultiplied at half alpha: a little is lost each way
    // A 5 by 3 picture charges 15 pixels.
    EXPECT_EQ (budget, 1000 - 15);

    // The same bytes as the framework's own decoder reads them, pixel for pixel.
    const auto reference = juce::ImageFileFormat::loadFrom (png.getData(), png.getSize());
    // Compares every pixel's ARGB value with the reference, printing the coordinates of any
    // mismatch.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ (decoded.getPixelAt (x, y).getARGB(), reference.getPixelAt (x, y).getARGB()) << x << "," << y;

    juce::Image opaque (juce::Image::RGB, 16, 16, true);
    opaque.clear (opaque.getBounds(), juce::Colour (10, 200, 30));
    const auto jpg = encode (opaque, juce::JPEGImageFormat());
    // The 16 by 16 picture is 256 pixels, under the limit of 1000; a limit of 100 here would have
    // refused it.
    const auto fromJpg = SpriteDecoder::decode (jpg.getData(), jpg.getSize(), budget, 100, 1000);
    ASSERT_TRUE (fromJpg.isValid());
    EXPECT_EQ (fromJpg.getFormat(), juce::Image::RGB);
    EXPECT_NEAR (fromJpg.getPixelAt (8, 8).getGreen(), 200, 4);
    // The budget keeps falling across calls: 1000 less 15 less 256 leaves 729.
    EXPECT_EQ (budget, 1000 - 15 - 256);
}

TEST (SpriteDecoder, LimitsAreCheckedBeforeDecoding)
{
    // 10 by 4 is 40 pixels, so each case below puts every limit exactly at the picture's size or
    // one short of it.
    juce::Image picture (juce::Image::RGB, 10, 4, true);
    for (auto* format : { static_cast<juce::ImageFileFormat*> (new juce::PNGImageFormat()),
                          static_cast<juce::ImageFileFormat*> (new juce::JPEGImageFormat()) })
    {
        std::unique_ptr<juce::ImageFileFormat> owner (format);
        juce::MemoryOutputStream out;
        ASSERT_TRUE (format->writeImageToStream (picture, out));
        const auto* bytes = out.getData();
        const auto size = out.getDataSize();

        struct Case
        {
            long long budget;
            int maxSide;
            long long maxPixels;
            bool decodes;
        };
        const Case cases[] = {
            { 40, 10, 40, true },  // everything exactly at its limit
            { 39, 10, 40, false }, // the budget is one pixel short
            { 40, 9, 40, false },  // a side too long
            { 40, 10, 39, false }, // too many pixels
        };
        for (const auto& c : cases)
        {
            // Each case starts from its own copy of the budget, so a refused case can be seen to
            // leave it untouched.
            auto budget = c.budget;
            const auto image = SpriteDecoder::decode (bytes, size, budget, c.maxSide, c.maxPixels);
            EXPECT_EQ (image.isValid(), c.decodes) << format->getFormatName() << " " << c.budget << " " << c.maxSide << " " << c.maxPixels;
            // An accepted picture costs exactly its 40 pixels and a refused one costs nothing,
            // which shows the limits are checked before anything is charged.
            EXPECT_EQ (budget, c.decodes ? c.budget - 40 : c.budget);
        }
    }
}

TEST (SpriteDecoder, AnythingElseIsNoImage)
{
    long long budget = 1000;
    const char text[] = "not an image at all";
    EXPECT_FALSE (SpriteDecoder::decode (text, sizeof (text), budget, 100, 100).isValid());
    // A null pointer with zero size is refused like any other bytes that hold no picture.
    EXPECT_FALSE (SpriteDecoder::decode (nullptr, 0, budget, 100, 100).isValid());
    const unsigned char pngSignatureOnly[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    EXPECT_FALSE (SpriteDecoder::decode (pngSignatureOnly, sizeof (pngSignatureOnly), budget, 100, 100).isValid());
    const unsigned char jpegMarkersOnly[] = { 0xff, 0xd8, 0xff, 0xd9 };
    EXPECT_FALSE (SpriteDecoder::decode (jpegMarkersOnly, sizeof (jpegMarkersOnly), budget, 100, 100).isValid());
    // None of the refused inputs touched the budget.
    EXPECT_EQ (budget, 1000);
}

// The pixels a header promises are charged before they are decoded: a file cut short
// costs them once, so a skin of such files runs out of budget instead of allocating a
// large picture for every one of them.
TEST (SpriteDecoder, APictureCutShortIsChargedAsItsHeaderPromises)
{
    // Random pixels, from a fixed seed so every run is the same, keep both encoders from shrinking
    // the picture to almost nothing, so cutting the file in half removes real pixel data.
    juce::Image picture (juce::Image::ARGB, 64, 32, true);
    juce::Random random (262);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixelAt (x, y, juce::Colour (random.nextInt()));

    for (auto* format : { static_cast<juce::ImageFileFormat*> (new juce::PNGImageFormat()),
                          static_cast<juce::ImageFileFormat*> (new juce::JPEGImageFormat()) })
    {
        std::unique_ptr<juce::ImageFileFormat> owner (format);
        juce::MemoryOutputStream out;
        ASSERT_TRUE (format->writeImageToStream (picture, out));
        const auto whole = out.getMemoryBlock();
        // Keeps only the first half of the encoded bytes; the test relies on the part that states
        // the picture's size surviving the cut.
        const juce::MemoryBlock cut (whole.getData(), whole.getSize() / 2);

        // 64 by 32 is 2048 pixels; the extra 10 is what should remain after the charge.
        long long budget = 64 * 32 + 10;
        const auto image = SpriteDecoder::decode (cut.getData(), cut.getSize(), budget, 100, 10000);
        EXPECT_EQ (budget, 10) << format->getFormatName();
        // Only a PNG is required to fail when cut short; whether a JPEG cut short still yields a
        // picture is not checked.
        if (format->getFormatName() == "PNG")
        {
            EXPECT_FALSE (image.isValid()) << "a PNG cut short is no picture";
        }

        // What is left no longer covers the same picture: it is refused from its header.
        EXPECT_FALSE (SpriteDecoder::decode (cut.getData(), cut.getSize(), budget, 100, 10000).isValid());
        // Even the whole file is now refused, because its 2048 pixels exceed the 10 left, and the
        // budget stays at 10.
        EXPECT_FALSE (SpriteDecoder::decode (whole.getData(), whole.getSize(), budget, 100, 10000).isValid());
        EXPECT_EQ (budget, 10) << format->getFormatName();
    }
}
