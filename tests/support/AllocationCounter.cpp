#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

#ifdef _WIN32
 #include <malloc.h>
#endif

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
} // namespace

// The C allocator is counted too: the framework's heap blocks and buffers allocate with
// malloc, not new. Sanitizer runtimes own malloc themselves, and on Windows the C
// runtime's malloc cannot be replaced: there only new is counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
#define OMBRIX_COUNT_C_ALLOCATIONS 0
#else
#define OMBRIX_COUNT_C_ALLOCATIONS 1
#endif

#if OMBRIX_COUNT_C_ALLOCATIONS
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);

void* malloc (std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    if (counting)
        ++allocations;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}
#endif

namespace
{
// Allocates without counting again in the C allocator above.
void* rawAllocate (std::size_t size) noexcept
{
#if OMBRIX_COUNT_C_ALLOCATIONS
    return __libc_malloc (size);
#else
    return std::malloc (size);
#endif
}

void* rawAllocateAligned (std::size_t alignment, std::size_t size) noexcept
{
#if OMBRIX_COUNT_C_ALLOCATIONS
    return __libc_memalign (alignment, size);
#elif defined(_WIN32)
    return _aligned_malloc (size, alignment);
#else
    return std::aligned_alloc (alignment, size);
#endif
}

// Windows keeps aligned blocks apart from the others: they go back through their own call.
void rawFreeAligned (void* p) noexcept
{
#if defined(_WIN32) && ! OMBRIX_COUNT_C_ALLOCATIONS
    _aligned_free (p);
#else
    std::free (p);
#endif
}

void* allocate (std::size_t size)
{
    if (counting)
        ++allocations;

    if (size == 0)
        size = 1;

    if (void* p = rawAllocate (size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (counting)
        ++allocations;

    const auto align = static_cast<std::size_t> (alignment);
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

    if (void* p = rawAllocateAligned (align, rounded))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { rawFreeAligned (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { rawFreeAligned (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { rawFreeAligned (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { rawFreeAligned (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

namespace ombrix::test
{

AllocationCounter::AllocationCounter() noexcept : start (allocations), wasCounting (counting)
{
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    counting = wasCounting;
}

std::size_t AllocationCounter::count() const noexcept
{
    return allocations - start;
}

} // namespace ombrix::test
