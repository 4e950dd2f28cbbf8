// detached_run.cpp -- a child in a session of its own, fed through pipes.
#include "tests/support/detached_run.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Forks a program into its own session, feeds it the input through one pipe and gathers standard
// output and standard error from another. After the fork, the parent writes the whole input, then
// loops, checking in turn for exit, the deadline and new output. The helper here gives that
// deadline a monotonic clock in milliseconds, which changes to the system time do not move.
long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

detached_result run_detached(const std::vector<std::string> &argv, const std::string &input,
                             const std::vector<std::string> &env, int timeout_ms) {
    detached_result result;
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    if (pipe(from_child) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        setsid();  // no controlling terminal from here on
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        dup2(from_child[1], 2);
        close(to_child[0]);
        close(to_child[1]);
        close(from_child[0]);
        close(from_child[1]);
        // putenv keeps the pointer it is given, so each setting is duplicated; being after the
        // fork, this changes the child's environment alone.
        for (const std::string &setting : env) putenv(strdup(setting.c_str()));
        execv(args[0], args.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers inherited
        // from the test process.
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    if (!input.empty() && write(to_child[1], input.data(), input.size()) != (ssize_t)input.size()) {
        ADD_FAILURE() << "could not write the input";
    }
    // The child sees the end of its input only once no write end is left open, which is also why
    // it closed its own copy.
    close(to_child[1]);
    int status = 0;
    bool exited = false;
    bool open = true;
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        // Once the child is reaped its pid is no longer ours to wait for, hence the test of exited
        // first.
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        if (!exited && now_ms() >= deadline) {
            ADD_FAILURE() << "the program never ended; killing it";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        if (!open) {
            if (exited) break;
            // Output has closed but the program runs on; the pause keeps the wait for its exit or
            // the deadline from spinning.
            usleep(20000);
            continue;
        }
        // Once the program has ended, all it wrote is in the pipe.
        struct pollfd poller = {from_child[0], POLLIN, 0};
        int ready = poll(&poller, 1, exited ? 100 : 20);
        // An empty pipe after exit ends the run even without end of file, as another process may
        // still hold the write end.
        if (ready == 0 && exited) break;
        if (ready <= 0) continue;
        char buffer[4096];
        ssize_t n = read(from_child[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, (size_t)n);
        } else {
            open = false;
        }
    }
    close(from_child[0]);
    // A program ended by a signal, its own or the SIGKILL above, gives -1.
    result.status = exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string without_banner(const std::string &output)
{
    // npos + 1 wraps to 0, so the first search starts at the beginning. Output with fewer than six
    // newlines comes back whole.
    size_t end = std::string::npos;
    for (int line = 0; line < 6; line++) {
        end = output.find('\n', end + 1);
        if (end == std::string::npos)
            return output;
    }
    return output.substr(end + 1);
}
