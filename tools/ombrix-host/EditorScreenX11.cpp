/*
 * X11 version of the editor screen. open creates the window-manager atoms on a connection that
 * Impl keeps open, and installs the error handler that counts errors instead of ending the
 * process. afterEditorCreated installs that handler again. grab reads the root window through the
 * kept connection. printNotes reports how many protocol errors the handler absorbed.
 */
#include "EditorScreen.h"

#include <ostream>

#include <X11/Xutil.h>

#include "BareXDisplay.h"

namespace ombrix::host
{

struct EditorScreen::Impl
{
    // The custom deleter closes the kept connection when the screen is destroyed or when open
    // replaces it.
    std::unique_ptr<Display, int (*) (Display*)> atomKeeper { nullptr, XCloseDisplay };
};

EditorScreen::EditorScreen() : impl (std::make_unique<Impl>()) {}
EditorScreen::~EditorScreen() = default;

bool EditorScreen::open (juce::String& error)
{
    // reset closes the connection from any earlier open before keeping the new one.
    impl->atomKeeper.reset (prepareBareXServer());
    // Both an X connection and a display the framework knows of are required; without either there
    // is nothing to open a window on.
    if (impl->atomKeeper == nullptr || juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return (error = "no display: run under an X server (for example xvfb-run)", false);
    XSetErrorHandler (countXError);
    return true;
}

void EditorScreen::afterEditorCreated()
{
    XSetErrorHandler (countXError); // the plug-in's own windowing may have replaced it
}

void EditorScreen::keepPainting (juce::Component&) {}

juce::Image EditorScreen::grab (juce::Rectangle<int> area, juce::String& error)
{
    // The connection kept open for the atoms serves, so that a test watching the screen
    // between turns of the message loop does not connect anew each time.
    Display* const display = impl->atomKeeper != nullptr ? impl->atomKeeper.get() : XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        error = "no X display to read the screen from";
        return {};
    }

    const auto root = DefaultRootWindow (display);
    XWindowAttributes rootAttributes {};
    XGetWindowAttributes (display, root, &rootAttributes);
    // Clips to the root window's size, so XGetImage is never asked for pixels outside it.
    area = area.getIntersection ({ 0, 0, rootAttributes.width, rootAttributes.height });

    juce::Image image;
    if (! area.isEmpty())
        if (XImage* grabbed = XGetImage (display, root, area.getX(), area.getY(), (unsigned) area.getWidth(),
                                         (unsigned) area.getHeight(), AllPlanes, ZPixmap))
        {
            image = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                {
                    // With the usual 24-bit TrueColor masks 0xff0000, 0xff00 and 0xff, masking and
                    // then shifting by 16, 8 and 0 gives the three 8-bit components.
                    const auto p = XGetPixel (grabbed, x, y);
                    pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) ((p & grabbed->red_mask) >> 16), (juce::uint8) ((p & grabbed->green_mask) >> 8), (juce::uint8) (p & grabbed->blue_mask)));
                }
            // The XImage is freed once its pixels are copied.
            XDestroyImage (grabbed);
        }

    if (! image.isValid())
        error = "the screen could not be read";
    // A connection opened only for this grab is closed here; the kept one stays open.
    if (display != impl->atomKeeper.get())
        XCloseDisplay (display);
    return image;
}

void EditorScreen::printNotes (std::ostream& out) const
{
    // The counter is shared by every handler call in the process, so this is the total since
    // start.
    if (const int errors = xErrorsSeen.load(); errors > 0)
        out << "x: " << errors << " protocol errors ignored (no window manager answers them)\n";
}

} // namespace ombrix::host
