#include "support/AllocationHooks.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include <pthread.h>
#include <windows.h>
#include <psapi.h>

using namespace ombrix::test::allocationHooks;

// Windows binds a module's calls into the C runtime and the system at load time, through
// the module's import table: the hooks take the place of the C allocator's and the system
// locks' entries in the tables of the test executable and of every module of ours it loads
// (the plug-in), found again whenever a counter starts. The system's own modules keep
// theirs, as glibc's internal calls are not counted on Linux. The thread library is linked
// into each module; the executable's calls to its locks are wrapped at link time
// (-Wl,--wrap), a plug-in's own std::mutex is not seen here.
namespace
{
struct Real
{
    void*(__cdecl* malloc) (std::size_t) = nullptr;
    void*(__cdecl* calloc) (std::size_t, std::size_t) = nullptr;
    void*(__cdecl* realloc) (void*, std::size_t) = nullptr;
    void (__cdecl* free) (void*) = nullptr;
    void*(__cdecl* alignedMalloc) (std::size_t, std::size_t) = nullptr;
    void*(__cdecl* alignedRealloc) (void*, std::size_t, std::size_t) = nullptr;
    void (__cdecl* alignedFree) (void*) = nullptr;
    void (WINAPI* enterCriticalSection) (LPCRITICAL_SECTION) = nullptr;
    BOOL (WINAPI* tryEnterCriticalSection)
    (LPCRITICAL_SECTION) = nullptr;
    void (WINAPI* acquireExclusive) (PSRWLOCK) = nullptr;
    void (WINAPI* acquireShared) (PSRWLOCK) = nullptr;
    BOOLEAN (WINAPI* tryAcquireExclusive)
    (PSRWLOCK) = nullptr;
    BOOLEAN (WINAPI* tryAcquireShared)
    (PSRWLOCK) = nullptr;
};

template <typename Function>
void lookUp (Function& f, HMODULE module, const char* name)
{
    f = reinterpret_cast<Function> (reinterpret_cast<void*> (GetProcAddress (module, name)));
}

const Real& real()
{
    static const Real r = [] {
        Real found;
        const auto crt = GetModuleHandleW (L"msvcrt.dll");
        const auto kernel = GetModuleHandleW (L"kernel32.dll");
        lookUp (found.malloc, crt, "malloc");
        lookUp (found.calloc, crt, "calloc");
        lookUp (found.realloc, crt, "realloc");
        lookUp (found.free, crt, "free");
        lookUp (found.alignedMalloc, crt, "_aligned_malloc");
        lookUp (found.alignedRealloc, crt, "_aligned_realloc");
        lookUp (found.alignedFree, crt, "_aligned_free");
        lookUp (found.enterCriticalSection, kernel, "EnterCriticalSection");
        lookUp (found.tryEnterCriticalSection, kernel, "TryEnterCriticalSection");
        lookUp (found.acquireExclusive, kernel, "AcquireSRWLockExclusive");
        lookUp (found.acquireShared, kernel, "AcquireSRWLockShared");
        lookUp (found.tryAcquireExclusive, kernel, "TryAcquireSRWLockExclusive");
        lookUp (found.tryAcquireShared, kernel, "TryAcquireSRWLockShared");
        return found;
    }();
    return r;
}

// A hook: counts one event, then calls the real function held in `field`.
template <auto field, void (*count)() noexcept, typename Result, typename... Args>
Result counted (Args... args)
{
    count();
    return (real().*field) (args...);
}

// A free is counted when it frees something.
template <auto field>
void countedFree (void* p)
{
    if (p != nullptr)
        countFree();
    (real().*field) (p);
}

// Import-table entries holding `from` are pointed at `to`.
struct Replacement
{
    void* from;
    void* to;
};

template <typename Function>
Replacement replace (Function from, Function to)
{
    return { reinterpret_cast<void*> (from), reinterpret_cast<void*> (to) };
}

void patchImports (HMODULE module, const Replacement* replacements, int count)
{
    auto* base = reinterpret_cast<BYTE*> (module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*> (base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*> (base + dos->e_lfanew);
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*> (base + directory.VirtualAddress); d->Name != 0; ++d)
        for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*> (base + d->FirstThunk); slot->u1.Function != 0; ++slot)
            for (int i = 0; i < count; ++i)
                if (replacements[i].from != nullptr && reinterpret_cast<void*> (slot->u1.Function) == replacements[i].from)
                {
                    DWORD previous = 0;
                    if (VirtualProtect (&slot->u1.Function, sizeof (slot->u1.Function), PAGE_READWRITE, &previous))
                    {
                        slot->u1.Function = reinterpret_cast<ULONG_PTR> (replacements[i].to);
                        VirtualProtect (&slot->u1.Function, sizeof (slot->u1.Function), previous, &previous);
                    }
                }
}

// The modules of this program and the plug-ins it loaded, not Windows' own.
bool isOurs (HMODULE module)
{
    wchar_t path[MAX_PATH], windows[MAX_PATH];
    const auto length = GetModuleFileNameW (module, path, MAX_PATH);
    const auto windowsLength = GetWindowsDirectoryW (windows, MAX_PATH);
    return length > 0 && windowsLength > 0 && _wcsnicmp (path, windows, windowsLength) != 0;
}

constexpr int maxModules = 1024;
HMODULE patched[maxModules];
int numPatched = 0;
SRWLOCK patching = SRWLOCK_INIT;
} // namespace

// The executable's own lock calls (std::mutex, std::shared_mutex, the framework's thread
// library users) reach these through the link's --wrap options.
extern "C"
{
    int __real_pthread_mutex_lock (pthread_mutex_t*);
    int __real_pthread_mutex_trylock (pthread_mutex_t*);
    int __real_pthread_rwlock_rdlock (pthread_rwlock_t*);
    int __real_pthread_rwlock_wrlock (pthread_rwlock_t*);

    int __wrap_pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        countLock();
        return __real_pthread_mutex_lock (mutex);
    }

    int __wrap_pthread_mutex_trylock (pthread_mutex_t* mutex)
    {
        countLock();
        return __real_pthread_mutex_trylock (mutex);
    }

    int __wrap_pthread_rwlock_rdlock (pthread_rwlock_t* lock)
    {
        countLock();
        return __real_pthread_rwlock_rdlock (lock);
    }

    int __wrap_pthread_rwlock_wrlock (pthread_rwlock_t* lock)
    {
        countLock();
        return __real_pthread_rwlock_wrlock (lock);
    }
}

namespace ombrix::test::allocationHooks
{

ThreadState& threadState() noexcept
{
    // A slot of the system's own thread-local storage, taken by the first thread to ask;
    // each thread's state comes from the process heap, not from the hooked allocator.
    static std::atomic<DWORD> slot { TLS_OUT_OF_INDEXES };
    auto index = slot.load (std::memory_order_acquire);
    if (index == TLS_OUT_OF_INDEXES)
    {
        const auto fresh = TlsAlloc();
        if (slot.compare_exchange_strong (index, fresh))
            index = fresh;
        else
            TlsFree (fresh);
    }
    auto* state = static_cast<ThreadState*> (TlsGetValue (index));
    if (state == nullptr)
    {
        state = new (HeapAlloc (GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof (ThreadState))) ThreadState();
        TlsSetValue (index, state);
    }
    return *state;
}

void install() noexcept
{
    const auto& r = real();
    const Replacement replacements[] {
        replace (r.malloc, &counted<&Real::malloc, countAllocation, void*, std::size_t>),
        replace (r.calloc, &counted<&Real::calloc, countAllocation, void*, std::size_t, std::size_t>),
        replace (r.realloc, &counted<&Real::realloc, countAllocation, void*, void*, std::size_t>),
        replace (r.free, &countedFree<&Real::free>),
        replace (r.alignedMalloc, &counted<&Real::alignedMalloc, countAllocation, void*, std::size_t, std::size_t>),
        replace (r.alignedRealloc, &counted<&Real::alignedRealloc, countAllocation, void*, void*, std::size_t, std::size_t>),
        replace (r.alignedFree, &countedFree<&Real::alignedFree>),
        replace (r.enterCriticalSection, &counted<&Real::enterCriticalSection, countLock, void, LPCRITICAL_SECTION>),
        replace (r.tryEnterCriticalSection, &counted<&Real::tryEnterCriticalSection, countLock, BOOL, LPCRITICAL_SECTION>),
        replace (r.acquireExclusive, &counted<&Real::acquireExclusive, countLock, void, PSRWLOCK>),
        replace (r.acquireShared, &counted<&Real::acquireShared, countLock, void, PSRWLOCK>),
        replace (r.tryAcquireExclusive, &counted<&Real::tryAcquireExclusive, countLock, BOOLEAN, PSRWLOCK>),
        replace (r.tryAcquireShared, &counted<&Real::tryAcquireShared, countLock, BOOLEAN, PSRWLOCK>),
    };

    HMODULE modules[maxModules];
    DWORD bytes = 0;
    if (! EnumProcessModules (GetCurrentProcess(), modules, sizeof (modules), &bytes))
        return;
    const int loaded = (int) std::min<DWORD> (bytes / sizeof (HMODULE), maxModules);

    real().acquireExclusive (&patching);
    for (int m = 0; m < loaded; ++m)
    {
        bool done = false;
        for (int i = 0; i < numPatched && ! done; ++i)
            done = patched[i] == modules[m];
        if (done || numPatched == maxModules)
            continue;
        if (isOurs (modules[m]))
            patchImports (modules[m], replacements, (int) std::size (replacements));
        patched[numPatched++] = modules[m];
    }
    ReleaseSRWLockExclusive (&patching);
}

void* allocate (std::size_t size) noexcept
{
    return real().malloc (size);
}

void* allocateAligned (std::size_t alignment, std::size_t size) noexcept
{
    return real().alignedMalloc (size, alignment);
}

void release (void* p) noexcept
{
    real().free (p);
}

void releaseAligned (void* p) noexcept
{
    real().alignedFree (p);
}

int captureStack (void** frames, int capacity) noexcept
{
    return (int) CaptureStackBackTrace (1, (DWORD) capacity, frames, nullptr);
}

std::string describeFrame (void* frame)
{
    char line[MAX_PATH + 32];
    HMODULE module = nullptr;
    char name[MAX_PATH] {};
    if (GetModuleHandleExA (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR> (frame), &module)
        && GetModuleFileNameA (module, name, MAX_PATH) > 0)
        std::snprintf (line, sizeof (line), "%s+0x%llx", name,
                       (unsigned long long) (static_cast<char*> (frame) - reinterpret_cast<char*> (module)));
    else
        std::snprintf (line, sizeof (line), "%p", frame);
    return line;
}

} // namespace ombrix::test::allocationHooks
