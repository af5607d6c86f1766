#pragma once

#include <atomic>

namespace ombrix::testing
{
// The source file whose framework assertions the running test expects, or null.
inline std::atomic<const char*>& expectedAssertionSource()
{
    static std::atomic<const char*> source { nullptr };
    return source;
}

// While one lives, framework assertions raised in the named framework file do not
// fail the test: for a test that feeds the framework what a faulty host would, where a
// debug build of the framework rightly complains before our code copes with it.
struct ScopedExpectedAssertions
{
    explicit ScopedExpectedAssertions (const char* frameworkFile) { expectedAssertionSource() = frameworkFile; }
    ~ScopedExpectedAssertions() { expectedAssertionSource() = nullptr; }
    ScopedExpectedAssertions (const ScopedExpectedAssertions&) = delete;
    ScopedExpectedAssertions& operator= (const ScopedExpectedAssertions&) = delete;
};
} // namespace ombrix::testing
