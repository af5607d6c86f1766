#pragma once

#include <cstddef>
#include <string>

// What AllocationCounter needs of the platform: the counting entry points its hooks call
// (AllocationCounter.cpp), and per platform the hooks themselves, an allocator that does
// not count and the call stack (AllocationHooksLinux.cpp, AllocationHooksWindows.cpp).
namespace ombrix::test::allocationHooks
{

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
