/*
 * Replaces the global operator new and delete so that each C++ heap request is counted and then
 * served by the uncounted allocator in allocationHooks. countAllocation, countFree and countLock
 * bump per-thread counters only while that thread has counting on and is not capturing a stack,
 * and the first counted event after arming records its call stack. AllocationCounter snapshots the
 * counters, arms the capture and turns counting on. Its accessors return differences from that
 * snapshot, and its destructor restores the earlier counting flag, so counters can nest.
 */
#include "support/AllocationCounter.h"

#include "support/AllocationHooks.h"

#include <new>

namespace
{
using ombrix::test::allocationHooks::threadState;

void captureFirstEvent (ombrix::test::allocationHooks::ThreadState& state) noexcept
{
    // Disarming before the capture keeps only the first event's stack. Setting capturing around
    // captureStack means any allocation or lock it makes is neither counted nor captured again.
    if (! state.captureArmed || state.capturing)
        return;
    state.captureArmed = false;
    state.capturing = true;
    // 64 matches the size of ThreadState::stack.
    state.depth = ombrix::test::allocationHooks::captureStack (state.stack, 64);
    state.capturing = false;
}

void* allocate (std::size_t size)
{
    ombrix::test::allocationHooks::countAllocation();

    // A zero-byte request becomes one byte, so each new still returns its own non-null pointer.
    if (size == 0)
        size = 1;

    // The allocation is already counted even when it fails and std::bad_alloc is thrown.
    if (void* p = ombrix::test::allocationHooks::allocate (size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    ombrix::test::allocationHooks::countAllocation();

    const auto align = static_cast<std::size_t> (alignment);
    // Rounds the size up to a multiple of the alignment, with zero treated as 1. For example, size
    // 10 with alignment 32 gives (10 + 31) / 32 * 32 = 32.
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

    if (void* p = ombrix::test::allocationHooks::allocateAligned (align, rounded))
        return p;

    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    // Deleting null is passed on but not counted as a free.
    if (p != nullptr)
        ombrix::test::allocationHooks::countFree();
    ombrix::test::allocationHooks::release (p);
}

void releaseAligned (void* p) noexcept
{
    if (p != nullptr)
        ombrix::test::allocationHooks::countFree();
    ombrix::test::allocationHooks::releaseAligned (p);
}
} // namespace

namespace ombrix::test::allocationHooks
{

void countAllocation() noexcept
{
    auto& state = threadState();
    if (state.counting && ! state.capturing)
    {
        ++state.allocations;
        captureFirstEvent (state);
    }
}

void countFree() noexcept
{
    auto& state = threadState();
    if (state.counting && ! state.capturing)
    {
        ++state.frees;
        captureFirstEvent (state);
    }
}

void countLock() noexcept
{
    auto& state = threadState();
    if (state.counting && ! state.capturing)
    {
        ++state.locks;
        captureFirstEvent (state);
    }
}

} // namespace ombrix::test::allocationHooks

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }

// The nothrow forms reuse the throwing path and turn its std::bad_alloc into nullptr.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

// Sized forms ignore the size. Aligned forms go to releaseAligned, so each block returns to the
// function family that made it.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }

namespace ombrix::test
{

AllocationCounter::AllocationCounter() noexcept
{
    // The first unwind loads the unwinder, which allocates: do it before counting starts.
    static const bool unwinderLoaded = [] {
        void* frames[2];
        return allocationHooks::captureStack (frames, 2) > 0;
    }();
    (void) unwinderLoaded;
    // On Windows this patches the import tables of modules loaded so far, so it must run before
    // counting starts.
    allocationHooks::install();

    auto& state = allocationHooks::threadState();
    // Snapshots rather than resets, so an enclosing counter keeps its own totals.
    startAllocations = state.allocations;
    startFrees = state.frees;
    startLocks = state.locks;
    wasCounting = state.counting;
    // A new counter discards any stack captured earlier on this thread and waits for its own first
    // event.
    state.depth = 0;
    state.captureArmed = true;
    state.counting = true;
}

AllocationCounter::~AllocationCounter()
{
    allocationHooks::threadState().counting = wasCounting;
}

std::size_t AllocationCounter::count() const noexcept
{
    return allocationHooks::threadState().allocations - startAllocations;
}

std::size_t AllocationCounter::frees() const noexcept
{
    return allocationHooks::threadState().frees - startFrees;
}

std::size_t AllocationCounter::locks() const noexcept
{
    return allocationHooks::threadState().locks - startLocks;
}

std::string AllocationCounter::firstEventStack() const
{
    auto& state = allocationHooks::threadState();
    const bool was = state.counting;
    // describeFrame and the string appends allocate, so counting is paused while the text is built
    // and the earlier flag is restored afterwards.
    state.counting = false;
    std::string text;
    for (int i = 0; i < state.depth; ++i)
        text += allocationHooks::describeFrame (state.stack[i]) + '\n';
    state.counting = was;
    return text;
}

} // namespace ombrix::test
