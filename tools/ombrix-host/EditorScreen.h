#pragma once

// The desktop the editor command opens its window on, per platform
// (EditorScreenX11.cpp, EditorScreenWindows.cpp): what it needs before and after the
// plug-in's editor exists, a way to keep that editor painting, and a read-back of what
// the screen shows (the plug-in draws into its own child window, which a snapshot of
// the host's components would miss).

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace ombrix::host
{

class EditorScreen
{
public:
    EditorScreen();
    ~EditorScreen();

    // False with an explanation when there is no desktop to open windows on.
    bool open (juce::String& error);

    // Called once the plug-in has made its editor (its windowing may change the process's setup).
    void afterEditorCreated();

    // Called between turns of the message loop while the window is open.
    void keepPainting (juce::Component& window);

    juce::Image grab (juce::Rectangle<int> area, juce::String& error);

    // Lines about what the desktop did meanwhile, for the command's report.
    void printNotes (std::ostream& out) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace ombrix::host
