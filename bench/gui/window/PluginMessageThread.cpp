#include "gui/window/PluginMessageThread.h"

// The thread's header refers to the framework's X11 window system, as the module's own
// build sees it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

namespace ombrix::bench
{

struct PluginMessageThread::Running
{
    juce::SharedResourcePointer<juce::MessageThread> thread;
};

PluginMessageThread::PluginMessageThread() : running (std::make_unique<Running>())
{
}

PluginMessageThread::~PluginMessageThread()
{
    running.reset();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

} // namespace ombrix::bench
