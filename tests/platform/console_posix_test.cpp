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

#include "tests/support/process.h"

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
    void TearDown() override { process_finish(&run); }

    void start(const std::vector<std::string> &options) {
        process_finish(&run);
        process_options launch;
        launch.argv = {CONSOLE_PROBE_PROGRAM, "keys"};
        launch.argv.insert(launch.argv.end(), options.begin(), options.end());
        launch.terminal = true;
        launch.input = INPUT_TERMINAL;
        launch.output = OUTPUT_TERMINAL;
        ASSERT_TRUE(process_start(&run, launch)) << run.error;
        ASSERT_TRUE(process_wait_for(&run, "READY ", TIMEOUT_MS)) << printable(run.terminal_output);
    }

    void send(const std::string &bytes) { EXPECT_TRUE(process_send(&run, bytes)); }

    // The probe prints "W " once it waits; a key typed earlier could meet a
    // cooked terminal between two waits.
    void wait_until_waiting(size_t from) {
        ASSERT_TRUE(process_wait_for(&run, "W ", TIMEOUT_MS, from)) << printable(run.terminal_output);
    }

    // Types a key, then 'z', and expects exactly the key's report and z's:
    // a byte of the key left unread would show up between the two.
    void expect_key(const key_case &key) {
        SCOPED_TRACE(key.what);
        size_t from = run.terminal_output.size();
        send(key.typed);
        ASSERT_TRUE(process_wait_for(&run, key.report, TIMEOUT_MS, from)) << printable(run.terminal_output.substr(from));
        send("z");
        ASSERT_TRUE(process_wait_for(&run, "K122c W ", TIMEOUT_MS, from)) << printable(run.terminal_output.substr(from));
        EXPECT_EQ(printable(run.terminal_output.substr(from)), printable(key.report + "K122c W "));
    }

    struct termios attributes() {
        struct termios now = {};
        EXPECT_TRUE(process_terminal_mode(&run, &now));
        return now;
    }

    // Settings no program would pick, so a restore to some stock mode shows.
    struct termios set_unusual_attributes() {
        struct termios unusual = attributes();
        unusual.c_lflag &= ~(tcflag_t)ECHOCTL;
        unusual.c_iflag |= IUTF8;
        unusual.c_cc[VMIN] = 4;
        unusual.c_cc[VTIME] = 2;
        EXPECT_EQ(tcsetattr(run.terminal, TCSANOW, &unusual), 0);
        return attributes();
    }

    void release_gate() { ASSERT_EQ(kill(run.pid, SIGUSR1), 0); }

    process run;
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
        size_t from = run.terminal_output.size();
        send(typed);
        ASSERT_TRUE(process_wait_for(&run, "W ", TIMEOUT_MS, from)) << printable(run.terminal_output);
    }
    // Enter stays 13, Backspace's DEL becomes 8, Ctrl+S is a key, not a stop.
    EXPECT_EQ(printable(run.terminal_output), "READY W K97c W K66c W K13c W K8c W K19c W ");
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
    send("q");
    // DONE, not DONE-HANDLERS-CHANGED: the signal handlers were given back.
    ASSERT_TRUE(process_wait_for(&run, "K113c DONE ", TIMEOUT_MS)) << printable(run.terminal_output);
    expect_same_mode(attributes(), before);
    release_gate();
    EXPECT_EQ(process_wait_exit(&run, TIMEOUT_MS), 0);
}

// A program that ends with the terminal still raw (a wait left before its
// key) gets it put back by run_program's end, not by luck.
TEST_F(ConsoleKeys, TerminalLeftRawIsPutBackExactlyWhenTheProgramEnds) {
    start({"--gate", "--count", "0", "--end-waiting"});
    struct termios before = set_unusual_attributes();
    release_gate();
    ASSERT_TRUE(process_wait_for(&run, "DONE LEFTr ", TIMEOUT_MS)) << printable(run.terminal_output);
    EXPECT_EQ(process_wait_exit(&run, TIMEOUT_MS), 0);
    expect_same_mode(attributes(), before);
}

TEST_F(ConsoleKeys, ByteTypedBeforeTheWaitIsStillDelivered) {
    start({"--gate", "--count", "1"});
    send("x");
    // The echo shows the terminal has taken the byte in, still cooked.
    ASSERT_TRUE(process_wait_for(&run, "x", TIMEOUT_MS, strlen("READY "))) << printable(run.terminal_output);
    release_gate();
    EXPECT_TRUE(process_wait_for(&run, "K120c DONE ", TIMEOUT_MS)) << printable(run.terminal_output);
    EXPECT_EQ(process_wait_exit(&run, TIMEOUT_MS), 0);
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
        if (row.typed != nullptr) send(row.typed);
        else ASSERT_EQ(kill(run.pid, row.signal_number), 0);
        EXPECT_EQ(process_wait_exit(&run, TIMEOUT_MS), 128 + row.signal_number) << printable(run.terminal_output);
        expect_same_mode(attributes(), before);
    }
}

// A file-size limit's signal is ignored from the start, so a write past
// the limit fails with an error the program reports: the wait goes on.
TEST_F(ConsoleKeys, FileSizeLimitSignalIsIgnoredAndTheWaitGoesOn) {
    start({"--gate", "--count", "1"});
    release_gate();
    wait_until_waiting(0);
    ASSERT_EQ(kill(run.pid, SIGXFSZ), 0);
    send("q");
    EXPECT_TRUE(process_wait_for(&run, "K113c DONE ", TIMEOUT_MS)) << printable(run.terminal_output);
    EXPECT_EQ(process_wait_exit(&run, TIMEOUT_MS), 0);
}

// The undo actions run once the terminal is put back, in the order they
// were asked for; a fifth is refused and never runs.
TEST_F(ConsoleKeys, EndingSignalRunsTheUndoActionsInOrderWithTheTerminalPutBack) {
    const struct {
        const char *undos;
        const char *said;
    } rows[] = {
        {"1", "UNDO1 READY W U0c "},
        {"4", "UNDO1111 READY W U0c U1c U2c U3c "},
        {"5", "UNDO11110 READY W U0c U1c U2c U3c "},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.undos);
        start({"--undo", row.undos});
        wait_until_waiting(0);
        ASSERT_EQ(kill(run.pid, SIGTERM), 0);
        EXPECT_EQ(process_wait_exit(&run, TIMEOUT_MS), 128 + SIGTERM);
        EXPECT_EQ(printable(run.terminal_output), row.said);
    }
}

TEST_F(ConsoleKeys, SignalIgnoredAtStartStaysIgnoredDuringTheWait) {
    for (int signal_number : {SIGINT, SIGALRM, SIGPIPE}) {
        SCOPED_TRACE(signal_number);
        start({"--ignore", std::to_string(signal_number), "--count", "1"});
        wait_until_waiting(0);
        ASSERT_EQ(kill(run.pid, signal_number), 0);
        size_t from = run.terminal_output.size();
        send("q");
        // DONE, not DONE-HANDLERS-CHANGED: still ignored once the wait is over.
        EXPECT_TRUE(process_wait_for(&run, "K113c DONE ", TIMEOUT_MS, from)) << printable(run.terminal_output);
        EXPECT_EQ(process_wait_exit(&run, TIMEOUT_MS), 0);
    }
}

TEST_F(ConsoleKeys, TerminalHangupEndsInputInsteadOfHanging) {
    start({"--ignore-hup"});
    wait_until_waiting(0);
    close(run.terminal);  // the user's terminal window goes away
    run.terminal = -1;
    EXPECT_EQ(process_wait_exit(&run, TIMEOUT_MS), 0) << "the wait never saw the end of input";
}

TEST_F(ConsoleKeys, StopAndContinueGiveBackAndRetakeTheTerminal) {
    start({"--job", "--gate", "--count", "1"});
    struct termios before = set_unusual_attributes();
    release_gate();
    wait_until_waiting(0);
    send("\x1a");  // Ctrl+Z
    ASSERT_TRUE(process_wait_for(&run, "STOPPED ", TIMEOUT_MS)) << printable(run.terminal_output);
    expect_same_mode(attributes(), before);
    release_gate();
    // Nothing is printed on continuing: watch the mode turn raw again.
    bool raw = false;
    for (int waited = 0; !raw && waited < TIMEOUT_MS; waited += 10) {
        raw = (attributes().c_lflag & ICANON) == 0;
        if (!raw) poll(nullptr, 0, 10);
    }
    EXPECT_TRUE(raw);
    size_t from = run.terminal_output.size();
    send("q");
    EXPECT_TRUE(process_wait_for(&run, "K113c DONE ", TIMEOUT_MS, from)) << printable(run.terminal_output);
    EXPECT_EQ(process_wait_exit(&run, TIMEOUT_MS), 0);
    expect_same_mode(attributes(), before);
}

TEST(Beep, RingsTheTerminalNotStandardOutput) {
    process run;
    process_options launch;
    launch.argv = {CONSOLE_PROBE_PROGRAM, "beep", "--stdout-null"};
    launch.terminal = true;
    launch.input = INPUT_TERMINAL;
    launch.output = OUTPUT_TERMINAL;
    ASSERT_TRUE(process_start(&run, launch)) << run.error;
    EXPECT_EQ(process_wait_exit(&run, TIMEOUT_MS), 0);
    EXPECT_EQ(printable(run.terminal_output), printable("\aBEEPED "));
    process_finish(&run);
}

// ---------------------------------------------------------------- without a terminal

// The probe in a session of its own, so it has no controlling terminal,
// with standard input from a pipe and its output to another.
class NoTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        // A probe that died early must fail a test, not end the suite.
        signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override { process_finish(&run); }
    void start(const std::vector<std::string> &args) {
        process_options launch;
        launch.argv = {CONSOLE_PROBE_PROGRAM};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.input = INPUT_PIPE;
        ASSERT_TRUE(process_start(&run, launch)) << run.error;
    }
    void send(const std::string &bytes) { EXPECT_TRUE(process_send(&run, bytes)); }
    bool wait_for(const std::string &text, size_t from = 0) {
        return process_wait_for(&run, text, TIMEOUT_MS, from);
    }
    process run;
};

TEST_F(NoTerminal, KeysAreStandardInputBytesThenEndOfInput) {
    start({"keys"});
    ASSERT_TRUE(wait_for("READY W ")) << printable(run.pipe_output);
    send("y");
    ASSERT_TRUE(wait_for("K121n W ")) << printable(run.pipe_output);
    process_close_input(&run);
    EXPECT_EQ(process_wait_exit(&run, TIMEOUT_MS), 0);
    EXPECT_EQ(printable(run.pipe_output), "READY W K121n W K-1n DONE ");
}

// The decoder's own table runs in-process (key_decoder_test.cpp); these keys
// show that bytes read from a pipe reach it, with the pause that ends Esc.
TEST_F(NoTerminal, SequencesDecodeAsAtATerminal) {
    start({"keys"});
    ASSERT_TRUE(wait_for("READY W ")) << printable(run.pipe_output);
    const key_case keys[] = {
        {"Esc alone", "\x1b", "K27n W "},
        {"Down", "\x1b[B", "K224n W K80n W "},
        {"broken UTF-8", "\xc3" "a", "K195n W K97n W "},
    };
    for (const key_case &key : keys) {
        SCOPED_TRACE(key.what);
        size_t from = run.pipe_output.size();
        send(key.typed);
        ASSERT_TRUE(wait_for(key.report, from)) << printable(run.pipe_output.substr(from));
        send("z");
        ASSERT_TRUE(wait_for("K122n W ", from)) << printable(run.pipe_output.substr(from));
        EXPECT_EQ(printable(run.pipe_output.substr(from)), printable(key.report + "K122n W "));
    }
}

TEST_F(NoTerminal, BeepWritesNothing) {
    start({"beep"});
    EXPECT_EQ(process_wait_exit(&run, TIMEOUT_MS), 0);
    EXPECT_EQ(printable(run.pipe_output), "BEEPED ");
}

}  // namespace
