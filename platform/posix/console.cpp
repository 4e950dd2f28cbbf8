// console.cpp -- keys from the controlling terminal (or standard input
// without one), raw mode for each wait, the signals that must not leave the
// terminal raw, and the beep.
#include "platform/posix/internal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace backend {

namespace {

// How long a key's later bytes may lag its first: a terminal sends a whole
// sequence at once, a person cannot type that fast.
const int SEQUENCE_GAP_MS = 30;
// How long key_available waits, so a polling loop does not burn a core.
const int KEY_POLL_MS = 50;

const int BYTE_ENDED = -1;
const int BYTE_TIMEOUT = -2;

const int ENDING_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
const int ENDING_SIGNAL_COUNT = (int)(sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]);

struct console_state {
    bool opened;
    int fd;
    bool terminal;
    bool ended;
    int pending;  // second code of an extended key, or -1
    unsigned char unread[8];  // bytes looked at but not yet delivered
    int unread_count;
    bool raw;
    bool exit_hook_set;
    struct termios saved;
    struct termios raw_mode;
    bool taken[ENDING_SIGNAL_COUNT];
    struct sigaction previous[ENDING_SIGNAL_COUNT];
    bool stop_taken;
    struct sigaction previous_stop;
};

console_state console = {};

void open_console() {
    if (console.opened) return;
    console.opened = true;
    console.pending = -1;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        console.fd = fd;
        console.terminal = true;
        return;
    }
    console.fd = 0;
    console.terminal = isatty(0) != 0;
}

void on_ending_signal(int signal_number) {
    tcsetattr(console.fd, TCSANOW, &console.saved);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);  // delivered, with its default effect, on return
}

// Stops with the terminal as found, and takes raw mode up again when continued.
void on_stop_signal(int) {
    int saved_errno = errno;
    tcsetattr(console.fd, TCSANOW, &console.saved);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    struct sigaction own;
    sigaction(SIGTSTP, &default_action, &own);
    raise(SIGTSTP);
    sigset_t stop_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop_set, nullptr);
    sigaction(SIGTSTP, &own, nullptr);
    tcsetattr(console.fd, TCSANOW, &console.raw_mode);
    errno = saved_errno;
}

// Only signals left at their default are taken: an ignored one stays ignored
// and a program's own handler stays in charge.
bool take_signal(int signal_number, void (*handler)(int), struct sigaction *previous) {
    if (sigaction(signal_number, nullptr, previous) != 0) return false;
    if ((previous->sa_flags & SA_SIGINFO) != 0 || previous->sa_handler != SIG_DFL) return false;
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    return sigaction(signal_number, &action, nullptr) == 0;
}

void leave_raw_mode() {
    if (!console.raw) return;
    tcsetattr(console.fd, TCSANOW, &console.saved);
    for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
        if (console.taken[i]) sigaction(ENDING_SIGNALS[i], &console.previous[i], nullptr);
        console.taken[i] = false;
    }
    if (console.stop_taken) sigaction(SIGTSTP, &console.previous_stop, nullptr);
    console.stop_taken = false;
    console.raw = false;
}

void enter_raw_mode() {
    if (console.raw || !console.terminal || console.ended) return;
    if (tcgetattr(console.fd, &console.saved) != 0) return;
    console.raw_mode = console.saved;
    console.raw_mode.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
    console.raw_mode.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | IXON);
    console.raw_mode.c_cc[VMIN] = 1;
    console.raw_mode.c_cc[VTIME] = 0;
    for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
        console.taken[i] = take_signal(ENDING_SIGNALS[i], on_ending_signal, &console.previous[i]);
    }
    console.stop_taken = take_signal(SIGTSTP, on_stop_signal, &console.previous_stop);
    if (!console.exit_hook_set) console.exit_hook_set = atexit(leave_raw_mode) == 0;
    console.raw = true;
    // TCSANOW: keys typed before the wait must survive the switch.
    tcsetattr(console.fd, TCSANOW, &console.raw_mode);
}

void unread_byte(int byte) {
    if (console.unread_count == (int)sizeof console.unread) return;
    memmove(console.unread + 1, console.unread, (size_t)console.unread_count);
    console.unread[0] = (unsigned char)byte;
    ++console.unread_count;
}

// True once input is readable or has ended; false after timeout_ms
// (negative: no limit).
bool wait_readable(int timeout_ms) {
    while (!console.ended) {
        struct pollfd poller = {console.fd, POLLIN, 0};
        int ready = poll(&poller, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return false;
        if (ready > 0 && (poller.revents & POLLIN) != 0) return true;
        console.ended = true;  // hung up, or an error, with nothing to read
    }
    return true;
}

// The next byte, BYTE_TIMEOUT when none comes within timeout_ms (negative:
// wait as long as it takes), or BYTE_ENDED.
int next_byte(int timeout_ms) {
    if (console.unread_count > 0) {
        int byte = console.unread[0];
        --console.unread_count;
        memmove(console.unread, console.unread + 1, (size_t)console.unread_count);
        return byte;
    }
    while (!console.ended) {
        if (timeout_ms >= 0 && !wait_readable(timeout_ms)) return BYTE_TIMEOUT;
        unsigned char byte;
        ssize_t n = read(console.fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (timeout_ms >= 0) return BYTE_TIMEOUT;
            wait_readable(-1);
            continue;
        }
        console.ended = true;
    }
    return BYTE_ENDED;
}

int extended_key(int prefix, int code) {
    console.pending = code;
    return prefix;
}

int cursor_key_for_letter(int final_byte) {
    switch (final_byte) {
    case 'A': return extended_key(KEY_CURSOR_PREFIX, 72);
    case 'B': return extended_key(KEY_CURSOR_PREFIX, 80);
    case 'C': return extended_key(KEY_CURSOR_PREFIX, 77);
    case 'D': return extended_key(KEY_CURSOR_PREFIX, 75);
    case 'H': return extended_key(KEY_CURSOR_PREFIX, 71);
    case 'F': return extended_key(KEY_CURSOR_PREFIX, 79);
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return extended_key(KEY_FUNCTION_PREFIX, 59 + (final_byte - 'P'));
    default: return extended_key(KEY_CURSOR_PREFIX, 0);
    }
}

int key_for_number(int number) {
    switch (number) {
    case 1:
    case 7: return extended_key(KEY_CURSOR_PREFIX, 71);
    case 2: return extended_key(KEY_CURSOR_PREFIX, 82);
    case 3: return extended_key(KEY_CURSOR_PREFIX, 83);
    case 4:
    case 8: return extended_key(KEY_CURSOR_PREFIX, 79);
    case 5: return extended_key(KEY_CURSOR_PREFIX, 73);
    case 6: return extended_key(KEY_CURSOR_PREFIX, 81);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return extended_key(KEY_FUNCTION_PREFIX, 59 + (number - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return extended_key(KEY_FUNCTION_PREFIX, 64 + (number - 17));
    case 23: return extended_key(KEY_CURSOR_PREFIX, 133);
    case 24: return extended_key(KEY_CURSOR_PREFIX, 134);
    default: return extended_key(KEY_CURSOR_PREFIX, 0);
    }
}

// After ESC '['. Modifiers ("1;5") follow the key's number and change nothing.
int decode_csi() {
    int byte = next_byte(SEQUENCE_GAP_MS);
    if (byte < 0) return '[';  // ESC then '[' alone: Alt+[
    if (byte == '[') {
        // The Linux console's F1..F5: ESC [ [ A..E.
        int letter = next_byte(SEQUENCE_GAP_MS);
        if (letter >= 'A' && letter <= 'E') return extended_key(KEY_FUNCTION_PREFIX, 59 + (letter - 'A'));
        if (letter >= 0) unread_byte(letter);
        return extended_key(KEY_CURSOR_PREFIX, 0);
    }
    int number = 0;
    bool number_done = false;
    bool plain_number = true;  // only digits before the first ';'
    int length = 0;
    while (byte >= 0x20 && byte <= 0x3F) {
        if (!number_done) {
            if (byte >= '0' && byte <= '9' && number < 1000) {
                number = number * 10 + (byte - '0');
            } else if (byte == ';') {
                number_done = true;
            } else {
                plain_number = false;
            }
        }
        ++length;
        byte = next_byte(SEQUENCE_GAP_MS);
    }
    if (byte < 0x40 || byte > 0x7E) {
        if (byte >= 0) unread_byte(byte);
        return extended_key(KEY_CURSOR_PREFIX, 0);
    }
    if (!plain_number) return extended_key(KEY_CURSOR_PREFIX, 0);
    if (byte == '~') return key_for_number(number);
    // A letter key carries no number or 1; anything else is a report, not a key.
    if (length > 0 && number != 1) return extended_key(KEY_CURSOR_PREFIX, 0);
    return cursor_key_for_letter(byte);
}

// After ESC 'O'.
int decode_ss3() {
    int byte = next_byte(SEQUENCE_GAP_MS);
    if (byte < 0) return 'O';  // Alt+O
    for (int i = 0; i < 8 && ((byte >= '0' && byte <= '9') || byte == ';'); ++i) {
        byte = next_byte(SEQUENCE_GAP_MS);
    }
    if (byte < 0x40 || byte > 0x7E) {
        if (byte >= 0) unread_byte(byte);
        return extended_key(KEY_CURSOR_PREFIX, 0);
    }
    return cursor_key_for_letter(byte);
}

// A UTF-8 sequence becomes its code point when that fits a byte, else '?';
// a broken one is read as Latin-1, one byte a key.
int decode_utf8(int lead) {
    int needed;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        code = (uint32_t)lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        code = (uint32_t)lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        code = (uint32_t)lead & 0x07;
    } else {
        return lead;
    }
    int got[3];
    int count = 0;
    while (count < needed) {
        int byte = next_byte(SEQUENCE_GAP_MS);
        if (byte < 0) break;
        if ((byte & 0xC0) != 0x80) {
            unread_byte(byte);
            break;
        }
        got[count++] = byte;
        code = (code << 6) | ((uint32_t)byte & 0x3F);
    }
    bool valid = count == needed && !(needed == 2 && code < 0x800) &&
                 !(needed == 3 && code < 0x10000) && !(code >= 0xD800 && code <= 0xDFFF) &&
                 code <= 0x10FFFF;
    if (!valid) {
        for (int i = count - 1; i >= 0; --i) unread_byte(got[i]);
        return lead;
    }
    return code <= 0xFF ? (int)code : '?';
}

int decode_plain(int byte) {
    if (byte == 127) return 8;  // the Backspace key sends DEL
    if (byte >= 0x80) return decode_utf8(byte);
    return byte;
}

int decode_escape() {
    int byte = next_byte(SEQUENCE_GAP_MS);
    if (byte < 0 || byte == 0) return 27;
    if (byte == '[') return decode_csi();
    if (byte == 'O') return decode_ss3();
    if (byte == 27) {
        unread_byte(byte);
        return 27;
    }
    return decode_plain(byte);  // Alt+key: the key itself
}

int decode_key() {
    for (;;) {
        int byte = next_byte(-1);
        if (byte == BYTE_ENDED) return KEY_INPUT_ENDED;
        if (byte == 0) continue;  // NUL is not a character
        if (byte == 27) return decode_escape();
        return decode_plain(byte);
    }
}

}  // namespace

bool key_available() {
    open_console();
    enter_raw_mode();
    if (console.pending >= 0 || console.unread_count > 0 || console.ended) return true;
    return wait_readable(KEY_POLL_MS);
}

int read_key() {
    open_console();
    if (console.pending >= 0) {
        int code = console.pending;
        console.pending = -1;
        leave_raw_mode();
        return code;
    }
    enter_raw_mode();
    int code = decode_key();
    // Raw mode lasts until the whole key, both codes of it, is delivered.
    if (console.pending < 0) leave_raw_mode();
    return code;
}

BOOL beep(DWORD, DWORD) {
    // O_NONBLOCK: a terminal stopped by Ctrl+S must not hang the program.
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ssize_t written = write(fd, "\a", 1);
        (void)written;
        close(fd);
    }
    return TRUE;
}

}  // namespace backend
