// internal.h -- what the sources of the POSIX backend share.
//
// Each source holds one concern: errors (the last error), files (handles
// and what is done through them), names (what is done to a file by its
// name), times (a file's times and facts), find, drives (drive letters and
// the current directory), process (thread priority, environment, memory),
// console (the terminal: raw mode, signals, reading its bytes), keys (the
// bytes of a key decoded, without any I/O).
// table.cpp puts their operations into platform_native.
#ifndef KNITPACK_PLATFORM_POSIX_INTERNAL_H
#define KNITPACK_PLATFORM_POSIX_INTERNAL_H

#include <sys/stat.h>

#include <string>

#include "platform/platform.h"

namespace backend {

// Every entry of the platform table, declared from calls.def; below, only
// what the sources share besides.
#define PLATFORM_CALL(entry, function, result, parameters) result function parameters;
#include "platform/calls.def"

// ---------------------------------------------------------------- errors.cpp

// What the failed call was doing: one errno means different things to
// different calls (EIO is a read or a write fault; EINVAL from fsync is a
// device that cannot be flushed).
enum io_direction {
    IO_READ,
    IO_WRITE,
    IO_FLUSH
};

// The Win32 error for errno `err` from a call on a handle, or from a call
// that names a path (where EINVAL and EILSEQ mean an invalid name).
DWORD error_from_errno(int err, io_direction direction, bool names_path);

// The last error, with the errno behind it (0 when the backend decided the
// error itself).
void set_last_error(DWORD error, int raw_errno = 0);
// A call on a handle failed with errno `err`.
void fail_with_errno(int err, io_direction direction);
// A call that names `path` failed with errno `err`; a missing folder on the
// way (3) is told from a missing file (2).
void fail_on_path(const std::string &path, int err, io_direction direction);

// ---------------------------------------------------------------- drives.cpp

// The host path for a program path (drive letters mapped); false with the
// last error set when no operation can reach it.
bool resolve_or_fail(const char *path, std::string *host);

// ---------------------------------------------------------------- files.cpp

// The handle a descriptor is known by: so the backend's tests can reach a
// pipe or terminal, which create_file gives no handle to.
HANDLE handle_from_fd(int fd);
// The handle's descriptor, or -1 with ERROR_INVALID_HANDLE as the last error.
int fd_or_fail(HANDLE handle);
// open(2), again when a signal cuts it short.
int open_retrying(const char *path, int flags, mode_t mode);
// The attribute bits Windows would give a file of this mode.
DWORD attributes_of(const struct stat &st);

// ---------------------------------------------------------------- keys.cpp

// What a byte source gives besides a byte 0..255.
const int KEY_BYTE_ENDED = -1;    // no byte can ever come
const int KEY_BYTE_TIMEOUT = -2;  // none came in the time allowed

// How long a key's later bytes may lag its first: a terminal sends a whole
// sequence at once, a person cannot type that fast.
const int KEY_SEQUENCE_GAP_MS = 30;

// Where the decoder takes its bytes: next_byte gives a byte, or
// KEY_BYTE_TIMEOUT when none comes within timeout_ms (negative: wait as long
// as it takes), or KEY_BYTE_ENDED.
struct key_byte_source {
    int (*next_byte)(void *context, int timeout_ms);
    void *context;
};

// Bytes looked at but not used by the last key; the next key starts there.
struct key_decoder {
    unsigned char unread[8];
    int unread_count;
};

struct decoded_key {
    int first;   // a character code 1..255, an extended key's prefix, or KEY_INPUT_ENDED
    int second;  // the extended key's own code; -1 for a character
};

// decode_key -- the next whole key from the source. A sequence whose next
// byte does not follow within KEY_SEQUENCE_GAP_MS ends there (so Esc alone
// is 27); NUL is skipped; DEL is Backspace (8); UTF-8 of Latin-1 gives its
// code, any other character '?'.
decoded_key decode_key(key_decoder *decoder, const key_byte_source &source);

// ---------------------------------------------------------------- console.cpp

// Every signal whose default ends the process, and the stop from the
// terminal, taken for the whole run where left at their default: the
// terminal is put back and the undo actions run before the signal has its
// usual effect.
void take_ending_signals();
bool undo_at_ending_signal(void (*undo)(void));
// The terminal as it was before any wait, if a wait left it raw.
void put_console_back();

}  // namespace backend

#endif  // KNITPACK_PLATFORM_POSIX_INTERNAL_H
