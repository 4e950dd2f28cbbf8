// console.cpp -- keys from the console itself (CONIN$), or from standard
// input when there is no console; raw input mode for each read; the beep.
#include "platform/windows/internal.h"

namespace backend {

namespace {

// How long key_available waits, so a polling loop does not burn a core.
const DWORD KEY_POLL_MS = 50;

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
    // The input mode a read found, while the read has it changed; the console
    // control handler runs on a thread of its own, hence volatile.
    volatile LONG mode_changed;
    DWORD saved_mode;
};

console_state console = {};

const int MOST_UNDOS = 4;
void (*volatile undos[MOST_UNDOS])(void);
volatile LONG undo_count = 0;

}  // namespace

static void put_mode_back()
{
    if (::InterlockedExchange(&console.mode_changed, 0) != 0)
        ::SetConsoleMode(console.input, console.saved_mode);
}

// Ctrl+C, Ctrl+Break, the console closing: the mode is put back and the
// undo actions run, then the next handler (the system's) ends the process.
static BOOL WINAPI on_console_event(DWORD)
{
    put_mode_back();
    for (LONG i = 0; i < undo_count; ++i)
        undos[i]();
    return FALSE;
}

static void open_console()
{
    if (console.opened)
        return;
    console.opened = true;
    console.pending = -1;
    // The console itself, not standard input, which may be redirected.
    console.input =
        ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
}

static bool has_console()
{
    return console.input != INVALID_HANDLE_VALUE;
}

// Hands out one press of a key, keeping its second code for the next call.
static int deliver(int first, int second)
{
    console.pending = second;
    return first;
}

// Raw from the start of a wait to the key that ends it: virtual-terminal
// input would turn a cursor key arriving meanwhile into the three
// characters of its escape sequence.
static void enter_raw_mode()
{
    if (console.mode_changed != 0)
        return;
    DWORD saved_mode = 0;
    if (!::GetConsoleMode(console.input, &saved_mode))
        return;
    console.saved_mode = saved_mode;
    ::InterlockedExchange(&console.mode_changed, 1);
    ::SetConsoleMode(console.input,
                     saved_mode & ~(DWORD)(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                           ENABLE_PROCESSED_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT));
}

static void leave_raw_mode()
{
    put_mode_back();
}

static bool console_key_available()
{
    enter_raw_mode();
    bool waited = false;
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (!::PeekConsoleInputA(console.input, &record, 1, &count)) {
            console.ended = true;
            return true;
        }
        if (count == 0) {
            if (waited)
                return false;
            ::WaitForSingleObject(console.input, KEY_POLL_MS);
            waited = true;
            continue;
        }
        int first = 0;
        int second = -1;
        if (key_codes(record, &first, &second))
            return true;
        // It can never give a key; drop it so the wait does not wake for it again.
        if (!::ReadConsoleInputA(console.input, &record, 1, &count)) {
            console.ended = true;
            return true;
        }
    }
}

static int console_read_key()
{
    enter_raw_mode();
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
    leave_raw_mode();
    return code;
}

// Without a console, keys are the bytes of standard input.
static bool stdin_key_available()
{
    if (console.has_read_ahead)
        return true;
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
        if (byte == 0)
            continue;  // NUL is not a character
        console.read_ahead = byte;
        console.has_read_ahead = true;
        return true;
    }
}

static int stdin_read_key()
{
    stdin_key_available();
    if (!console.has_read_ahead)
        return KEY_INPUT_ENDED;
    console.has_read_ahead = false;
    return console.read_ahead;
}

void take_console_events()
{
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool undo_at_console_event(void (*undo)(void))
{
    if (undo_count >= MOST_UNDOS)
        return false;
    undos[undo_count] = undo;
    ::InterlockedIncrement(&undo_count);  // only once the entry is whole
    return true;
}

void put_console_back()
{
    put_mode_back();
}

bool key_available()
{
    open_console();
    if (console.pending >= 0 || console.repeats_left > 0 || console.ended)
        return true;
    return has_console() ? console_key_available() : stdin_key_available();
}

int read_key()
{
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
    if (console.ended) {
        leave_raw_mode();
        return KEY_INPUT_ENDED;
    }
    return has_console() ? console_read_key() : stdin_read_key();
}

BOOL beep(DWORD frequency, DWORD duration)
{
    return ::Beep(frequency, duration);
}

bool stderr_is_terminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

unsigned stderr_columns()
{
    // The buffer's width, not the window's: a line wraps at the buffer's.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
        return 0;
    return info.dwSize.X > 0 ? (unsigned)info.dwSize.X : 0;
}

}  // namespace backend
