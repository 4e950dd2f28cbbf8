// run_program.cpp -- a child in a session of its own, fed through pipes.
#include "tests/support/run_program.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a child with its standard streams on two pipes and gathers its output until the pipe ends
// or stays silent for timeout_ms, when the child is killed; either way it is then waited for. The
// input is written and its pipe closed before any output is read, so the child finds an end to its
// input. The banner can be cut from the gathered text afterwards.
program_run run_program(const std::vector<std::string> &argv, const std::string &input,
                        const std::vector<std::string> &env, int timeout_ms)
{
    program_run result;
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0)
        return result;
    if (pipe(from_child) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        setsid();  // no controlling terminal from here on
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        dup2(from_child[1], 2);
        close(to_child[0]);
        // If the child kept this write end, its own standard input would never come to an end.
        close(to_child[1]);
        close(from_child[0]);
        close(from_child[1]);
        for (const std::string &setting : env)
            putenv(strdup(setting.c_str()));
        std::vector<char *> args;
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(to_child[0]);
    // Likewise, the read below sees the end of the output only once the parent's write end is
    // closed.
    close(from_child[1]);
    if (!input.empty()) {
        ssize_t written = write(to_child[1], input.data(), input.size());
        (void)written;  // a child that stops reading early is no fault here
    }
    close(to_child[1]);
    bool ended = true;
    for (;;) {
        struct pollfd poller = {from_child[0], POLLIN, 0};
        // The wait starts afresh with each piece of output, so it limits silence, not the whole
        // run.
        if (poll(&poller, 1, timeout_ms) <= 0) {
            ended = false;
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        ssize_t n = read(from_child[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.output.append(buffer, (size_t)n);
    }
    close(from_child[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!ended)
        result.status = -1;
    else if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

std::string without_banner(const std::string &output)
{
    // npos + 1 wraps to 0, so the first search begins at the start. Output with fewer than six
    // line ends is returned unchanged.
    size_t end = std::string::npos;
    for (int line = 0; line < 6; line++) {
        end = output.find('\n', end + 1);
        if (end == std::string::npos)
            return output;
    }
    return output.substr(end + 1);
}
