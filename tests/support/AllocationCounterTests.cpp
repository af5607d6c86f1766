#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Escapes the pointer so the allocation cannot be elided.
int* volatile escaped = nullptr;
} // namespace

TEST (AllocationCounter, CountsOnlyWhileAlive)
{
    std::unique_ptr<int> before (new int (1));
    ombrix::test::AllocationCounter counter;
    std::unique_ptr<int> during (new int (2));
    escaped = during.get();
    EXPECT_EQ (counter.count(), 1u);
}

TEST (AllocationCounter, CountsTheCAllocatorOnce)
{
    ombrix::test::AllocationCounter counter;
    void* volatile p = std::malloc (32);
    std::free (p);
    std::unique_ptr<int> during (new int (3));
    escaped = during.get();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
    EXPECT_EQ (counter.count(), 1u);  // only new: the C allocator belongs to the runtime here
#else
    EXPECT_EQ (counter.count(), 2u);
#endif
}
