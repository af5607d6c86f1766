#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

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
    capturedDepth = backtrace (capturedStack, 64);
    capturing = false;
}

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
} // namespace

// The C allocator and the thread library's locks are counted too: the framework's heap
// blocks and buffers allocate with malloc, not new, and its critical sections are pthread
// mutexes. Sanitizer runtimes own malloc and the locks themselves, so there only new is
// counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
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
    void __libc_free (void*);

    void* malloc (std::size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        countAllocation();
        return __libc_realloc (p, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, std::size_t alignment, std::size_t size)
    {
        countAllocation();
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }

    void free (void* p)
    {
        if (p != nullptr)
            countFree();
        __libc_free (p);
    }
}

namespace
{
// The thread library's own entry points, found once. The public names resolve to the
// definitions below, so the real ones are looked up past this executable.
template <typename Function>
Function nextDefinition (const char* name) noexcept
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

using MutexCall = int (*) (pthread_mutex_t*);
using RwLockCall = int (*) (pthread_rwlock_t*);
} // namespace

extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        static const auto real = nextDefinition<MutexCall> ("pthread_mutex_lock");
        countLock();
        return real (mutex);
    }

    int pthread_mutex_trylock (pthread_mutex_t* mutex)
    {
        static const auto real = nextDefinition<MutexCall> ("pthread_mutex_trylock");
        countLock();
        return real (mutex);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
    {
        static const auto real = nextDefinition<RwLockCall> ("pthread_rwlock_rdlock");
        countLock();
        return real (lock);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
    {
        static const auto real = nextDefinition<RwLockCall> ("pthread_rwlock_wrlock");
        countLock();
        return real (lock);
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
#else
    return std::aligned_alloc (alignment, size);
#endif
}

void* allocate (std::size_t size)
{
    countAllocation();

    if (size == 0)
        size = 1;

    if (void* p = rawAllocate (size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    countAllocation();

    const auto align = static_cast<std::size_t> (alignment);
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

    if (void* p = rawAllocateAligned (align, rounded))
        return p;

    throw std::bad_alloc();
}

// Outside sanitizer builds free() above counts; there only delete can.
void release (void* p) noexcept
{
#if ! OMBRIX_COUNT_C_ALLOCATIONS
    if (p != nullptr)
        countFree();
#endif
    std::free (p);
}
} // namespace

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
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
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
        return backtrace (frames, 2) > 0;
    }();
    (void) unwinderLoaded;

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
    {
        Dl_info info {};
        char line[160];
        if (dladdr (capturedStack[i], &info) != 0 && info.dli_fname != nullptr)
        {
            const char* symbol = info.dli_sname;
            int status = 0;
            char* demangled = symbol != nullptr ? abi::__cxa_demangle (symbol, nullptr, nullptr, &status) : nullptr;
            std::snprintf (line, sizeof (line), "%s+0x%lx ", info.dli_fname,
                           (unsigned long) ((char*) capturedStack[i] - (char*) info.dli_fbase));
            text += line;
            text += demangled != nullptr ? demangled : (symbol != nullptr ? symbol : "?");
            std::free (demangled);
        }
        else
        {
            std::snprintf (line, sizeof (line), "%p", capturedStack[i]);
            text += line;
        }
        text += '\n';
    }
    counting = was;
    return text;
}

} // namespace ombrix::test
