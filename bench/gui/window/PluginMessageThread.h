#pragma once

#include <memory>

namespace ombrix::bench
{

/** The message thread the plug-in's VST3 module runs until a host attaches its run loop,
    the very class the module compiles. While an instance lives it is the process's
    message thread; afterwards the thread that created it is again. */
class PluginMessageThread
{
public:
    PluginMessageThread();
    ~PluginMessageThread();

private:
    struct Running;
    std::unique_ptr<Running> running;
};

} // namespace ombrix::bench
