#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <utility>

namespace ombrix::gui
{

// A one-shot call on the message thread, owned by the component that wants it, so it can
// never outlive its owner: the framework's self-deleting delayed calls stay allocated until
// they fire, even when the window (or the whole plug-in) has gone by then. Starting it again
// replaces the call still waiting. Message thread only.
class DelayedCall final : private juce::Timer
{
public:
    DelayedCall() = default;
    ~DelayedCall() override { stopTimer(); }

    void start (int milliseconds, std::function<void()> callback)
    {
        pending = std::move (callback);
        startTimer (milliseconds);
    }

    void cancel()
    {
        stopTimer();
        pending = nullptr;
    }

private:
    void timerCallback() override
    {
        stopTimer();
        // Taken out first: the call may start this again.
        auto call = std::exchange (pending, nullptr);
        if (call)
            call();
    }

    std::function<void()> pending;

    JUCE_DECLARE_NON_COPYABLE (DelayedCall)
};

} // namespace ombrix::gui
