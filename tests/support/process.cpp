// process.cpp -- posix_spawn in a new session, and the loop that feeds the
// program, reads what it writes and waits for its end.
#include "tests/support/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/basics.h"

// Starts a program in a session of its own with its standard streams on pipes, a terminal, a file
// or the null device, then collects what it writes and reaps it. process_start fills the process
// object the other functions work on. process_wait_for and process_wait_exit keep reading through
// pump_output while they wait, so a program that fills its pipe can go on. process_finish comes
// last: it kills a program not yet reaped and closes the descriptors; run_process joins these
// steps for a simple run.
extern char **environ;

namespace {

// How long a killed program may take to be reaped before the caller goes on without its wait
// status.
const int KILL_TIMEOUT_MS = 10000;

// Stops at 0, because poll takes a negative timeout as a wait without end.
int remaining_ms(long long deadline)
{
    long long left = deadline - now_ms();
    return left < 0 ? 0 : (int)left;
}

// Leaves -1 behind, so a second call does nothing instead of closing a number the system has since
// given to another file.
void close_fd(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// drain reads until nothing is left, and on a blocking descriptor its last read would hang. The
// other status flags are kept.
void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// DRAIN_ENDED wins over DRAIN_READ: bytes read just before the end are appended, but the result
// tells only of the end.
enum drain_result { DRAIN_EMPTY, DRAIN_READ, DRAIN_ENDED };

// Appends everything a non-blocking descriptor holds now.
drain_result drain(int fd, std::string *into)
{
    drain_result result = DRAIN_EMPTY;
    for (;;) {
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into->append(chunk, (size_t)n);
            result = DRAIN_READ;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return result;
        return DRAIN_ENDED;  // EIO on a terminal: its child side is closed and drained
    }
}

enum pump_result { PUMP_IDLE, PUMP_READ, PUMP_CLOSED };

// Appends whatever the terminal and the pipe send within timeout_ms;
// PUMP_CLOSED once neither can send anything more.
pump_result pump_output(process *child, int timeout_ms)
{
    struct pollfd pollers[2];
    int count = 0;
    // A terminal that has hung up would make poll return at once every time, so it is left out,
    // though its descriptor stays open until process_finish.
    if (child->terminal >= 0 && !child->hung_up)
        pollers[count++] = {child->terminal, POLLIN, 0};
    if (child->output_pipe >= 0)
        pollers[count++] = {child->output_pipe, POLLIN, 0};
    if (count == 0) {
        // A short sleep in place of the poll keeps a loop such as reap's from spinning, and 10 ms
        // at most lets it notice the program's end soon.
        poll(nullptr, 0, timeout_ms < 10 ? timeout_ms : 10);
        return PUMP_CLOSED;
    }
    int ready = poll(pollers, (nfds_t)count, timeout_ms);
    if (ready < 0)
        return errno == EINTR ? PUMP_IDLE : PUMP_CLOSED;
    if (ready == 0)
        return PUMP_IDLE;
    pump_result result = PUMP_IDLE;
    for (int i = 0; i < count; ++i) {
        // poll sets POLLHUP and POLLERR without being asked, so an end with no data gets past this
        // too and is found by the read in drain.
        if (pollers[i].revents == 0)
            continue;
        bool from_terminal = pollers[i].fd == child->terminal;
        drain_result drained = drain(pollers[i].fd, from_terminal ? &child->terminal_output
                                                                  : &child->pipe_output);
        if (drained == DRAIN_READ)
            result = PUMP_READ;
        if (drained != DRAIN_ENDED)
            continue;
        if (from_terminal)
            child->hung_up = true;
        else
            close_fd(&child->output_pipe);
    }
    if (result == PUMP_IDLE && (child->terminal < 0 || child->hung_up) && child->output_pipe < 0)
        return PUMP_CLOSED;
    return result;
}

// Reaps the program, reading its output meanwhile; true once reaped.
bool reap(process *child, int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        int status = 0;
        // Does not block, so the loop can go on reading: a program stuck on a full pipe would
        // otherwise never reach its end.
        pid_t done = waitpid(child->pid, &status, WNOHANG);
        if (done == child->pid) {
            child->exited = true;
            child->wait_status = status;
            return true;
        }
        // The pid cannot be waited for, as when it was reaped already, so no later try would bring
        // a status.
        if (done < 0 && errno != EINTR)
            return false;
        int left = remaining_ms(deadline);
        if (left == 0)
            return false;
        // Waits in steps of at most 10 ms, because a program's end shows on no descriptor while a
        // descendant still holds the output.
        pump_output(child, left < 10 ? left : 10);
    }
}

// What the program wrote before it ended; a descendant still holding the
// output must not keep the caller waiting long.
void drain_after_exit(process *child)
{
    // One second in all; a pump that reads nothing ends the loop sooner.
    long long deadline = now_ms() + 1000;
    int left = 0;
    while ((left = remaining_ms(deadline)) > 0 &&
           pump_output(child, left < 100 ? left : 100) == PUMP_READ) {
    }
}

// Signalling the group takes the program's descendants along. The pid must be above 0 and not yet
// reaped: with 0 the signal would go to the test's own group.
void kill_group(process *child)
{
    // A session leader's process group is its own pid.
    if (kill(-child->pid, SIGKILL) != 0)
        kill(child->pid, SIGKILL);
}

// Takes over the test's environment without the names in unset_env or env, then adds env. An
// inherited LANG=C with LANG=en in env is passed on as LANG=en alone.
std::vector<std::string> environment_for(const process_options &options)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        std::string name = text.substr(0, text.find('='));
        bool dropped = false;
        for (const std::string &unset : options.unset_env)
            dropped = dropped || unset == name;
        for (const std::string &set : options.env)
            dropped = dropped || set.substr(0, set.find('=')) == name;
        if (!dropped)
            env.push_back(text);
    }
    env.insert(env.end(), options.env.begin(), options.env.end());
    return env;
}

bool open_terminal(int *master, std::string *child_side, std::string *error)
{
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0 ||
        ptsname(*master) == nullptr) {
        *error = std::string("no pseudo-terminal: ") + strerror(errno);
        // Comes after the message is built, since close may change errno.
        close_fd(master);
        return false;
    }
    *child_side = ptsname(*master);
    // A new pseudo-terminal has no size of its own, so a program asking for its width would be
    // told 0.
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 80;
    ioctl(*master, TIOCSWINSZ, &size);
    return true;
}

}  // namespace

// On false, child->error says why and every descriptor opened here is closed again. On true, child
// owns them until process_finish, and error may still be set when the input could not be written.
// A process used before has to be finished first, as its descriptors are overwritten here.
bool process_start(process *child, const process_options &options)
{
    *child = process();
    if (options.argv.empty()) {
        child->error = "no program given";
        return false;
    }
    bool needs_terminal = options.input == INPUT_TERMINAL || options.output == OUTPUT_TERMINAL;
    if (needs_terminal && !options.terminal) {
        child->error = "standard input or output on a terminal that was not asked for";
        return false;
    }
    std::string child_terminal;
    if (options.terminal && !open_terminal(&child->terminal, &child_terminal, &child->error))
        return false;
    // -1 marks an end that was not opened, which close_fd passes over.
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    bool piped_input = options.input == INPUT_BYTES || options.input == INPUT_PIPE;
    if ((piped_input && pipe2(input, O_CLOEXEC) != 0) ||
        (options.output == OUTPUT_PIPE && pipe2(output, O_CLOEXEC) != 0)) {
        child->error = std::string("no pipe: ") + strerror(errno);
        close_fd(&input[0]);
        close_fd(&input[1]);
        close_fd(&child->terminal);
        return false;
    }
    // A small pipe lets a test hold the program still at a write of its own.
    if (options.output_pipe_size > 0 && options.output == OUTPUT_PIPE &&
        fcntl(output[0], F_SETPIPE_SZ, options.output_pipe_size) < 0) {
        child->error = std::string("cannot size the pipe: ") + strerror(errno);
        for (int *fd : {&input[0], &input[1], &output[0], &output[1], &child->terminal})
            close_fd(fd);
        return false;
    }

    // The actions run in the child in the order they are added. The terminal takes 0, 1 and 2
    // first, and the pipe, file or null device then replaces those that are to go elsewhere.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The session is made before these run, so opening the terminal's child
    // side makes it the controlling terminal.
    if (options.terminal) {
        posix_spawn_file_actions_addopen(&actions, 0, child_terminal.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
    }
    if (options.output == OUTPUT_PIPE) {
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        // With a terminal, standard error stays on it, apart from the piped output; without one,
        // both streams share the pipe.
        if (!options.terminal)
            posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    } else if (options.output == OUTPUT_FILE) {
        posix_spawn_file_actions_addopen(&actions, 1, options.output_file.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (!options.terminal)
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (piped_input)
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    else if (options.input == INPUT_NULL)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Comes after the redirections, so a program can be started with one of its standard streams
    // closed.
    for (int fd : options.closed)
        posix_spawn_file_actions_addclose(&actions, fd);
    // Comes after the output file is opened, so a relative output_file counts from the test's
    // folder, but a relative program path from cwd.
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    // Nothing else of the test's (ctest's pipes above all) may be held by
    // whatever the program leaves running.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals, default_signals;
    sigemptyset(&no_signals);
    sigemptyset(&default_signals);
    // As a shell would start it, whatever the test ignores.
    for (int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU})
        sigaddset(&default_signals, signal_number);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    // The new session also makes the program the leader of its process group, which kill_group
    // relies on.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argv and envp below hold pointers into options.argv and env, so those strings must stay as
    // they are until posix_spawn returns.
    std::vector<std::string> env = environment_for(options);
    std::vector<char *> argv, envp;
    for (const std::string &arg : options.argv)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    for (const std::string &entry : env)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    // Gives the error as its result rather than in errno, and takes argv[0] as a path without a
    // search of PATH.
    int failed = posix_spawn(&child->pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The program has its own copies of these ends. A write end kept here would keep the output
    // pipe from ever reporting its end, and a read end would hide that the program has stopped
    // reading.
    close_fd(&input[0]);
    close_fd(&output[1]);
    if (failed != 0) {
        // Marks the process as never started, so process_wait_exit and process_finish signal and
        // reap nothing.
        child->pid = -1;
        child->error = "cannot run " + options.argv[0] + ": " + strerror(failed);
        close_fd(&input[1]);
        close_fd(&output[0]);
        close_fd(&child->terminal);
        return false;
    }
    if (child->terminal >= 0)
        set_nonblocking(child->terminal);
    child->output_pipe = output[0];
    // Kept apart from output_pipe, which turns to -1 when the pipe ends; program_output must still
    // choose the pipe's text then.
    child->output_piped = output[0] >= 0;
    if (child->output_pipe >= 0)
        set_nonblocking(child->output_pipe);
    child->input = input[1];
    if (options.input == INPUT_BYTES) {
        // A program may end without reading its input; that is its own affair.
        if (!process_send(child, options.input_bytes) && errno != EPIPE)
            child->error = std::string("could not write the input: ") + strerror(errno);
        process_close_input(child);
    }
    return true;
}

const std::string &program_output(const process &child)
{
    return child.output_piped ? child.pipe_output : child.terminal_output;
}

// from is an offset into all the output so far, so a caller can pass over what it has matched
// before: in "ready ready", from 5 finds only the second word.
bool process_wait_for(process *child, const std::string &text, int timeout_ms, size_t from)
{
    long long deadline = now_ms() + timeout_ms;
    const std::string &output = program_output(*child);
    for (;;) {
        if (output.size() >= from && output.find(text, from) != std::string::npos)
            return true;
        int left = remaining_ms(deadline);
        // The pump that finds the end may have appended the last bytes as well, so the text is
        // looked for once more before giving up.
        if (left == 0 || pump_output(child, left) == PUMP_CLOSED)
            return output.size() >= from && output.find(text, from) != std::string::npos;
    }
}

// True once every byte is taken. On false a first part may have been sent already.
bool process_send(process *child, const std::string &bytes)
{
    int fd = child->terminal >= 0 ? child->terminal : child->input;
    if (fd < 0) {
        errno = EBADF;
        return bytes.empty();
    }
    size_t sent = 0;
    long long deadline = now_ms() + 5000;
    while (sent < bytes.size()) {
        // A pipe without a reader gives EPIPE only where the test ignores SIGPIPE; otherwise the
        // signal ends the test here.
        ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && remaining_ms(deadline) > 0) {
            // Full: let the program read while we wait.
            pump_output(child, 10);
            continue;
        }
        // A write of 0 bytes sets no errno, and callers read errno after a false.
        if (n == 0)
            errno = EIO;
        return false;
    }
    return true;
}

// Gives a program reading from the pipe its end of input. A terminal is left open, and a second
// call does nothing.
void process_close_input(process *child)
{
    close_fd(&child->input);
}

bool process_terminal_mode(process *child, struct termios *mode)
{
    return child->terminal >= 0 && tcgetattr(child->terminal, mode) == 0;
}

// Gives the exit status, or 128 plus the signal's number (137 for SIGKILL), or -1 when the program
// was not started or did not end in time. It may be called again: exited keeps it from waiting for
// a pid that is already reaped.
int process_wait_exit(process *child, int timeout_ms)
{
    if (child->pid <= 0)
        return -1;
    bool in_time = child->exited || reap(child, timeout_ms);
    if (!in_time) {
        child->error = "still running after " + std::to_string(timeout_ms) + " ms; killed";
        kill_group(child);
        reap(child, KILL_TIMEOUT_MS);
    }
    // Bytes written just before the end may still be in the pipe or the terminal when the program
    // is reaped.
    drain_after_exit(child);
    // A program killed here for being late gives -1, not 137, so it is not taken for one that
    // another signal ended.
    if (!in_time || !child->exited)
        return -1;
    if (WIFEXITED(child->wait_status))
        return WEXITSTATUS(child->wait_status);
    if (WIFSIGNALED(child->wait_status))
        return 128 + WTERMSIG(child->wait_status);
    return -1;
}

// Once reaped, a pid may belong to another process, so only a program still unreaped is killed. It
// can be called on a process that never started, or twice.
void process_finish(process *child)
{
    if (child->pid > 0 && !child->exited) {
        kill_group(child);
        reap(child, KILL_TIMEOUT_MS);
    }
    close_fd(&child->input);
    close_fd(&child->output_pipe);
    close_fd(&child->terminal);
}

process_result run_process(const process_options &options, int timeout_ms)
{
    process_result result;
    process child;
    if (!process_start(&child, options)) {
        result.error = child.error;
        return result;
    }
    result.status = process_wait_exit(&child, timeout_ms);
    result.output = program_output(child);
    // May be set beside a good status, when the program ended without taking all its input.
    result.error = child.error;
    process_finish(&child);
    return result;
}

process_result run_without_terminal(const std::vector<std::string> &argv)
{
    process_options options;
    options.argv = argv;
    process_result result = run_process(options, 60000);
    result.output += result.error;
    return result;
}

// Undoes the line ends a terminal makes. A carriage return goes only when a newline follows
// directly: "a\r\n" becomes "a\n", while "a\rb" stays as it is.
std::string normalized_text(const std::string &text)
{
    std::string normal;
    normal.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        normal.push_back(text[i]);
    }
    return normal;
}

// Looks at the terminal's settings every 5 ms until line mode and echo are both off; keys sent
// sooner could be echoed or held back until a newline. The settings are read before the time is
// checked, so even a timeout of 0 looks once.
bool process_wait_until_raw(process *child, int timeout_ms)
{
    for (long long deadline = now_ms() + timeout_ms;;) {
        struct termios mode;
        if (process_terminal_mode(child, &mode) && (mode.c_lflag & (ICANON | ECHO)) == 0)
            return true;
        if (now_ms() >= deadline)
            return false;
        usleep(5000);
    }
}
