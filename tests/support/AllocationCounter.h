#pragma once

#include <cstddef>

namespace ombrix::test
{

/** Counts heap allocations (operator new, and outside sanitizer builds the C allocator
    too) made on the current thread while an instance is alive. The replacements live in
    AllocationCounter.cpp; this is the one place in the test binary that replaces them.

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
