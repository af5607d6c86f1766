#pragma once

// Opening windows on a bare X server (Xvfb with no window manager), as the host tool
// and the on-screen editor benchmark do. Links against libX11.

#include <X11/Xlib.h>

#include <atomic>

namespace ombrix::host
{

// Without a window manager the server refuses requests a desktop would answer (focus
// changes on windows not yet mapped, properties with atoms nobody created). Xlib's
// default handler ends the process for them; a program that is not a framework
// application gets no other handler, so it installs this one.
inline std::atomic<int> xErrorsSeen { 0 };

inline int countXError (Display*, XErrorEvent*)
{
    ++xErrorsSeen;
    return 0;
}

// The framework looks window-manager atoms up without creating them; on a bare server
// they do not exist and its requests fail. Creating them first, on a connection that
// stays open so the server keeps them, makes such a server behave like a desktop.
// Null when there is no display. Close the result with XCloseDisplay when done.
inline Display* prepareBareXServer()
{
    Display* display = XOpenDisplay (nullptr);
    if (display != nullptr)
    {
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                                  "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_FRAME_EXTENTS",
                                  "_NET_WM_NAME", "_NET_WM_ICON", "_NET_ACTIVE_WINDOW", "_NET_SUPPORTED",
                                  "XdndAware", "_XEMBED", "_XEMBED_INFO", "_MOTIF_WM_HINTS" })
            XInternAtom (display, name, False);
        XFlush (display);
    }
    return display;
}

} // namespace ombrix::host
