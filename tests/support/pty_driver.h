// pty_driver.h -- run a program in a pseudo-terminal, as a user at a console.
//
// The child gets the pty as its controlling terminal and as stdin, stdout and
// stderr. Output is collected as it arrives ("\r\n" left as the terminal
// sends it; see normalized_output). Keys are written to the master side.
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
};

struct pty_options {
    std::vector<std::string> argv;          // argv[0] is the program path
    std::vector<std::string> env;           // "NAME=value", added to (and overriding) the inherited environment
    std::vector<std::string> unset_env;     // names removed from the inherited environment
    std::string cwd;                        // empty: the test's own
    bool stdin_from_dev_null = false;       // stdin is /dev/null; the pty stays the controlling terminal
};

// Start the program; false (with a gtest failure added) when it cannot start.
bool pty_start(pty_run *run, const pty_options &options);

// Read output until `text` has appeared after byte offset `from` of the
// output (or anywhere when from is 0); false after `timeout_ms` without it.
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

// Kill the child if it still runs and close the master.
void pty_finish(pty_run *run);

#endif  // KNITPACK_TESTS_PTY_DRIVER_H
