#include "support/AllocationCounter.h"

#include "support/AllocationHooks.h"

#include <new>

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t freeCount = 0;
thread_local std::size_t lockCount = 0;

// The first counted event's call stack, kept for the failure message.
thread_local bool captureArmed = false;
thread_local bool capturing = false;
thread_local void* capturedStack[64];
thread_local int capturedDepth = 0;

void captureFirstEvent() noexcept
{
    if (! captureArmed || capturing)
        return;
    captureArmed = false;
    capturing = true;
    capturedDepth = ombrix::test::allocationHooks::captureStack (capturedStack, 64);
    capturing = false;
}

void* allocate (std::size_t size)
{
    ombrix::test::allocationHooks::countAllocation();

    if (size == 0)
        size = 1;

    if (void* p = ombrix::test::allocationHooks::allocate (size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    ombrix::test::allocationHooks::countAllocation();

    const auto align = static_cast<std::size_t> (alignment);
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

    if (void* p = ombrix::test::allocationHooks::allocateAligned (align, rounded))
        return p;

    throw std::bad_alloc();
}

void release (void* p) noexcept
{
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
    if (counting && ! capturing)
    {
        ++allocations;
        captureFirstEvent();
    }
}

void countFree() noexcept
{
    if (counting && ! capturing)
    {
        ++freeCount;
        captureFirstEvent();
    }
}

void countLock() noexcept
{
    if (counting && ! capturing)
    {
        ++lockCount;
        captureFirstEvent();
    }
}

} // namespace ombrix::test::allocationHooks

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }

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
    : startAllocations (allocations), startFrees (freeCount), startLocks (lockCount), wasCounting (counting)
{
    // The first unwind loads the unwinder, which allocates: do it before counting starts.
    static const bool unwinderLoaded = [] {
        void* frames[2];
        return allocationHooks::captureStack (frames, 2) > 0;
    }();
    (void) unwinderLoaded;
    allocationHooks::install();

    capturedDepth = 0;
    captureArmed = true;
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    counting = wasCounting;
}

std::size_t AllocationCounter::count() const noexcept
{
    return allocations - startAllocations;
}

std::size_t AllocationCounter::frees() const noexcept
{
    return freeCount - startFrees;
}

std::size_t AllocationCounter::locks() const noexcept
{
    return lockCount - startLocks;
}

std::string AllocationCounter::firstEventStack() const
{
    const bool was = counting;
    counting = false;
    std::string text;
    for (int i = 0; i < capturedDepth; ++i)
        text += allocationHooks::describeFrame (capturedStack[i]) + '\n';
    counting = was;
    return text;
}

} // namespace ombrix::test
