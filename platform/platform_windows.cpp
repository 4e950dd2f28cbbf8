// platform_windows.cpp -- the Win32 backend of the platform table.
//
// The table's pointers carry the default calling convention, not WINAPI, so
// every entry is a small wrapper around the API call it is named after.
#include "platform/platform.h"

#include <stdlib.h>

const char PATH_SEPARATOR = '\\';

bool ends_with_separator(char c) { return c == '\\' || c == ':'; }

namespace {

// ---------------------------------------------------------------- files

HANDLE create_file(const char *path, DWORD access, DWORD share_mode, void *security,
                   DWORD disposition, DWORD flags, HANDLE template_file) {
    return ::CreateFileA(path, access, share_mode, (LPSECURITY_ATTRIBUTES)security,
                         disposition, flags, template_file);
}

BOOL read_file(HANDLE file, void *buffer, DWORD count, DWORD *done, void *overlapped) {
    return ::ReadFile(file, buffer, count, done, (LPOVERLAPPED)overlapped);
}

BOOL write_file(HANDLE file, const void *buffer, DWORD count, DWORD *done, void *overlapped) {
    return ::WriteFile(file, buffer, count, done, (LPOVERLAPPED)overlapped);
}

BOOL flush_file_buffers(HANDLE file) { return ::FlushFileBuffers(file); }

BOOL close_handle(HANDLE handle) { return ::CloseHandle(handle); }

DWORD get_file_size(HANDLE file, DWORD *high) {
    // A size whose low half is INVALID_FILE_SIZE must leave the last error 0.
    ::SetLastError(ERROR_SUCCESS);
    return ::GetFileSize(file, high);
}

BOOL delete_file(const char *path) { return ::DeleteFileA(path); }

DWORD get_file_attributes(const char *path) { return ::GetFileAttributesA(path); }

BOOL identify_file(const char *path, file_identity *identity) {
    // Access 0 touches no data, so no holder's share mode can refuse it;
    // backup semantics let a folder be identified as well.
    HANDLE file = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    BY_HANDLE_FILE_INFORMATION information;
    BOOL known = ::GetFileInformationByHandle(file, &information);
    DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (!known) {
        ::SetLastError(error);
        return FALSE;
    }
    identity->volume = information.dwVolumeSerialNumber;
    identity->index = ((uint64_t)information.nFileIndexHigh << 32) | information.nFileIndexLow;
    return TRUE;
}

BOOL set_file_attributes(const char *path, DWORD attributes) {
    return ::SetFileAttributesA(path, attributes);
}

BOOL set_file_time(HANDLE file, const FILETIME *creation, const FILETIME *last_access,
                   const FILETIME *last_write) {
    return ::SetFileTime(file, creation, last_access, last_write);
}

HANDLE find_first_file(const char *pattern, WIN32_FIND_DATAA *found) {
    return ::FindFirstFileA(pattern, found);
}

BOOL find_close(HANDLE search) { return ::FindClose(search); }

DWORD get_last_error() { return ::GetLastError(); }

UINT get_drive_type(const char *path) { return ::GetDriveTypeA(path); }

DWORD get_current_directory(DWORD size, char *buffer) {
    return ::GetCurrentDirectoryA(size, buffer);
}

// ---------------------------------------------------------------- thread

HANDLE get_current_thread() { return ::GetCurrentThread(); }

int get_thread_priority(HANDLE thread) { return ::GetThreadPriority(thread); }

BOOL set_thread_priority(HANDLE thread, int priority) {
    return ::SetThreadPriority(thread, priority);
}

BOOL beep(DWORD frequency, DWORD duration) { return ::Beep(frequency, duration); }

// ---------------------------------------------------------------- environment

// Large enough for any environment value (32767 characters and a NUL).
const DWORD TEMP_BUFFER_SIZE = 32768;
char temp_buffer[TEMP_BUFFER_SIZE];

// True when the variable is set, not empty, and fits the buffer.
bool read_variable(const char *name) {
    DWORD length = ::GetEnvironmentVariableA(name, temp_buffer, TEMP_BUFFER_SIZE);
    return length > 0 && length < TEMP_BUFFER_SIZE;
}

const char *temp_folder() {
    if (read_variable("TEMP") || read_variable("TMP")) return temp_buffer;
    DWORD length = ::GetTempPathA(TEMP_BUFFER_SIZE, temp_buffer);
    if (length > 0 && length < TEMP_BUFFER_SIZE) return temp_buffer;
    return nullptr;
}

void *allocate_zeroed(size_t size) { return calloc(1, size == 0 ? 1 : size); }

void release_memory(void *block) { free(block); }

// ---------------------------------------------------------------- console

// How long key_available waits, so a polling loop does not burn a core.
const DWORD KEY_POLL_MS = 50;

const int CURSOR_PREFIX = 224;
const int FUNCTION_PREFIX = 0;

struct console_state {
    bool opened;
    HANDLE input;  // CONIN$, or INVALID_HANDLE_VALUE when there is no console
    bool ended;
    int pending;  // second code of an extended key, or -1
    // Further presses of a key-down that carried a repeat count.
    DWORD repeats_left;
    int repeat_first;
    int repeat_second;
    bool has_read_ahead;  // standard input: a byte taken by key_available
    unsigned char read_ahead;
};

console_state console = {};

void open_console() {
    if (console.opened) return;
    console.opened = true;
    console.pending = -1;
    // The console itself, not standard input, which may be redirected.
    console.input = ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  0, nullptr);
}

bool has_console() { return console.input != INVALID_HANDLE_VALUE; }

// The codes of a key that has no character, by virtual-key code; the second
// code is the one a Windows console program reads after the prefix.
bool extended_codes(WORD virtual_key, int *first, int *second) {
    static const struct {
        WORD virtual_key;
        int prefix;
        int code;
    } keys[] = {
        {VK_HOME, CURSOR_PREFIX, 71},    {VK_UP, CURSOR_PREFIX, 72},
        {VK_PRIOR, CURSOR_PREFIX, 73},   {VK_LEFT, CURSOR_PREFIX, 75},
        {VK_RIGHT, CURSOR_PREFIX, 77},   {VK_END, CURSOR_PREFIX, 79},
        {VK_DOWN, CURSOR_PREFIX, 80},    {VK_NEXT, CURSOR_PREFIX, 81},
        {VK_INSERT, CURSOR_PREFIX, 82},  {VK_DELETE, CURSOR_PREFIX, 83},
        {VK_F1, FUNCTION_PREFIX, 59},    {VK_F2, FUNCTION_PREFIX, 60},
        {VK_F3, FUNCTION_PREFIX, 61},    {VK_F4, FUNCTION_PREFIX, 62},
        {VK_F5, FUNCTION_PREFIX, 63},    {VK_F6, FUNCTION_PREFIX, 64},
        {VK_F7, FUNCTION_PREFIX, 65},    {VK_F8, FUNCTION_PREFIX, 66},
        {VK_F9, FUNCTION_PREFIX, 67},    {VK_F10, FUNCTION_PREFIX, 68},
        {VK_F11, CURSOR_PREFIX, 133},    {VK_F12, CURSOR_PREFIX, 134},
    };
    for (const auto &key : keys) {
        if (key.virtual_key == virtual_key) {
            *first = key.prefix;
            *second = key.code;
            return true;
        }
    }
    return false;
}

// The codes an input event gives (second -1 when it is one code); false for
// every event that is no key press: key-ups, mouse, focus, window size, menu,
// and key-downs of modifiers or other keys without a code.
bool key_codes(const INPUT_RECORD &record, int *first, int *second) {
    if (record.EventType != KEY_EVENT) return false;
    const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
    if (!key.bKeyDown) return false;
    unsigned char character = (unsigned char)key.uChar.AsciiChar;
    if (character != 0) {
        *first = character;
        *second = -1;
        return true;
    }
    return extended_codes(key.wVirtualKeyCode, first, second);
}

// Hands out one press of a key, keeping its second code for the next call.
int deliver(int first, int second) {
    console.pending = second;
    return first;
}

bool console_key_available() {
    bool waited = false;
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (!::PeekConsoleInputA(console.input, &record, 1, &count)) {
            console.ended = true;
            return true;
        }
        if (count == 0) {
            if (waited) return false;
            ::WaitForSingleObject(console.input, KEY_POLL_MS);
            waited = true;
            continue;
        }
        int first = 0;
        int second = -1;
        if (key_codes(record, &first, &second)) return true;
        // It can never give a key; drop it so the wait does not wake for it again.
        if (!::ReadConsoleInputA(console.input, &record, 1, &count)) {
            console.ended = true;
            return true;
        }
    }
}

int console_read_key() {
    DWORD saved_mode = 0;
    bool mode_known = ::GetConsoleMode(console.input, &saved_mode) != 0;
    if (mode_known) {
        ::SetConsoleMode(console.input, saved_mode & ~(DWORD)(ENABLE_LINE_INPUT |
                                                              ENABLE_ECHO_INPUT |
                                                              ENABLE_PROCESSED_INPUT));
    }
    int code = KEY_INPUT_ENDED;
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (!::ReadConsoleInputA(console.input, &record, 1, &count)) {
            console.ended = true;
            break;
        }
        int first = 0;
        int second = -1;
        if (count == 1 && key_codes(record, &first, &second)) {
            WORD repeat = record.Event.KeyEvent.wRepeatCount;
            if (repeat > 1) {
                console.repeats_left = (DWORD)repeat - 1;
                console.repeat_first = first;
                console.repeat_second = second;
            }
            code = deliver(first, second);
            break;
        }
    }
    if (mode_known) ::SetConsoleMode(console.input, saved_mode);
    return code;
}

// Without a console, keys are the bytes of standard input.
bool stdin_key_available() {
    if (console.has_read_ahead) return true;
    // A pipe shows its end only to a read, so the wait is the read itself.
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        DWORD done = 0;
        unsigned char byte = 0;
        if (input == nullptr || input == INVALID_HANDLE_VALUE ||
            !::ReadFile(input, &byte, 1, &done, nullptr) || done == 0) {
            console.ended = true;
            return true;
        }
        if (byte == 0) continue;  // NUL is not a character
        console.read_ahead = byte;
        console.has_read_ahead = true;
        return true;
    }
}

int stdin_read_key() {
    stdin_key_available();
    if (!console.has_read_ahead) return KEY_INPUT_ENDED;
    console.has_read_ahead = false;
    return console.read_ahead;
}

bool key_available() {
    open_console();
    if (console.pending >= 0 || console.repeats_left > 0 || console.ended) return true;
    return has_console() ? console_key_available() : stdin_key_available();
}

int read_key() {
    open_console();
    if (console.pending >= 0) {
        int code = console.pending;
        console.pending = -1;
        return code;
    }
    if (console.repeats_left > 0) {
        --console.repeats_left;
        return deliver(console.repeat_first, console.repeat_second);
    }
    if (console.ended) return KEY_INPUT_ENDED;
    return has_console() ? console_read_key() : stdin_read_key();
}

}  // namespace

// ---------------------------------------------------------------- file facts
// For the companion tools.

namespace {

BOOL describe_file(HANDLE file, file_facts *facts) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(file, &information)) return FALSE;
    facts->attributes = information.dwFileAttributes;
    facts->creation_time = information.ftCreationTime;
    facts->last_access_time = information.ftLastAccessTime;
    facts->last_write_time = information.ftLastWriteTime;
    facts->size = ((uint64_t)information.nFileSizeHigh << 32) | information.nFileSizeLow;
    return TRUE;
}

BOOL get_disk_free_space(const char *folder, uint64_t *free_to_caller) {
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr)) return FALSE;
    *free_to_caller = available.QuadPart;
    return TRUE;
}

}  // namespace

const platform_table platform_native = {
    create_file,
    read_file,
    write_file,
    flush_file_buffers,
    close_handle,
    get_file_size,
    delete_file,
    get_file_attributes,
    identify_file,
    set_file_attributes,
    set_file_time,
    find_first_file,
    find_close,
    get_last_error,
    get_drive_type,
    get_current_directory,
    get_current_thread,
    get_thread_priority,
    set_thread_priority,
    beep,
    key_available,
    read_key,
    temp_folder,
    allocate_zeroed,
    release_memory,
    describe_file,
    get_disk_free_space,
};

platform_table platform = platform_native;
