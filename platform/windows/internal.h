// internal.h -- what the sources of the Windows backend share.
//
// The table's pointers carry the default calling convention, not WINAPI, so
// every entry is a small wrapper around the API call it is named after. Each
// source holds one concern: errors, files, find, drives (drive types and the
// current directory), process (thread priority, environment, memory),
// console (the console's input and the beep), keys (what a key event gives).
// table.cpp puts their operations into platform_native.
#ifndef KNITPACK_PLATFORM_WINDOWS_INTERNAL_H
#define KNITPACK_PLATFORM_WINDOWS_INTERNAL_H

#include "platform/platform.h"

namespace backend {

// ---------------------------------------------------------------- errors.cpp

DWORD get_last_error();

// ---------------------------------------------------------------- files.cpp

HANDLE create_file(const char *path, DWORD access, DWORD share_mode, void *security,
                   DWORD disposition, DWORD flags, HANDLE template_file);
BOOL read_file(HANDLE file, void *buffer, DWORD count, DWORD *done, void *overlapped);
BOOL write_file(HANDLE file, const void *buffer, DWORD count, DWORD *done, void *overlapped);
BOOL flush_file_buffers(HANDLE file);
BOOL close_handle(HANDLE handle);
DWORD get_file_size(HANDLE file, DWORD *high);
DWORD set_file_pointer(HANDLE file, LONG distance, LONG *distance_high, DWORD method);
BOOL delete_file(const char *path);
BOOL move_file(const char *from, const char *to, DWORD flags);
DWORD get_file_attributes(const char *path);
BOOL identify_file(const char *path, file_identity *identity);
BOOL set_file_attributes(const char *path, DWORD attributes);
BOOL set_file_time(HANDLE file, const FILETIME *creation, const FILETIME *last_access,
                   const FILETIME *last_write);
BOOL describe_file(HANDLE file, file_facts *facts);
BOOL flush_folder(const char *folder);

// ---------------------------------------------------------------- find.cpp

HANDLE find_first_file(const char *pattern, WIN32_FIND_DATAA *found);
BOOL find_close(HANDLE search);

// ---------------------------------------------------------------- drives.cpp

// Paths are bytes in the ANSI code page, where a double-byte character's
// second byte may be a backslash (0x5C) or any other: these step by
// characters, as path_character_length gives them.
// The offset of the last character of the first `length` bytes of `path`,
// or `length` when it is empty.
size_t last_character(const char *path, size_t length);
// The offset of the name after the last backslash, '/' or ':', or 0.
size_t name_offset(const char *path);

UINT get_drive_type(const char *path);
DWORD get_current_directory(DWORD size, char *buffer);
DWORD get_full_path_name(const char *path, DWORD size, char *buffer, char **file_part);
BOOL get_disk_free_space(const char *folder, uint64_t *free_to_caller);

// ---------------------------------------------------------------- process.cpp

HANDLE get_current_thread();
BOOL random_bytes(void *buffer, size_t size);
int get_thread_priority(HANDLE thread);
BOOL set_thread_priority(HANDLE thread, int priority);
const char *temp_folder();
void *allocate_zeroed(size_t size);
void release_memory(void *block);
uint64_t get_tick_count64();
BOOL remove_on_signal(const char *path);
void keep_on_signal(const char *path);
void hold_signals(bool hold);

// GetTickCount's 32 bits widened to 64: each call adds the ticks since the
// last, so a wrap (every 49.7 days) is counted as long as calls come at
// least that often.
struct tick_widener {
    bool started;
    DWORD last;
    uint64_t total;
};
uint64_t widen_tick_count(tick_widener *clock, DWORD now);

// ---------------------------------------------------------------- keys.cpp

// The codes an input event gives (second -1 when it is one code); false for
// every event that is no key press: key-ups, mouse, focus, window size, menu,
// and key-downs of modifiers or other keys without a code.
bool key_codes(const INPUT_RECORD &record, int *first, int *second);

// ---------------------------------------------------------------- console.cpp

// Ctrl+C, Ctrl+Break and the console's closing, taken for the whole run:
// the console's input mode is put back and the undo actions run before the
// system ends the process.
void take_console_events();
bool undo_at_console_event(void (*undo)(void));
// The console's input mode as a read found it, if a read left it changed.
void put_console_back();
BOOL beep(DWORD frequency, DWORD duration);
bool key_available();
int read_key();
bool stderr_is_terminal();
unsigned stderr_columns();

}  // namespace backend

#endif  // KNITPACK_PLATFORM_WINDOWS_INTERNAL_H
