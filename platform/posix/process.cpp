// process.cpp -- start-up, the thread's priority (the I/O priority here),
// the environment's TEMP, and memory.
#include "platform/posix/internal.h"
#include "platform/removal_list.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace backend {

namespace {

const HANDLE CURRENT_THREAD_PSEUDO_HANDLE = (HANDLE)(intptr_t)-2;

// The idle I/O class keeps the copy from starving other programs' disk use;
// unlike a nice value it can be put back without privilege.
const int IOPRIO_WHO_PROCESS = 1;
const int IOPRIO_IDLE = 3 << 13;

bool io_priority_lowered = false;
long saved_io_priority = 0;

}  // namespace

HANDLE get_current_thread()
{
    return CURRENT_THREAD_PSEUDO_HANDLE;
}

BOOL random_bytes(void *buffer, size_t size)
{
    unsigned char *at = (unsigned char *)buffer;
    while (size > 0) {
        long got = syscall(SYS_getrandom, at, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        at += got;
        size -= (size_t)got;
    }
    if (size == 0)
        return TRUE;
    // A kernel older than getrandom still has the device.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail_with_errno(errno, IO_READ);
        return FALSE;
    }
    while (size > 0) {
        ssize_t got = read(fd, at, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            fail_with_errno(got < 0 ? errno : EIO, IO_READ);
            close(fd);
            return FALSE;
        }
        at += got;
        size -= (size_t)got;
    }
    close(fd);
    return TRUE;
}

int get_thread_priority(HANDLE)
{
    return io_priority_lowered ? THREAD_PRIORITY_LOWEST : THREAD_PRIORITY_NORMAL;
}

BOOL set_thread_priority(HANDLE, int priority)
{
    if (priority == THREAD_PRIORITY_LOWEST) {
        if (!io_priority_lowered) {
            long current = syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, 0);
            if (current < 0) {
                fail_with_errno(errno, IO_READ);
                return FALSE;
            }
            saved_io_priority = current;
        }
        if (syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_IDLE) != 0) {
            fail_with_errno(errno, IO_WRITE);
            return FALSE;
        }
        io_priority_lowered = true;
        return TRUE;
    }
    if (io_priority_lowered) {
        if (syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, saved_io_priority) != 0) {
            fail_with_errno(errno, IO_WRITE);
            return FALSE;
        }
        io_priority_lowered = false;
    }
    return TRUE;
}

const char *temp_folder()
{
    const char *value = nullptr;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (strncasecmp(*entry, "TEMP=", 5) == 0) {
            value = *entry + 5;
            break;
        }
    }
    if (value != nullptr && value[0] != '\0')
        return value;
    const char *tmpdir = getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] != '\0')
        return tmpdir;
    return "/tmp";
}

void *allocate_zeroed(size_t size)
{
    return calloc(1, size == 0 ? 1 : size);
}

void release_memory(void *block)
{
    free(block);
}

uint64_t get_tick_count64()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000;
}

namespace {

// The removal list holds host paths; the undo only reads them, and they
// change only while the signals are held.
bool removal_is_undo = false;
int hold_depth = 0;
sigset_t held_set;

}  // namespace

// Every signal the start-up may have taken to end the run with its undo
// actions; not the faults a program raises itself, which must never wait.
static sigset_t ending_set()
{
    sigset_t set;
    sigfillset(&set);
    for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS, SIGTSTP,
                              SIGCONT, SIGCHLD, SIGWINCH, SIGTTIN, SIGTTOU, SIGURG})
        sigdelset(&set, signal_number);
    return set;
}

// Run inside the signal handler: unlink is safe there.
static void remove_listed_files()
{
    remove_listed([](const char *path) { unlink(path); });
}

void hold_signals(bool hold)
{
    if (hold) {
        if (hold_depth++ == 0) {
            sigset_t set = ending_set();
            sigprocmask(SIG_BLOCK, &set, &held_set);
        }
    } else if (hold_depth > 0 && --hold_depth == 0) {
        sigprocmask(SIG_SETMASK, &held_set, nullptr);
    }
}

BOOL remove_on_signal(const char *path)
{
    std::string host;
    if (!resolve_or_fail(path, &host))
        return FALSE;
    char *copy = strdup(host.c_str());
    if (copy == nullptr) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
        return FALSE;
    }
    if (!removal_is_undo && !undo_at_ending_signal(remove_listed_files)) {
        free(copy);
        set_last_error(ERROR_TOO_MANY_OPEN_FILES);
        return FALSE;
    }
    removal_is_undo = true;
    hold_signals(true);
    bool listed = list_for_removal(copy);
    hold_signals(false);
    if (!listed) {
        free(copy);
        set_last_error(ERROR_TOO_MANY_OPEN_FILES);
        return FALSE;
    }
    return TRUE;
}

void keep_on_signal(const char *path)
{
    std::string host;
    if (!resolve_or_fail(path, &host))
        return;
    hold_signals(true);
    unlist_for_removal(host.c_str());
    hold_signals(false);
}

}  // namespace backend

bool platform_console_closes_at_exit(void)
{
    return false;
}

bool platform_program_beside(const char *, char *, size_t)
{
    return false;
}

bool platform_write_console_text(const char *, size_t)
{
    return false;
}

static void open_closed_standard_descriptors()
{
    // In order, so each open takes the lowest free descriptor: the one closed.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened > fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void platform_start_up(void)
{
    open_closed_standard_descriptors();
    // A write past a file-size limit then fails (EFBIG, error 112) and is
    // reported as a full disk, where the signal would end the run unheard.
    signal(SIGXFSZ, SIG_IGN);
    backend::take_ending_signals();
}

bool platform_undo_at_ending_signal(void (*undo)(void))
{
    return backend::undo_at_ending_signal(undo);
}

void platform_end(void)
{
    backend::put_console_back();
}
