// pty_driver.h -- run a program in a pseudo-terminal, as a user at a console.
//
// The child gets the pty as its controlling terminal and as stdin, stdout and
// stderr. Output is collected as it arrives ("\r\n" left as the terminal
// sends it; see normalized_output). Keys are written to the master side.
//
// With stdout_to_pipe, standard output is a pipe instead: a program whose
// console redraws what it writes (Wine's) is read as written, while the
// terminal still delivers its keys and shows what goes to stderr.
#ifndef KNITPACK_TESTS_PTY_DRIVER_H
#define KNITPACK_TESTS_PTY_DRIVER_H

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

struct pty_run {
    pid_t pid = -1;
    int master = -1;
    std::string output;  // everything read from the terminal so far
    bool exited = false;
    int status = 0;      // raw wait status once exited
    bool piped = false;        // started with stdout_to_pipe
    int output_pipe = -1;      // read side of the stdout pipe, until its end
    std::string piped_output;  // everything read from that pipe so far
    bool hung_up = false;      // the terminal's child side is closed
};

struct pty_options {
    std::vector<std::string> argv;          // argv[0] is the program path
    std::vector<std::string> env;           // "NAME=value", added to (and overriding) the inherited environment
    std::vector<std::string> unset_env;     // names removed from the inherited environment
    std::string cwd;                        // empty: the test's own
    bool stdin_from_dev_null = false;       // stdin is /dev/null; the pty stays the controlling terminal
    bool stdout_to_pipe = false;            // stdout is a pipe, read into piped_output
};

// Start the program; false (with a gtest failure added) when it cannot start.
bool pty_start(pty_run *run, const pty_options &options);

// Read output until `text` has appeared after byte offset `from` of the
// program's output (`piped_output` with stdout_to_pipe, else `output`);
// false after `timeout_ms` without it.
bool pty_wait_for(pty_run *run, const std::string &text, int timeout_ms,
                  size_t from = 0);

// Write bytes to the terminal as if typed.
void pty_send(pty_run *run, const std::string &bytes);

// Read output until the program ends; its exit status (0..255), 128+signal
// when a signal ended it, or -1 after `timeout_ms` (the child is then killed).
int pty_wait_exit(pty_run *run, int timeout_ms);

// Terminal attributes of the pty as they stand now (read on the master side).
bool pty_get_attributes(pty_run *run, struct termios *attributes);

// The output with "\r\n" turned into "\n".
std::string normalized_output(const pty_run &run);

// Any text with "\r\n" turned into "\n".
std::string normalized_text(const std::string &text);

// The program's output: piped_output with stdout_to_pipe, else output.
const std::string &program_output(const pty_run &run);

// Kill the child if it still runs and close the master.
void pty_finish(pty_run *run);

#endif  // KNITPACK_TESTS_PTY_DRIVER_H
