#pragma once

#include <cstddef>
#include <string>

// What AllocationCounter needs of the platform: the counting entry points its hooks call
// (AllocationCounter.cpp), and per platform the hooks themselves, an allocator that does
// not count and the call stack (AllocationHooksLinux.cpp, AllocationHooksWindows.cpp).
namespace ombrix::test::allocationHooks
{

// What the counter keeps per thread.
struct ThreadState
{
    bool counting = false;
    std::size_t allocations = 0, frees = 0, locks = 0;

    // The first counted event's call stack, kept for the failure message.
    bool captureArmed = false;
    bool capturing = false;
    void* stack[64] {};
    int depth = 0;
};

// This thread's state, reached without locking or allocating through the hooks (the
// compiler's emulated thread-locals on Windows lock a mutex on a thread's first use).
ThreadState& threadState() noexcept;

// Count an event when the calling thread counts.
void countAllocation() noexcept;
void countFree() noexcept;
void countLock() noexcept;

// Puts the hooks in place for the modules loaded by now; called before counting starts.
void install() noexcept;

// The C allocator, not counted.
void* allocate (std::size_t size) noexcept;
void* allocateAligned (std::size_t alignment, std::size_t size) noexcept;
void release (void* p) noexcept;
void releaseAligned (void* p) noexcept;

// Fills `frames` with the caller's return addresses; returns how many.
int captureStack (void** frames, int capacity) noexcept;

// One line naming the module and offset (and the symbol where known) of a frame.
std::string describeFrame (void* frame);

} // namespace ombrix::test::allocationHooks
