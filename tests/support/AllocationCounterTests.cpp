#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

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
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_EQ (counter.count(), 1u); // only new: the C allocator belongs to the runtime here
#else
    EXPECT_EQ (counter.count(), 2u);
#endif
}

TEST (AllocationCounter, CountsFreesAndLocksAndKeepsTheFirstStack)
{
    std::mutex mutex;
    {
        // Windows' thread library makes a mutex's state on its first lock.
        const std::lock_guard<std::mutex> hold (mutex);
    }
    ombrix::test::AllocationCounter counter;
    EXPECT_TRUE (counter.firstEventStack().empty());
    {
        std::unique_ptr<int> during (new int (4));
        escaped = during.get();
    }
    {
        const std::lock_guard<std::mutex> hold (mutex);
    }
    EXPECT_EQ (counter.count(), 1u);
    EXPECT_EQ (counter.frees(), 1u);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_EQ (counter.locks(), 0u);
#else
    EXPECT_EQ (counter.locks(), 1u);
#endif
    EXPECT_FALSE (counter.firstEventStack().empty());
}
