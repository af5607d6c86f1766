#pragma once

namespace ombrix::testing
{

// The framework's X11 code takes some atoms to exist that a window manager creates
// (it reads "WM_STATE" of every window it places, and an atom of 0 is an X error that
// ends the process). Tests run on a bare virtual X server without one: this creates
// those atoms, and keeps a connection open so that the server does not reset and drop
// them while the tests run. Call it before the framework opens the display; nothing
// happens without a display.
void prepareBareXServer();

} // namespace ombrix::testing
