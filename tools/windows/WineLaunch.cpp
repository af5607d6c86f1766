// Runs the program named by the rest of its command line (passed on exactly as given) and
// ends with that program's exit code as Windows reports it.
//
// Wine gives a process whose Windows side has ended about half a second to end on the
// Unix side too, then kills it. A test that opened a window has loaded the display and
// graphics libraries, whose Unix teardown on a loaded machine can take longer: the test
// passed and ended with 0, yet its process was killed and CTest saw a failure. This
// launcher asks Windows for the exit code instead, so a real failure (a nonzero code, an
// exception ending the process) still fails, and a kill after the end does not.
//
// Wine also, now and then on a loaded machine, fails to create a process at all, with an
// internal error (1359); a test run directly by Wine was seen to end at once with no
// output in the same way. The launcher then starts it again, a few times, and says so.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// The command line after this program's own name, as Windows splits the first word: a
// quoted name runs to the closing quote, any other to the first blank.
std::wstring restOfCommandLine()
{
    const wchar_t* line = GetCommandLineW();
    if (*line == L'"')
    {
        ++line;
        while (*line != L'\0' && *line != L'"')
            ++line;
        if (*line == L'"')
            ++line;
    }
    else
    {
        while (*line != L'\0' && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

constexpr int maxAttempts = 4;

HANDLE inheritable (DWORD which)
{
    const HANDLE handle = GetStdHandle (which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation (handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}
} // namespace

int main()
{
    // The mark that this launcher started (tools/windows/wine-run.sh starts a run again
    // only when it finds none).
    if (const wchar_t* mark = _wgetenv (L"OMBRIX_WINE_LAUNCH_MARK"); mark != nullptr && *mark != L'\0')
    {
        const HANDLE file = CreateFileW (mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle (file);
    }

    std::wstring command = restOfCommandLine();
    if (command.empty())
    {
        std::fputs ("usage: ombrix-wine-launch program [arguments]\n", stderr);
        return 2;
    }

    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable (STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable (STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable (STD_ERROR_HANDLE);
    PROCESS_INFORMATION process {};
    for (int attempt = 1;; ++attempt)
    {
        if (CreateProcessW (nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
            break;
        const DWORD error = GetLastError();
        std::fprintf (stderr, "ombrix-wine-launch: cannot start the program (error %lu)\n", error);
        if (error != ERROR_INTERNAL_ERROR || attempt == maxAttempts)
            return 127;
        Sleep ((DWORD) (200 * attempt));
    }
    CloseHandle (process.hThread);
    WaitForSingleObject (process.hProcess, INFINITE);
    DWORD code = 1;
    if (! GetExitCodeProcess (process.hProcess, &code))
        code = 1;
    CloseHandle (process.hProcess);

    // Wine hands the host only the low byte: an exception's status would read as a small
    // number or, for some, as success. Those are named and end as a plain failure.
    if (code > 255)
    {
        std::fprintf (stderr, "ombrix-wine-launch: the program ended with status 0x%08lx\n", code);
        return 1;
    }
    return (int) code;
}
