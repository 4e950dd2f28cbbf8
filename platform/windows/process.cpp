// process.cpp -- start-up, the thread's priority, the environment's TEMP,
// and memory.
#include "platform/windows/internal.h"
#include "platform/removal_list.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace backend {

namespace {

// Large enough for any environment value (32767 characters and a NUL).
const DWORD TEMP_BUFFER_SIZE = 32768;
char temp_buffer[TEMP_BUFFER_SIZE];

}  // namespace

// True when the variable is set, not empty, and fits the buffer.
static bool read_variable(const char *name)
{
    DWORD length = ::GetEnvironmentVariableA(name, temp_buffer, TEMP_BUFFER_SIZE);
    return length > 0 && length < TEMP_BUFFER_SIZE;
}

HANDLE get_current_thread()
{
    return ::GetCurrentThread();
}

static uint64_t mixed(uint64_t value)
{
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// A set's identity only has to tell two cuts apart: the clocks, the
// process and a count within it do that, with no library beyond kernel32.
BOOL random_bytes(void *buffer, size_t size)
{
    static uint64_t drawn = 0;
    LARGE_INTEGER ticks;
    ::QueryPerformanceCounter(&ticks);
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    uint64_t state = mixed(((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime);
    state = mixed(state ^ (uint64_t)ticks.QuadPart);
    state = mixed(state ^ (((uint64_t)::GetCurrentProcessId() << 32) | ::GetCurrentThreadId()));
    state = mixed(state ^ (uint64_t)(uintptr_t)&state ^ ++drawn);
    unsigned char *at = (unsigned char *)buffer;
    for (size_t i = 0; i < size; i++) {
        if (i % 8 == 0)
            state = mixed(state);
        at[i] = (unsigned char)(state >> (8 * (i % 8)));
    }
    return TRUE;
}

int get_thread_priority(HANDLE thread)
{
    return ::GetThreadPriority(thread);
}

BOOL set_thread_priority(HANDLE thread, int priority)
{
    return ::SetThreadPriority(thread, priority);
}

const char *temp_folder()
{
    if (read_variable("TEMP") || read_variable("TMP"))
        return temp_buffer;
    DWORD length = ::GetTempPathA(TEMP_BUFFER_SIZE, temp_buffer);
    if (length > 0 && length < TEMP_BUFFER_SIZE)
        return temp_buffer;
    return nullptr;
}

void *allocate_zeroed(size_t size)
{
    return calloc(1, size == 0 ? 1 : size);
}

void release_memory(void *block)
{
    free(block);
}

uint64_t widen_tick_count(tick_widener *clock, DWORD now)
{
    if (!clock->started) {
        clock->started = true;
        clock->total = now;
    } else {
        // Unsigned subtraction counts across a wrap of the 32 bits.
        clock->total += (DWORD)(now - clock->last);
    }
    clock->last = now;
    return clock->total;
}

// GetTickCount64 would keep the program from loading on Windows XP.
uint64_t get_tick_count64()
{
    static tick_widener clock = {};
    return widen_tick_count(&clock, ::GetTickCount());
}

namespace {

// The console's control handler runs the undo on a thread of its own: it
// takes the lock and never gives it back, so the program stops at its next
// held step while the files go and the process ends. A critical section,
// not a slim lock: Windows XP has no slim locks.
CRITICAL_SECTION signal_lock;
bool signal_lock_made = false;
bool removal_is_undo = false;
int hold_depth = 0;

}  // namespace

// Made on the program's thread before the undo can run, so made once.
static void make_signal_lock()
{
    if (signal_lock_made)
        return;
    ::InitializeCriticalSection(&signal_lock);
    signal_lock_made = true;
}

// The files are open with FILE_SHARE_DELETE: each goes when the process
// ends and closes it.
static void remove_listed_files()
{
    ::EnterCriticalSection(&signal_lock);
    remove_listed([](const char *path) { ::DeleteFileA(path); });
}

void hold_signals(bool hold)
{
    make_signal_lock();
    if (hold) {
        if (hold_depth++ == 0)
            ::EnterCriticalSection(&signal_lock);
    } else if (hold_depth > 0 && --hold_depth == 0) {
        ::LeaveCriticalSection(&signal_lock);
    }
}

BOOL remove_on_signal(const char *path)
{
    char *copy = _strdup(path);
    if (copy == nullptr) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    make_signal_lock();
    if (!removal_is_undo && !undo_at_console_event(remove_listed_files)) {
        free(copy);
        ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return FALSE;
    }
    removal_is_undo = true;
    hold_signals(true);
    bool listed = list_for_removal(copy);
    hold_signals(false);
    if (!listed) {
        free(copy);
        ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return FALSE;
    }
    return TRUE;
}

void keep_on_signal(const char *path)
{
    hold_signals(true);
    unlist_for_removal(path);
    hold_signals(false);
}

}  // namespace backend

bool platform_program_beside(const char *name, char *path, size_t size)
{
    DWORD length = ::GetModuleFileNameA(nullptr, path, (DWORD)size);
    if (length == 0 || length >= size)
        return false;
    size_t folder = ::name_offset(path);
    if (folder + strlen(name) + 1 > size)
        return false;
    strcpy(path + folder, name);
    return true;
}

bool platform_write_console_text(const char *text, size_t length)
{
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (length == 0 || !::GetConsoleMode(out, &mode))
        return false;
    // Longer than any name the programs show.
    WCHAR wide[1024];
    if (length > sizeof wide / sizeof wide[0])
        return false;
    int count = ::MultiByteToWideChar(CP_ACP, 0, text, (int)length, wide, 1024);
    if (count <= 0)
        return false;
    DWORD written = 0;
    return ::WriteConsoleW(out, wide, (DWORD)count, &written, nullptr) != 0;
}

// user32 is loaded only here, once there is a console window to ask about,
// so the programs import from kernel32 and msvcrt alone. A window whose
// visibility cannot be told counts as hidden: a wait nobody sees never ends.
static bool window_is_visible(HWND window)
{
    HMODULE user = ::LoadLibraryA("user32.dll");
    if (user == nullptr)
        return false;
    typedef BOOL(WINAPI * visibility_call)(HWND);
    FARPROC found = ::GetProcAddress(user, "IsWindowVisible");
    bool visible = found != nullptr && reinterpret_cast<visibility_call>(
                                           reinterpret_cast<void (*)(void)>(found))(window);
    ::FreeLibrary(user);
    return visible;
}

// A console created hidden (CREATE_NO_WINDOW, a window shown SW_HIDE) or
// shared with the program that started this one stays when it ends.
bool platform_console_closes_at_exit(void)
{
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode))
        return false;
    DWORD processes[2];
    if (::GetConsoleProcessList(processes, 2) != 1)
        return false;
    HWND window = ::GetConsoleWindow();
    return window != nullptr && window_is_visible(window);
}

// Null, INVALID_HANDLE_VALUE, or a value this process holds nothing under
// (its parent passed a handle it had closed).
static bool names_nothing(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return true;
    ::SetLastError(ERROR_SUCCESS);
    return ::GetFileType(handle) == FILE_TYPE_UNKNOWN && ::GetLastError() != ERROR_SUCCESS;
}

// The C runtime's descriptor and stream are connected too, or its writes
// would still fail: descriptor 0, 1 or 2 is made a copy of one open on NUL,
// and the handle follows it, so both reach NUL and no file the program opens
// can take a stale handle's value for its output. A stream that had no
// handle at start is marked -2 by some C runtimes; it gets its descriptor.
static void open_missing_standard_handles()
{
    struct standard {
        DWORD id;
        FILE *stream;
        int access;
    } const standards[] = {{STD_INPUT_HANDLE, stdin, _O_RDONLY},
                           {STD_OUTPUT_HANDLE, stdout, _O_WRONLY},
                           {STD_ERROR_HANDLE, stderr, _O_WRONLY}};
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        const standard &s = standards[descriptor];
        if (!names_nothing(::GetStdHandle(s.id)))
            continue;
        int opened = _open("NUL", s.access);
        if (opened < 0)
            continue;
        bool copied = opened == descriptor || _dup2(opened, descriptor) == 0;
        if (opened != descriptor)
            _close(opened);
        if (!copied)
            continue;
        if (_fileno(s.stream) < 0)
            s.stream->_file = descriptor;
        clearerr(s.stream);
        HANDLE handle = (HANDLE)_get_osfhandle(descriptor);
        if (handle != INVALID_HANDLE_VALUE)
            ::SetStdHandle(s.id, handle);
    }
}

static void fail_critical_errors()
{
    // SetErrorMode can only be read by setting it.
    UINT mode = ::SetErrorMode(SEM_FAILCRITICALERRORS);
    ::SetErrorMode(mode | SEM_FAILCRITICALERRORS);
}

void platform_start_up(void)
{
    open_missing_standard_handles();
    fail_critical_errors();
    backend::take_console_events();
}

bool platform_undo_at_ending_signal(void (*undo)(void))
{
    return backend::undo_at_console_event(undo);
}

void platform_end(void)
{
    backend::put_console_back();
}
