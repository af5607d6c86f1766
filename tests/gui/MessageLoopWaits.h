#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// Waits for the message thread in tests. A loaded machine may hold back a timer, a
// queued call or an X event for a long while: a test waits for the state it needs,
// with a deadline far beyond any normal delay, and never bets on a fixed time.
namespace ombrix::testing
{

// Runs the message loop for at least this long.
inline void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Runs the message loop until the condition holds; false when it never did within
// the deadline.
inline bool waitUntil (const std::function<bool()>& condition, int deadlineMs = 20000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) deadlineMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        pump (5);
    }
    return true;
}

// Waits until every timer of the message thread that is due within this time has run: a
// timer started now fires after those due earlier.
inline bool waitOutTimersDueWithin (int milliseconds)
{
    struct Flag : juce::Timer
    {
        bool fired = false;
        void timerCallback() override
        {
            stopTimer();
            fired = true;
        }
    } flag;
    flag.startTimer (milliseconds);
    return waitUntil ([&] { return flag.fired; });
}

} // namespace ombrix::testing
