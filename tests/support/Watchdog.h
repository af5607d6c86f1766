#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace ombrix::testing
{

// Guards a call that must return. A parser caught in an endless loop cannot be
// stopped from outside, so when the guarded scope has not ended within the grace
// time the whole test process ends with a message naming the call: the run fails
// instead of stalling until the test driver's own limit. The grace time is generous
// on purpose; a loaded machine must never trip it.
class Watchdog
{
public:
    explicit Watchdog (std::string whatIn, std::chrono::seconds grace = std::chrono::seconds (120))
        : what (std::move (whatIn)),
          watcher ([this, grace] {
              std::unique_lock lock (mutex);
              if (! ended.wait_for (lock, grace, [this] { return done; }))
              {
                  std::fprintf (stderr, "\nWatchdog: \"%s\" did not return within %lld s\n", what.c_str(), (long long) grace.count());
                  std::fflush (stderr);
                  std::_Exit (EXIT_FAILURE);
              }
          })
    {
    }

    ~Watchdog()
    {
        {
            std::lock_guard lock (mutex);
            done = true;
        }
        ended.notify_one();
        watcher.join();
    }

    Watchdog (const Watchdog&) = delete;
    Watchdog& operator= (const Watchdog&) = delete;

private:
    std::string what;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watcher; // last, so it starts once the rest is built
};

} // namespace ombrix::testing
