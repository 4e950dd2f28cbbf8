// platform.h -- the operating-system services KNITPACK uses, behind one table.
//
// The program calls every service through `platform`, a table of function
// pointers shaped like the Win32 calls it needs. Each backend (platform/posix
// or platform/windows, one concern to a source) fills `platform_native`;
// `platform` starts as a copy of it, and a test may replace any entry to
// script or fail that call. The operations are listed once, in calls.def:
// the struct and every table are expanded from that list, each entry set by
// its name, so a table without a function for an entry does not compile.
//
// Windows builds take the types and constants from <windows.h>; every other
// build gets the same names, with the same values, from this file.
#ifndef KNITPACK_PLATFORM_H
#define KNITPACK_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else

typedef void *HANDLE;
typedef uint32_t DWORD;
typedef int BOOL;
typedef unsigned int UINT;
typedef int32_t LONG;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

#define MAX_PATH 260

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    char cFileName[MAX_PATH];
};

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

const BOOL FALSE = 0;
const BOOL TRUE = 1;

const DWORD GENERIC_READ = 0x80000000u;
const DWORD GENERIC_WRITE = 0x40000000u;

const DWORD CREATE_NEW = 1;
const DWORD CREATE_ALWAYS = 2;
const DWORD OPEN_EXISTING = 3;
const DWORD OPEN_ALWAYS = 4;

const DWORD FILE_ATTRIBUTE_READONLY = 0x01;
const DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
const DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
const DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
const DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
const DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
const DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
const DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
const DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

const DWORD FILE_BEGIN = 0;
const DWORD FILE_CURRENT = 1;
const DWORD FILE_END = 2;

const UINT DRIVE_UNKNOWN = 0;
const UINT DRIVE_NO_ROOT_DIR = 1;
const UINT DRIVE_REMOVABLE = 2;
const UINT DRIVE_FIXED = 3;

const int THREAD_PRIORITY_LOWEST = -2;
const int THREAD_PRIORITY_NORMAL = 0;
const int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

const DWORD ERROR_SUCCESS = 0;
const DWORD ERROR_INVALID_FUNCTION = 1;
const DWORD ERROR_FILE_NOT_FOUND = 2;
const DWORD ERROR_PATH_NOT_FOUND = 3;
const DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
const DWORD ERROR_ACCESS_DENIED = 5;
const DWORD ERROR_INVALID_HANDLE = 6;
const DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
const DWORD ERROR_INVALID_DATA = 13;
const DWORD ERROR_WRITE_PROTECT = 19;
const DWORD ERROR_NOT_READY = 21;
const DWORD ERROR_WRITE_FAULT = 29;
const DWORD ERROR_READ_FAULT = 30;
const DWORD ERROR_GEN_FAILURE = 31;
const DWORD ERROR_SHARING_VIOLATION = 32;
const DWORD ERROR_HANDLE_EOF = 38;
const DWORD ERROR_FILE_EXISTS = 80;
const DWORD ERROR_DISK_FULL = 112;
const DWORD ERROR_INVALID_NAME = 123;
const DWORD ERROR_DIR_NOT_EMPTY = 145;
const DWORD ERROR_BUSY = 170;
const DWORD ERROR_FILENAME_EXCED_RANGE = 206;
const DWORD ERROR_NOT_SUPPORTED = 50;
const DWORD ERROR_NEGATIVE_SEEK = 131;
const DWORD ERROR_INVALID_PARAMETER = 87;
const DWORD ERROR_ALREADY_EXISTS = 183;

const DWORD MOVEFILE_REPLACE_EXISTING = 0x01;

#endif  // _WIN32

// What read_key returns once no key can ever arrive (console input has ended).
const int KEY_INPUT_ENDED = -1;

// The first code of an extended key, which read_key follows with the key's
// own code: 0 for F1..F10, 224 for the cursor and editing keys, F11 and F12.
const int KEY_FUNCTION_PREFIX = 0;
const int KEY_CURSOR_PREFIX = 224;

// Size of a current-directory buffer; GetCurrentDirectoryA is told one less.
const DWORD CURRENT_DIRECTORY_BUFFER_SIZE = MAX_PATH + 1;

// The separator the program appends between a folder and a name.
extern const char PATH_SEPARATOR;

// True when the folder string of `length` bytes needs no separator before a
// name. On Windows its last character counts, not its last byte: in a
// double-byte ANSI code page (932, 936, 949, 950) the second byte of a
// character such as 表 is 0x5C, a backslash.
bool ends_with_separator(const char *folder, size_t length);

// The bytes of the character that starts at `at` in a path or a name: 1, or
// on Windows 2 for a double-byte character of the ANSI code page; 0 at the
// end. A scan for separators steps by it.
size_t path_character_length(const char *at);

// ------------------------------------- the common operations, over the table
// Written once, in platform/words.cpp, for every program; each goes through
// `platform`, so a test's double sees the calls it makes.

// read_in_full -- `count` bytes of `file` into `buffer`; false with *error
// set to the read's error, or to ERROR_HANDLE_EOF when the file ends first.
bool read_in_full(HANDLE file, void *buffer, DWORD count, DWORD *error);

// write_in_full -- `count` bytes of `buffer` to `file`; false with *error set
// to the write's error, or to ERROR_DISK_FULL when the device takes fewer.
bool write_in_full(HANDLE file, const void *buffer, DWORD count, DWORD *error);

// file_size -- the open file's size in full, both halves; false with *error
// set when it cannot be told.
bool file_size(HANDLE file, uint64_t *size, DWORD *error);

// join_folder_and_name -- "folder", the separator when the folder does not
// end in one, and "name", into `out` (room for
// strlen(folder) + strlen(name) + 2 bytes); an empty folder gives the name.
void join_folder_and_name(char *out, const char *folder, const char *name);

// name_offset -- where the name after the last separator (or drive colon)
// of `path` starts, stepping by characters; 0 when there is none.
size_t name_offset(const char *path);

// True where the terminal takes the bytes 0x80 to 0x9F, alone or as the
// UTF-8 of U+0080 to U+009F, as controls (POSIX); false where they are
// characters of the ANSI code page (Windows).
extern const bool C1_BYTES_ARE_CONTROLS;

// platform_start_up -- called first thing in main (run_program does it),
// before any output or file:
// - on POSIX any of the descriptors 0..2 that is closed is opened on
//   /dev/null, so no file the program opens takes the place of standard
//   output or becomes the source of keys;
// - on Windows a standard handle that is missing or names nothing (a
//   detached process, a handle its parent closed) is opened on NUL, and its
//   C runtime stream with it, so their text goes nowhere rather than failing;
// - on Windows an empty removable drive is made to fail with
//   ERROR_NOT_READY instead of raising the system's "No Disk" dialog (the
//   other bits of the error mode are kept);
// - the signals that end a process (on Windows Ctrl+C, Ctrl+Break and the
//   console's closing) are taken for the whole run: the terminal or console
//   is put back as it was found, the undo actions run, and the signal then
//   has its usual effect. A signal ignored at the start stays ignored.
// - on POSIX SIGXFSZ is ignored, so a write past a file-size limit fails
//   with error 112 (a file that may grow no more) and is reported.
void platform_start_up(void);

// Writes `length` bytes of text in the ANSI code page to standard output
// when that is a console, as characters (on Windows converted to UTF-16 and
// written with WriteConsoleW, since a console shows bytes in its own code
// page); false, with nothing written, when it is no console or the text
// cannot be converted. Never on POSIX: a terminal shows the bytes.
bool platform_write_console_text(const char *text, size_t length);

// The path of the program file `name` in the folder this program was started
// from, into `path` of `size` bytes; false when there is no such folder to
// speak of (POSIX: programs are installed apart) or the path does not fit.
bool platform_program_beside(const char *name, char *path, size_t size);

// True when the program ends its console's life as it ends: it is the only
// process in a console that its standard output writes to, and that console
// has a visible window, as when a double-click started it and the window
// closes with it. Never for a console without a window or with a hidden one
// (CREATE_NO_WINDOW, SW_HIDE), nor without a console. Never on POSIX.
bool platform_console_closes_at_exit(void);
// platform_undo_at_ending_signal -- `undo` runs when a signal (or console
// event) ends the run, after the terminal is put back; inside a signal
// handler, so it may only make async-signal-safe calls. At most four; false
// when there is no room.
bool platform_undo_at_ending_signal(void (*undo)(void));

// platform_end -- called last (run_program does it), whatever the outcome:
// the terminal or console is put back as it was before any key was awaited.
void platform_end(void);

// The system's own number behind the last error the backend set: errno on
// POSIX (0 where the backend decided the error itself), GetLastError's value
// on Windows. For reports and test failures; the program acts on
// GetLastError alone.
int last_system_error(void);

// What tells one file from every other while both exist: two paths name the
// same file, however each reaches it, exactly when their identities are equal.
struct file_identity {
    uint64_t volume;  // device number, or volume serial number
    uint64_t index;   // inode number, or file index
};

#ifndef _WIN32
const DWORD FILE_SHARE_READ = 0x01;
const DWORD FILE_SHARE_WRITE = 0x02;
const DWORD FILE_SHARE_DELETE = 0x04;
#endif

// How many files remove_on_signal holds at once: room for a cut's hundred
// temporary slices, its hundred recovery files and its journal.
const int MOST_FILES_REMOVED_ON_SIGNAL = 256;

// What the companion tools read of an open file: what its header carries,
// and what tells whether its content changed while it was read (identity,
// size, last-write and change times; the last access moves with the read).
struct file_facts {
    DWORD attributes;
    FILETIME creation_time;
    FILETIME last_access_time;
    FILETIME last_write_time;
    uint64_t size;
    file_identity identity;
    FILETIME change_time;
};

// One entry per row of calls.def, where each carries its contract.
struct platform_table {
#define PLATFORM_CALL(entry, function, result, parameters) result(*entry) parameters;
#include "platform/calls.def"
};

// The backend's own services, filled by the platform source of this build.
extern const platform_table platform_native;

// The services the program calls; a copy of platform_native unless a test
// has replaced entries.
extern platform_table platform;

#endif  // KNITPACK_PLATFORM_H
