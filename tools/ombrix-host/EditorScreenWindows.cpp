/*
 * Windows version of the editor screen. open only checks that the framework sees a display.
 * keepPainting forces a synchronous repaint of the window and all its children. grab copies a
 * screen rectangle through GDI into a 32-bit top-down pixel array and then into an RGB image. Impl
 * holds nothing, and the post-editor hook and notes do nothing here.
 */
#include "EditorScreen.h"

#include <ostream>

#include <windows.h>

namespace ombrix::host
{

struct EditorScreen::Impl
{
};

EditorScreen::EditorScreen() : impl (std::make_unique<Impl>()) {}
EditorScreen::~EditorScreen() = default;

bool EditorScreen::open (juce::String& error)
{
    // A comma expression sets the message and returns false in one statement.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return (error = "no desktop to open a window on", false);
    return true;
}

void EditorScreen::afterEditorCreated() {}

// The framework's windows repaint on the display's vertical blank; where that never comes
// (Wine implements no IDXGIOutput::WaitForVBlank) a window paints once and then stands
// still. The host asks the window and every child window, the plug-in's among them, to
// paint now.
void EditorScreen::keepPainting (juce::Component& window)
{
    if (auto* peer = window.getPeer())
        RedrawWindow ((HWND) peer->getNativeHandle(), nullptr, nullptr,
                      RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

juce::Image EditorScreen::grab (juce::Rectangle<int> area, juce::String& error)
{
    // A device context for the whole screen. It is released at the end on every path that gets
    // one.
    HDC screen = GetDC (nullptr);
    if (screen == nullptr)
        return (error = "the screen could not be read", juce::Image());

    // Clips to the primary screen's size. An area wholly off that screen becomes empty and ends in
    // the error below.
    area = area.getIntersection ({ 0, 0, GetDeviceCaps (screen, HORZRES), GetDeviceCaps (screen, VERTRES) });
    juce::Image image;

    if (! area.isEmpty())
    {
        HDC memory = CreateCompatibleDC (screen);
        HBITMAP bitmap = CreateCompatibleBitmap (screen, area.getWidth(), area.getHeight());
        // A bitmap must be selected into a memory context to be BitBlt's target. The previous
        // object is kept so it can be put back before the bitmap is freed.
        auto* previous = SelectObject (memory, bitmap);

        if (BitBlt (memory, 0, 0, area.getWidth(), area.getHeight(), screen, area.getX(), area.getY(), SRCCOPY))
        {
            BITMAPINFO info {};
            info.bmiHeader.biSize = sizeof (info.bmiHeader);
            info.bmiHeader.biWidth = area.getWidth();
            info.bmiHeader.biHeight = -area.getHeight(); // top row first
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            std::vector<std::uint32_t> rows ((size_t) area.getWidth() * (size_t) area.getHeight());

            // GetDIBits requires that the bitmap not be selected into a device context. The
            // previous object is therefore restored before the call, and likewise in the failure
            // branch before DeleteObject.
            SelectObject (memory, previous);
            // GetDIBits returns the number of rows copied; a short copy leaves the image invalid.
            if (GetDIBits (memory, bitmap, 0, (UINT) area.getHeight(), rows.data(), &info, DIB_RGB_COLORS) == area.getHeight())
            {
                image = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
                const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
                for (int y = 0; y < area.getHeight(); ++y)
                    for (int x = 0; x < area.getWidth(); ++x)
                    {
                        const auto p = rows[(size_t) y * (size_t) area.getWidth() + (size_t) x];
                        // 32-bit BI_RGB pixels hold blue in the low byte, green in the next and
                        // red in the third, so shifts of 16, 8 and 0 give red, green and blue.
                        pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) (p >> 16), (juce::uint8) (p >> 8), (juce::uint8) p));
                    }
            }
        }
        else
        {
            SelectObject (memory, previous);
        }
        DeleteObject (bitmap);
        DeleteDC (memory);
    }
    ReleaseDC (nullptr, screen);

    // One message covers an empty area, a failed blit and a short row copy alike.
    if (! image.isValid())
        error = "the screen could not be read";
    return image;
}

void EditorScreen::printNotes (std::ostream&) const {}

} // namespace ombrix::host
