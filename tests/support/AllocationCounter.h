#pragma once

#include <cstddef>

namespace ombrix::test
{

/** Counts global operator new calls made on the current thread while an instance is
    alive. The replacement operator new lives in AllocationCounter.cpp; this is the one
    place in the test binary that replaces it.

        AllocationCounter counter;
        section.prepare (96000.0);
        EXPECT_EQ (counter.count(), 0u);
*/
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();
    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    /** Allocations on this thread since construction. */
    std::size_t count() const noexcept;

private:
    std::size_t start;
    bool wasCounting;
};

} // namespace ombrix::test
