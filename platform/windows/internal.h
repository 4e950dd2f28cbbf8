// internal.h -- what the sources of the Windows backend share.
//
// The table's pointers carry the default calling convention, not WINAPI, so
// every entry is a small wrapper around the API call it is named after. Each
// source holds one concern: errors, files (handles and what is done through
// them), names (what is done to a file by its name), times (a file's times
// and facts), find, drives (drive types and the current directory), process
// (thread priority, environment, memory), console (the console's input and
// the beep), keys (what a key event gives).
// table.cpp puts their operations into platform_native.
#ifndef KNITPACK_PLATFORM_WINDOWS_INTERNAL_H
#define KNITPACK_PLATFORM_WINDOWS_INTERNAL_H

#include "platform/platform.h"

namespace backend {

// Every entry of the platform table, declared from calls.def; below, only
// what the sources share besides.
#define PLATFORM_CALL(entry, function, result, parameters) result function parameters;
#include "platform/calls.def"

// ---------------------------------------------------------------- drives.cpp

// Paths are bytes in the ANSI code page, where a double-byte character's
// second byte may be a backslash (0x5C) or any other: these step by
// characters, as path_character_length gives them.
// The offset of the last character of the first `length` bytes of `path`,
// or `length` when it is empty.
size_t last_character(const char *path, size_t length);

// ---------------------------------------------------------------- process.cpp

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

}  // namespace backend

#endif  // KNITPACK_PLATFORM_WINDOWS_INTERNAL_H
