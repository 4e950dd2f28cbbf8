// console_posix_test.cpp -- the POSIX backend's keys and beep, driven through
// console_probe in a pseudo-terminal or, without a terminal, through pipes.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pty_driver.h"

#ifndef CONSOLE_PROBE_PROGRAM
#error "CONSOLE_PROBE_PROGRAM must name the console_probe executable"
#endif

namespace {

const int TIMEOUT_MS = 5000;

std::string printable(const std::string &text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            shown.push_back((char)c);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
        }
    }
    return shown;
}

struct key_case {
    const char *what;
    std::string typed;
    std::string report;  // what the probe prints for it, ending in its next "W "
};

// ---------------------------------------------------------------- in a terminal

class ConsoleKeys : public ::testing::Test {
protected:
    void TearDown() override { pty_finish(&run); }

    void start(const std::vector<std::string> &options) {
        pty_finish(&run);
        run = pty_run();
        pty_options launch;
        launch.argv = {CONSOLE_PROBE_PROGRAM, "keys"};
        launch.argv.insert(launch.argv.end(), options.begin(), options.end());
        ASSERT_TRUE(pty_start(&run, launch));
        ASSERT_TRUE(pty_wait_for(&run, "READY ", TIMEOUT_MS)) << printable(run.output);
    }

    // The probe prints "W " once it waits; a key typed earlier could meet a
    // cooked terminal between two waits.
    void wait_until_waiting(size_t from) {
        ASSERT_TRUE(pty_wait_for(&run, "W ", TIMEOUT_MS, from)) << printable(run.output);
    }

    // Types a key, then 'z', and expects exactly the key's report and z's:
    // a byte of the key left unread would show up between the two.
    void expect_key(const key_case &key) {
        SCOPED_TRACE(key.what);
        size_t from = run.output.size();
        pty_send(&run, key.typed);
        ASSERT_TRUE(pty_wait_for(&run, key.report, TIMEOUT_MS, from)) << printable(run.output.substr(from));
        pty_send(&run, "z");
        ASSERT_TRUE(pty_wait_for(&run, "K122c W ", TIMEOUT_MS, from)) << printable(run.output.substr(from));
        EXPECT_EQ(printable(run.output.substr(from)), printable(key.report + "K122c W "));
    }

    struct termios attributes() {
        struct termios now = {};
        EXPECT_TRUE(pty_get_attributes(&run, &now));
        return now;
    }

    // Settings no program would pick, so a restore to some stock mode shows.
    struct termios set_unusual_attributes() {
        struct termios unusual = attributes();
        unusual.c_lflag &= ~(tcflag_t)ECHOCTL;
        unusual.c_iflag |= IUTF8;
        unusual.c_cc[VMIN] = 4;
        unusual.c_cc[VTIME] = 2;
        EXPECT_EQ(tcsetattr(run.master, TCSANOW, &unusual), 0);
        return attributes();
    }

    void release_gate() { ASSERT_EQ(kill(run.pid, SIGUSR1), 0); }

    pty_run run;
};

void expect_same_mode(const struct termios &actual, const struct termios &expected) {
    EXPECT_EQ(actual.c_iflag, expected.c_iflag);
    EXPECT_EQ(actual.c_oflag, expected.c_oflag);
    EXPECT_EQ(actual.c_cflag, expected.c_cflag);
    EXPECT_EQ(actual.c_lflag, expected.c_lflag);
    EXPECT_EQ(memcmp(actual.c_cc, expected.c_cc, sizeof actual.c_cc), 0);
}

TEST_F(ConsoleKeys, TypedKeysReachTheProgramWithoutEcho) {
    start({});
    wait_until_waiting(0);
    for (const char *typed : {"a", "B", "\r", "\x7f", "\x13"}) {
        SCOPED_TRACE(printable(typed));
        size_t from = run.output.size();
        pty_send(&run, typed);
        ASSERT_TRUE(pty_wait_for(&run, "W ", TIMEOUT_MS, from)) << printable(run.output);
    }
    // Enter stays 13, Backspace's DEL becomes 8, Ctrl+S is a key, not a stop.
    EXPECT_EQ(printable(run.output), "READY W K97c W K66c W K13c W K8c W K19c W ");
}

TEST_F(ConsoleKeys, TerminalSequencesBecomeWholeKeys) {
    start({});
    wait_until_waiting(0);
    const key_case keys[] = {
        {"Up: the terminal stays raw between the two codes", "\x1b[A", "K224r W K72c W "},
        {"F1", "\x1bOP", "K0r W K59c W "},
        {"Esc alone", "\x1b", "K27c W "},
        {"a-grave as UTF-8", "\xc3\xa0", "K224c W "},
        {"Ctrl+Left", "\x1b[1;5D", "K224r W K75c W "},
        {"F12", "\x1b[24~", "K224r W K134c W "},
    };
    for (const key_case &key : keys) expect_key(key);
}

TEST_F(ConsoleKeys, TerminalIsRawDuringTheWaitAndRestoredExactlyAfter) {
    start({"--gate", "--hold", "--count", "1"});
    struct termios before = set_unusual_attributes();
    release_gate();
    wait_until_waiting(0);
    struct termios during = attributes();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ECHONL | IEXTEN), 0u);
    EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl+C must keep working";
    EXPECT_EQ(during.c_cc[VMIN], 1);
    EXPECT_EQ(during.c_cc[VTIME], 0);
    pty_send(&run, "q");
    // DONE, not DONE-HANDLERS-CHANGED: the signal handlers were given back.
    ASSERT_TRUE(pty_wait_for(&run, "K113c DONE ", TIMEOUT_MS)) << printable(run.output);
    expect_same_mode(attributes(), before);
    release_gate();
    EXPECT_EQ(pty_wait_exit(&run, TIMEOUT_MS), 0);
}

TEST_F(ConsoleKeys, ByteTypedBeforeTheWaitIsStillDelivered) {
    start({"--gate", "--count", "1"});
    pty_send(&run, "x");
    // The echo shows the terminal has taken the byte in, still cooked.
    ASSERT_TRUE(pty_wait_for(&run, "x", TIMEOUT_MS, strlen("READY "))) << printable(run.output);
    release_gate();
    EXPECT_TRUE(pty_wait_for(&run, "K120c DONE ", TIMEOUT_MS)) << printable(run.output);
    EXPECT_EQ(pty_wait_exit(&run, TIMEOUT_MS), 0);
}

TEST_F(ConsoleKeys, EndingSignalDuringTheWaitEndsTheProbeWithTerminalAsFound) {
    const struct {
        const char *what;
        const char *typed;  // null: the signal is sent, not typed
        int signal_number;
    } rows[] = {
        {"Ctrl+C", "\x03", SIGINT},
        {"Ctrl+Backslash", "\x1c", SIGQUIT},
        {"kill -TERM", nullptr, SIGTERM},
        {"kill -HUP", nullptr, SIGHUP},
        // Every other signal whose default action ends the process, as a
        // timer, a closed pipe or a resource limit sends it (the probe keeps
        // SIGUSR1 blocked for its gate; SIGUSR2 stands for both).
        {"kill -ALRM", nullptr, SIGALRM},
        {"kill -USR2", nullptr, SIGUSR2},
        {"kill -PIPE", nullptr, SIGPIPE},
        {"kill -VTALRM", nullptr, SIGVTALRM},
        {"kill -PROF", nullptr, SIGPROF},
        {"kill -XCPU", nullptr, SIGXCPU},
        {"kill -XFSZ", nullptr, SIGXFSZ},
        {"kill -ABRT", nullptr, SIGABRT},
        {"kill -IO", nullptr, SIGIO},
        {"a real-time signal", nullptr, SIGRTMIN + 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        start({"--gate"});
        struct termios before = set_unusual_attributes();
        release_gate();
        wait_until_waiting(0);
        if (row.typed != nullptr) pty_send(&run, row.typed);
        else ASSERT_EQ(kill(run.pid, row.signal_number), 0);
        EXPECT_EQ(pty_wait_exit(&run, TIMEOUT_MS), 128 + row.signal_number) << printable(run.output);
        expect_same_mode(attributes(), before);
    }
}

TEST_F(ConsoleKeys, SignalIgnoredAtStartStaysIgnoredDuringTheWait) {
    for (int signal_number : {SIGINT, SIGALRM, SIGPIPE}) {
        SCOPED_TRACE(signal_number);
        start({"--ignore", std::to_string(signal_number), "--count", "1"});
        wait_until_waiting(0);
        ASSERT_EQ(kill(run.pid, signal_number), 0);
        size_t from = run.output.size();
        pty_send(&run, "q");
        // DONE, not DONE-HANDLERS-CHANGED: still ignored once the wait is over.
        EXPECT_TRUE(pty_wait_for(&run, "K113c DONE ", TIMEOUT_MS, from)) << printable(run.output);
        EXPECT_EQ(pty_wait_exit(&run, TIMEOUT_MS), 0);
    }
}

TEST_F(ConsoleKeys, TerminalHangupEndsInputInsteadOfHanging) {
    start({"--ignore-hup"});
    wait_until_waiting(0);
    close(run.master);  // the user's terminal window goes away
    run.master = -1;
    EXPECT_EQ(pty_wait_exit(&run, TIMEOUT_MS), 0) << "the wait never saw the end of input";
}

TEST_F(ConsoleKeys, StopAndContinueGiveBackAndRetakeTheTerminal) {
    start({"--job", "--gate", "--count", "1"});
    struct termios before = set_unusual_attributes();
    release_gate();
    wait_until_waiting(0);
    pty_send(&run, "\x1a");  // Ctrl+Z
    ASSERT_TRUE(pty_wait_for(&run, "STOPPED ", TIMEOUT_MS)) << printable(run.output);
    expect_same_mode(attributes(), before);
    release_gate();
    // Nothing is printed on continuing: watch the mode turn raw again.
    bool raw = false;
    for (int waited = 0; !raw && waited < TIMEOUT_MS; waited += 10) {
        raw = (attributes().c_lflag & ICANON) == 0;
        if (!raw) poll(nullptr, 0, 10);
    }
    EXPECT_TRUE(raw);
    size_t from = run.output.size();
    pty_send(&run, "q");
    EXPECT_TRUE(pty_wait_for(&run, "K113c DONE ", TIMEOUT_MS, from)) << printable(run.output);
    EXPECT_EQ(pty_wait_exit(&run, TIMEOUT_MS), 0);
    expect_same_mode(attributes(), before);
}

TEST(Beep, RingsTheTerminalNotStandardOutput) {
    pty_run run;
    pty_options launch;
    launch.argv = {CONSOLE_PROBE_PROGRAM, "beep", "--stdout-null"};
    ASSERT_TRUE(pty_start(&run, launch));
    EXPECT_EQ(pty_wait_exit(&run, TIMEOUT_MS), 0);
    EXPECT_EQ(printable(run.output), printable("\aBEEPED "));
    pty_finish(&run);
}

// ---------------------------------------------------------------- without a terminal

// The probe in a session of its own, so it has no controlling terminal,
// with standard input from a pipe and its output to another.
struct piped_run {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string text;
    int status = 0;
    bool exited = false;
};

long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool piped_start(piped_run *run, const std::vector<std::string> &args) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) return false;
    if (pipe2(from_child, O_CLOEXEC) != 0) return false;
    std::vector<char *> argv;
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        setsid();
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        dup2(from_child[1], 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    fcntl(from_child[0], F_SETFL, O_NONBLOCK);
    run->pid = pid;
    run->input = to_child[1];
    run->output = from_child[0];
    return true;
}

// Reads what arrives within timeout_ms; false once the output has ended.
bool piped_collect(piped_run *run, int timeout_ms) {
    struct pollfd poller = {run->output, POLLIN, 0};
    if (poll(&poller, 1, timeout_ms) <= 0) return true;
    for (;;) {
        char chunk[512];
        ssize_t n = read(run->output, chunk, sizeof chunk);
        if (n > 0) {
            run->text.append(chunk, (size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

bool piped_wait_for(piped_run *run, const std::string &text, size_t from = 0) {
    long long deadline = now_ms() + TIMEOUT_MS;
    for (;;) {
        if (run->text.size() >= from && run->text.find(text, from) != std::string::npos) return true;
        long long left = deadline - now_ms();
        if (left <= 0) return false;
        if (!piped_collect(run, (int)left)) {
            return run->text.size() >= from && run->text.find(text, from) != std::string::npos;
        }
    }
}

void piped_send(piped_run *run, const std::string &bytes) {
    ASSERT_EQ(write(run->input, bytes.data(), bytes.size()), (ssize_t)bytes.size());
}

void piped_close_input(piped_run *run) {
    if (run->input >= 0) close(run->input);
    run->input = -1;
}

// The exit status as pty_wait_exit reports it; -1 (and killed) on timeout.
int piped_wait_exit(piped_run *run) {
    long long deadline = now_ms() + TIMEOUT_MS;
    bool timed_out = false;
    while (!run->exited) {
        if (waitpid(run->pid, &run->status, WNOHANG) == run->pid) {
            run->exited = true;
        } else if (now_ms() > deadline) {
            kill(run->pid, SIGKILL);
            waitpid(run->pid, &run->status, 0);
            run->exited = true;
            timed_out = true;
        } else if (!piped_collect(run, 10)) {
            poll(nullptr, 0, 10);  // output closed early: just wait for the exit
        }
    }
    long long drain_deadline = now_ms() + 1000;
    while (now_ms() < drain_deadline && piped_collect(run, 50)) {
    }
    if (timed_out) return -1;
    if (WIFEXITED(run->status)) return WEXITSTATUS(run->status);
    return WIFSIGNALED(run->status) ? 128 + WTERMSIG(run->status) : -1;
}

class NoTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        // A probe that died early must fail a test, not end the suite.
        signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        piped_close_input(&run);
        if (run.pid > 0 && !run.exited) {
            kill(run.pid, SIGKILL);
            piped_wait_exit(&run);
        }
        if (run.output >= 0) close(run.output);
    }
    void start(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {CONSOLE_PROBE_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(piped_start(&run, argv));
    }
    piped_run run;
};

TEST_F(NoTerminal, KeysAreStandardInputBytesThenEndOfInput) {
    start({"keys"});
    ASSERT_TRUE(piped_wait_for(&run, "READY W ")) << printable(run.text);
    piped_send(&run, "y");
    ASSERT_TRUE(piped_wait_for(&run, "K121n W ")) << printable(run.text);
    piped_close_input(&run);
    EXPECT_EQ(piped_wait_exit(&run), 0);
    EXPECT_EQ(printable(run.text), "READY W K121n W K-1n DONE ");
}

// The decoder's own table runs in-process (key_decoder_test.cpp); these keys
// show that bytes read from a pipe reach it, with the pause that ends Esc.
TEST_F(NoTerminal, SequencesDecodeAsAtATerminal) {
    start({"keys"});
    ASSERT_TRUE(piped_wait_for(&run, "READY W ")) << printable(run.text);
    const key_case keys[] = {
        {"Esc alone", "\x1b", "K27n W "},
        {"Down", "\x1b[B", "K224n W K80n W "},
        {"broken UTF-8", "\xc3" "a", "K195n W K97n W "},
    };
    for (const key_case &key : keys) {
        SCOPED_TRACE(key.what);
        size_t from = run.text.size();
        piped_send(&run, key.typed);
        ASSERT_TRUE(piped_wait_for(&run, key.report, from)) << printable(run.text.substr(from));
        piped_send(&run, "z");
        ASSERT_TRUE(piped_wait_for(&run, "K122n W ", from)) << printable(run.text.substr(from));
        EXPECT_EQ(printable(run.text.substr(from)), printable(key.report + "K122n W "));
    }
}

TEST_F(NoTerminal, BeepWritesNothing) {
    start({"beep"});
    EXPECT_EQ(piped_wait_exit(&run), 0);
    EXPECT_EQ(printable(run.text), "BEEPED ");
}

}  // namespace
