// pty_driver.cpp -- run a program in a pseudo-terminal, as a user at a console.
#include "tests/support/pty_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Runs a child program on a pseudo-terminal and gathers its output while the test waits for text,
// for room to write or for the exit. pty_start forks and fills the pty_run that the later calls
// share, so it comes first; pty_finish comes last and releases the descriptors. The waits go
// through pump_output, which keeps reading so that a child blocked on a full buffer can carry on.
extern char **environ;

namespace {

const int START_TIMEOUT_MS = 10000;
const int KILL_TIMEOUT_MS = 10000;

// The monotonic clock keeps deadlines steady when the wall clock is set. 2 s and 345678901 ns give
// 2345.
long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Clamped at zero because poll takes a negative timeout as a wait without limit.
int remaining_ms(long long deadline) {
    long long left = deadline - now_ms();
    return left < 0 ? 0 : (int)left;
}

enum pump_result { PUMP_IDLE, PUMP_READ, PUMP_CLOSED };

enum drain_result { DRAIN_EMPTY, DRAIN_READ, DRAIN_ENDED };

// Append everything a non-blocking descriptor holds now.
drain_result drain(int fd, std::string *into) {
    drain_result result = DRAIN_EMPTY;
    for (;;) {
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into->append(chunk, (size_t)n);
            result = DRAIN_READ;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return result;
        // A read of 0, the end of a pipe, also lands here. DRAIN_ENDED replaces DRAIN_READ even
        // when this call appended bytes first, so a caller looking for text must search once more.
        return DRAIN_ENDED;  // EIO on a terminal: its child side is closed and drained
    }
}

// Append whatever the terminal (and the stdout pipe) send within timeout_ms.
// PUMP_CLOSED once every holder of the terminal's child side has gone and
// the pipe, if any, has reached its end.
pump_result pump_output(pty_run *run, int timeout_ms) {
    struct pollfd pollers[2];
    int count = 0;
    // A terminal that has hung up is left out, since poll would report it again at once and the
    // callers' loops would spin.
    if (run->master >= 0 && !run->hung_up) pollers[count++] = {run->master, POLLIN, 0};
    if (run->output_pipe >= 0) pollers[count++] = {run->output_pipe, POLLIN, 0};
    if (count == 0) return PUMP_CLOSED;
    int ready = poll(pollers, (nfds_t)count, timeout_ms);
    if (ready < 0) return errno == EINTR ? PUMP_IDLE : PUMP_CLOSED;
    if (ready == 0) return PUMP_IDLE;
    pump_result result = PUMP_IDLE;
    for (int i = 0; i < count; ++i) {
        // Any event counts, not just POLLIN: a hang-up may arrive alone, and only the drain below
        // discovers the end.
        if (pollers[i].revents == 0) continue;
        bool terminal = pollers[i].fd == run->master;
        drain_result drained = drain(pollers[i].fd, terminal ? &run->output : &run->piped_output);
        if (drained == DRAIN_READ) result = PUMP_READ;
        if (drained != DRAIN_ENDED) continue;
        if (terminal) {
            run->hung_up = true;
        } else {
            close(run->output_pipe);
            run->output_pipe = -1;
        }
    }
    if (result == PUMP_IDLE && run->hung_up && run->output_pipe < 0) return PUMP_CLOSED;
    return result;
}

void record_exit(pty_run *run, int status) {
    run->exited = true;
    run->status = status;
}

// Reap the child, waiting at most timeout_ms; true once it has been reaped.
bool reap(pty_run *run, int timeout_ms) {
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        int status = 0;
        // WNOHANG lets the loop read output between checks. A blocking wait could hang for good on
        // a child that is itself stuck writing to a full terminal or pipe.
        pid_t done = waitpid(run->pid, &status, WNOHANG);
        if (done == run->pid) {
            record_exit(run, status);
            return true;
        }
        if (done < 0 && errno != EINTR) return false;
        if (remaining_ms(deadline) == 0) return false;
        // With nothing left to read, pump_output returns at once, so the empty poll supplies the
        // 10 ms pause.
        if (pump_output(run, 10) == PUMP_CLOSED) poll(nullptr, 0, 10);
    }
}

// Collect what the child wrote before it ended; a descendant still holding
// the terminal must not keep the caller waiting long.
void drain_after_exit(pty_run *run) {
    long long deadline = now_ms() + 1000;
    int left = 0;
    // Stops at the first round that brings nothing, at most 100 ms, or after one second in total
    // if output never pauses.
    while ((left = remaining_ms(deadline)) > 0 &&
           pump_output(run, left < 100 ? left : 100) == PUMP_READ) {
    }
}

// Follows the shell's convention: exit status 3 gives 3, death by SIGKILL (9) gives 137.
int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

bool pty_start(pty_run *run, const pty_options &options) {
    if (options.argv.empty()) {
        ADD_FAILURE() << "pty_start: no program given";
        return false;
    }
    // Everything the child needs is built before fork.
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        std::string name = text.substr(0, text.find('='));
        bool dropped = false;
        for (const std::string &unset : options.unset_env) dropped = dropped || unset == name;
        // An inherited entry gives way to one set in options, so the name does not appear twice.
        // unset_env filters inherited entries only; a name in both lists ends up set.
        for (const std::string &set : options.env) {
            dropped = dropped || set.substr(0, set.find('=')) == name;
        }
        if (!dropped) env.push_back(text);
    }
    for (const std::string &set : options.env) env.push_back(set);
    std::vector<char *> argv;
    for (const std::string &arg : options.argv) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    // These pointers borrow from the strings in env, which must not change from here until the
    // exec.
    for (const std::string &entry : env) envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    // The child reports a failed exec through this pipe; exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pty_start: pipe: " << strerror(errno);
        return false;
    }
    int output[2] = {-1, -1};
    if (options.stdout_to_pipe && pipe2(output, O_CLOEXEC) != 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        close(report[0]);
        close(report[1]);
        ADD_FAILURE() << "pty_start: pipe: " << strerror(err);
        return false;
    }
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 80;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        if (output[0] >= 0) close(output[0]);
        if (output[1] >= 0) close(output[1]);
        ADD_FAILURE() << "pty_start: forkpty: " << strerror(err);
        return false;
    }
    if (pid == 0) {
        close(report[0]);
        int err = 0;
        // Comes before execve, so a relative argv[0] is resolved against cwd.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) err = errno;
        if (err == 0 && options.stdin_from_dev_null) {
            int null_fd = open("/dev/null", O_RDONLY);
            if (null_fd < 0 || dup2(null_fd, 0) < 0) err = errno;
            // If open returned 0, that descriptor already is standard input and must stay open.
            if (null_fd > 0) close(null_fd);
        }
        // The copy made by dup2 lacks close-on-exec, so descriptor 1 survives the exec while
        // output[1] does not.
        if (err == 0 && options.stdout_to_pipe && dup2(output[1], 1) < 0) err = errno;
        if (err == 0) {
            execve(argv[0], argv.data(), envp.data());
            err = errno;
        }
        ssize_t written = write(report[1], &err, sizeof err);
        (void)written;
        // _exit skips the exit handlers and stdio buffers inherited from the test, which would
        // otherwise run or be flushed twice.
        _exit(127);
    }
    // While the parent held its own write side, the read below could not see the end that signals
    // a successful exec.
    close(report[1]);
    if (output[1] >= 0) {
        close(output[1]);
        fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
    }
    // Keeps programs started later from inheriting the master and holding this terminal open.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    run->pid = pid;
    run->master = master;
    run->output.clear();
    run->exited = false;
    run->status = 0;
    run->piped = options.stdout_to_pipe;
    run->output_pipe = output[0];
    run->piped_output.clear();
    run->hung_up = false;

    int child_error = 0;
    ssize_t got = 0;
    struct pollfd poller = {report[0], POLLIN, 0};
    if (poll(&poller, 1, START_TIMEOUT_MS) > 0) {
        do {
            got = read(report[0], &child_error, sizeof child_error);
        } while (got < 0 && errno == EINTR);
    }
    close(report[0]);
    // A successful exec closes the pipe and gives 0 bytes; a missing program sends ENOENT, so got
    // is sizeof(int). The master stays open after a failure until pty_finish.
    if (got > 0) {
        ADD_FAILURE() << "pty_start: cannot run " << options.argv[0] << ": " << strerror(child_error);
        reap(run, KILL_TIMEOUT_MS);
        return false;
    }
    return true;
}

bool pty_wait_for(pty_run *run, const std::string &text, int timeout_ms, size_t from) {
    long long deadline = now_ms() + timeout_ms;
    const std::string &output = program_output(*run);
    for (;;) {
        // Searches before looking at the clock, so text already collected is found even with a
        // timeout of 0. Searching the whole string from `from` also finds text split across two
        // reads.
        if (output.size() >= from && output.find(text, from) != std::string::npos) return true;
        int left = remaining_ms(deadline);
        if (left == 0) return false;
        if (pump_output(run, left) == PUMP_CLOSED) {
            return output.size() >= from && output.find(text, from) != std::string::npos;
        }
    }
}

void pty_send(pty_run *run, const std::string &bytes) {
    size_t sent = 0;
    long long deadline = now_ms() + 5000;
    while (sent < bytes.size()) {
        ssize_t n = write(run->master, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            // A write may take only part: if 4 of 10 bytes go through, the next one starts at
            // offset 4 with 6 left.
            sent += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && remaining_ms(deadline) > 0) {
            // The terminal's buffer is full: let the child read while we wait.
            pump_output(run, 10);
            continue;
        }
        ADD_FAILURE() << "pty_send: " << (n < 0 ? strerror(errno) : "no progress");
        return;
    }
}

int pty_wait_exit(pty_run *run, int timeout_ms) {
    if (run->pid <= 0) return -1;
    // A child already reaped is not waited for again; its stored status is used.
    if (!run->exited && !reap(run, timeout_ms)) {
        kill(run->pid, SIGKILL);
        reap(run, KILL_TIMEOUT_MS);
        drain_after_exit(run);
        // Returns -1 rather than 137, so a timeout differs from a child that something else
        // killed.
        return -1;
    }
    drain_after_exit(run);
    return exit_code(run->status);
}

bool pty_get_attributes(pty_run *run, struct termios *attributes) {
    return run->master >= 0 && tcgetattr(run->master, attributes) == 0;
}

std::string normalized_text(const std::string &text) {
    std::string normal;
    normal.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a "\r" directly before "\n" goes: "a\r\r\nb" becomes "a\r\nb", and a lone "\r"
        // stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        normal.push_back(text[i]);
    }
    return normal;
}

std::string normalized_output(const pty_run &run) { return normalized_text(run.output); }

const std::string &program_output(const pty_run &run) {
    return run.piped ? run.piped_output : run.output;
}

void pty_finish(pty_run *run) {
    // Once the child is reaped its pid may belong to another process, so it must not be signalled.
    if (run->pid > 0 && !run->exited) {
        kill(run->pid, SIGKILL);
        reap(run, KILL_TIMEOUT_MS);
    }
    if (run->master >= 0) close(run->master);
    run->master = -1;
    if (run->output_pipe >= 0) close(run->output_pipe);
    run->output_pipe = -1;
}
