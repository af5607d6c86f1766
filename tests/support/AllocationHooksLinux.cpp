#include "support/AllocationHooks.h"

#include <cstdio>
#include <cstdlib>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

using namespace ombrix::test::allocationHooks;

// The C allocator and the thread library's locks are counted too: the framework's heap
// blocks and buffers allocate with malloc, not new, and its critical sections are pthread
// mutexes. The definitions here replace the C library's for the whole process, a plug-in
// the executable loads included. Sanitizer runtimes own malloc and the locks themselves,
// so there only new and delete are counted.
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

namespace ombrix::test::allocationHooks
{

ThreadState& threadState() noexcept
{
    thread_local ThreadState state;
    return state;
}

// The definitions above are the process's from its start.
void install() noexcept {}

void* allocate (std::size_t size) noexcept
{
#if OMBRIX_COUNT_C_ALLOCATIONS
    return __libc_malloc (size);
#else
    return std::malloc (size);
#endif
}

void* allocateAligned (std::size_t alignment, std::size_t size) noexcept
{
#if OMBRIX_COUNT_C_ALLOCATIONS
    return __libc_memalign (alignment, size);
#else
    return std::aligned_alloc (alignment, size);
#endif
}

void release (void* p) noexcept
{
#if OMBRIX_COUNT_C_ALLOCATIONS
    __libc_free (p);
#else
    std::free (p);
#endif
}

void releaseAligned (void* p) noexcept
{
    release (p);
}

int captureStack (void** frames, int capacity) noexcept
{
    return backtrace (frames, capacity);
}

std::string describeFrame (void* frame)
{
    Dl_info info {};
    char line[160];
    if (dladdr (frame, &info) == 0 || info.dli_fname == nullptr)
    {
        std::snprintf (line, sizeof (line), "%p", frame);
        return line;
    }
    const char* symbol = info.dli_sname;
    int status = 0;
    char* demangled = symbol != nullptr ? abi::__cxa_demangle (symbol, nullptr, nullptr, &status) : nullptr;
    std::snprintf (line, sizeof (line), "%s+0x%lx ", info.dli_fname, (unsigned long) ((char*) frame - (char*) info.dli_fbase));
    std::string text = line;
    text += demangled != nullptr ? demangled : (symbol != nullptr ? symbol : "?");
    std::free (demangled);
    return text;
}

} // namespace ombrix::test::allocationHooks
