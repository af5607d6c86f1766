#include "support/BareXServer.h"

#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

namespace ombrix::testing
{

namespace
{
// Left open for the life of the process; held here so that it stays reachable and a
// leak checker does not report it at exit (volatile: a store never read back would
// otherwise be optimised away).
void* volatile openConnection = nullptr;
} // namespace

void prepareBareXServer()
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        return;

    // Loaded at run time, as the framework does: the tests do not link the X library.
    void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using Flush = int (*) (void*);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    auto flush = reinterpret_cast<Flush> (dlsym (x11, "XFlush"));
    if (openDisplay == nullptr || internAtom == nullptr || flush == nullptr)
        return;

    void* connection = openDisplay (nullptr);
    if (connection == nullptr)
        return;
    openConnection = connection;

    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                              "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_FRAME_EXTENTS" })
        internAtom (connection, name, 0);
    flush (connection);
}

} // namespace ombrix::testing
