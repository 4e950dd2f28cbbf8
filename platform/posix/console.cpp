// console.cpp -- the controlling terminal (or standard input without one):
// its bytes for the key decoder, raw mode for each wait, the signals that
// must not leave the terminal raw (taken at start-up, for the whole run),
// and the beep.
#include "platform/posix/internal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace backend {

namespace {

// How long key_available waits, so a polling loop does not burn a core.
const int KEY_POLL_MS = 50;

}  // namespace

// True for every signal whose default action ends the process: the terminal
// must be put back before it does. Stops are handled apart (SIGTSTP) or not
// at all (SIGTTIN and SIGTTOU come only to a background job, which is never
// in raw mode); KILL and STOP cannot be caught.
static bool default_ends_process(int signal_number)
{
    switch (signal_number) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
        return false;
    default:
        return true;
    }
}

namespace {

struct console_state {
    bool opened;
    int fd;
    bool terminal;
    bool ended;
    int pending;  // second code of an extended key, or -1
    key_decoder decoder;
    volatile sig_atomic_t raw;  // read by the signal handlers
    struct termios saved;
    struct termios raw_mode;
};

console_state console = {};

// What the program asked to be undone when a signal ends it.
const int MOST_UNDOS = 4;
void (*volatile undos[MOST_UNDOS])(void);
volatile sig_atomic_t undo_count = 0;

}  // namespace

static void put_terminal_back()
{
    if (console.raw)
        tcsetattr(console.fd, TCSANOW, &console.saved);
}

static void open_console()
{
    if (console.opened)
        return;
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

static void on_ending_signal(int signal_number)
{
    put_terminal_back();
    for (int i = 0; i < undo_count; ++i)
        undos[i]();
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);  // delivered, with its default effect, on return
}

// Stops with the terminal as found, and takes raw mode up again when continued.
static void on_stop_signal(int)
{
    int saved_errno = errno;
    put_terminal_back();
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
    if (console.raw)
        tcsetattr(console.fd, TCSANOW, &console.raw_mode);
    errno = saved_errno;
}

// Only signals left at their default are taken: an ignored one stays ignored
// and a handler already in place stays in charge.
static void take_signal(int signal_number, void (*handler)(int))
{
    struct sigaction previous;
    if (sigaction(signal_number, nullptr, &previous) != 0)
        return;
    if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL)
        return;
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

static void leave_raw_mode()
{
    if (!console.raw)
        return;
    tcsetattr(console.fd, TCSANOW, &console.saved);
    console.raw = false;
}

static void enter_raw_mode()
{
    if (console.raw || !console.terminal || console.ended)
        return;
    if (tcgetattr(console.fd, &console.saved) != 0)
        return;
    console.raw_mode = console.saved;
    console.raw_mode.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
    console.raw_mode.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | IXON);
    console.raw_mode.c_cc[VMIN] = 1;
    console.raw_mode.c_cc[VTIME] = 0;
    console.raw = true;
    // TCSANOW: keys typed before the wait must survive the switch.
    tcsetattr(console.fd, TCSANOW, &console.raw_mode);
}

// True once input is readable or has ended; false after timeout_ms
// (negative: no limit).
static bool wait_readable(int timeout_ms)
{
    while (!console.ended) {
        struct pollfd poller = {console.fd, POLLIN, 0};
        int ready = poll(&poller, 1, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return false;
        if (ready > 0 && (poller.revents & POLLIN) != 0)
            return true;
        console.ended = true;  // hung up, or an error, with nothing to read
    }
    return true;
}

// The terminal's (or standard input's) next byte, as a key_byte_source gives it.
static int read_byte(void *, int timeout_ms)
{
    while (!console.ended) {
        if (timeout_ms >= 0 && !wait_readable(timeout_ms))
            return KEY_BYTE_TIMEOUT;
        unsigned char byte;
        ssize_t n = read(console.fd, &byte, 1);
        if (n == 1)
            return byte;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (timeout_ms >= 0)
                return KEY_BYTE_TIMEOUT;
            wait_readable(-1);
            continue;
        }
        console.ended = true;
    }
    return KEY_BYTE_ENDED;
}

namespace {

const key_byte_source CONSOLE_BYTES = {read_byte, nullptr};

}  // namespace

void take_ending_signals()
{
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!default_ends_process(signal_number))
            continue;
        take_signal(signal_number, on_ending_signal);
    }
    take_signal(SIGTSTP, on_stop_signal);
}

bool undo_at_ending_signal(void (*undo)(void))
{
    if (undo_count >= MOST_UNDOS)
        return false;
    undos[undo_count] = undo;
    undo_count = undo_count + 1;  // only once the entry is whole
    return true;
}

void put_console_back()
{
    leave_raw_mode();
}

bool key_available()
{
    open_console();
    enter_raw_mode();
    if (console.pending >= 0 || console.decoder.unread_count > 0 || console.ended)
        return true;
    return wait_readable(KEY_POLL_MS);
}

int read_key()
{
    open_console();
    if (console.pending >= 0) {
        int code = console.pending;
        console.pending = -1;
        leave_raw_mode();
        return code;
    }
    enter_raw_mode();
    decoded_key key = decode_key(&console.decoder, CONSOLE_BYTES);
    // Raw mode lasts until the whole key, both codes of it, is delivered.
    console.pending = key.second;
    if (console.pending < 0)
        leave_raw_mode();
    return key.first;
}

BOOL beep(DWORD, DWORD)
{
    // O_NONBLOCK: a terminal stopped by Ctrl+S must not hang the program.
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ssize_t written = write(fd, "\a", 1);
        (void)written;
        close(fd);
    }
    return TRUE;
}

bool stderr_is_terminal()
{
    return isatty(STDERR_FILENO) == 1;
}

unsigned stderr_columns()
{
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

}  // namespace backend
