#pragma once

#include <cstddef>
#include <string>

namespace ombrix::test
{

/** Counts heap allocations (operator new, and outside sanitizer builds the C allocator
    too), frees and mutex locks made on the current thread while an instance is alive.
    operator new and delete are replaced in AllocationCounter.cpp, the one place in the
    test binary that replaces them; the C allocator and the locks are hooked per platform
    (AllocationHooksLinux.cpp, AllocationHooksWindows.cpp). A plug-in the test executable
    loads is counted too: on Linux its references to the allocator and to the thread
    library bind to the executable's definitions first, on Windows its import table is
    pointed at the hooks (its C allocator and its system locks, not its own std::mutex).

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

    /** Frees (the C allocator's free and operator delete) on this thread since construction.
        Sanitizer builds count none. */
    std::size_t frees() const noexcept;

    /** Mutex and reader-writer lock acquisitions (trying included) on this thread since
        construction. Sanitizer builds count none. */
    std::size_t locks() const noexcept;

    /** The call stack of the first allocation, free or lock counted, one frame per line;
        empty when there was none. */
    std::string firstEventStack() const;

private:
    std::size_t startAllocations = 0, startFrees = 0, startLocks = 0;
    bool wasCounting = false;
};

} // namespace ombrix::test
