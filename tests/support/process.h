// process.h -- the one way the tests start a program.
//
// The program is started with posix_spawn in a session of its own, so it has
// no controlling terminal unless it is given a pseudo-terminal, which then
// becomes its controlling terminal. Standard input is given bytes (then its
// end), a pipe the test writes to, /dev/null, or the terminal. Standard
// output goes to a pipe, the terminal or a log file; standard error goes to
// the terminal when there is one, else with standard output. Nothing else of
// the test's open files is inherited. A program still running at its
// deadline is killed with its whole process group.
//
// A run ends when the program does, not when its output ends: under Wine,
// service processes it starts may hold the output much longer.
//
// These functions add no gtest failures; callers check what they return.
#ifndef KNITPACK_TESTS_PROCESS_H
#define KNITPACK_TESTS_PROCESS_H

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

enum process_input {
    INPUT_BYTES,     // `input_bytes`, then the end of input
    INPUT_PIPE,      // a pipe kept open: process_send, process_close_input
    INPUT_NULL,      // /dev/null
    INPUT_TERMINAL,  // the pseudo-terminal (needs `terminal`)
};

enum process_output {
    OUTPUT_PIPE,      // read into pipe_output
    OUTPUT_TERMINAL,  // the pseudo-terminal (needs `terminal`)
    OUTPUT_FILE,      // appended to `output_file`; nothing is read
};

struct process_options {
    std::vector<std::string> argv;       // argv[0] is the program's path
    std::vector<std::string> env;        // "NAME=value", added to (and overriding) the test's own
    std::vector<std::string> unset_env;  // names removed from the test's environment
    std::string cwd;                     // empty: the test's own
    bool terminal = false;               // a pseudo-terminal of 80x24 as controlling terminal
    process_input input = INPUT_BYTES;
    std::string input_bytes;
    process_output output = OUTPUT_PIPE;
    std::string output_file;
    std::vector<int> closed;             // standard descriptors (0..2) left closed at the start
    int output_pipe_size = 0;            // nonzero: OUTPUT_PIPE holds at most this many bytes
};

struct process {
    pid_t pid = -1;
    int terminal = -1;              // the terminal's master side, or -1
    int input = -1;                 // the write side of the INPUT_PIPE pipe, or -1
    int output_pipe = -1;           // the read side of the OUTPUT_PIPE pipe, until its end
    bool output_piped = false;      // standard output is the pipe
    std::string terminal_output;    // everything the terminal showed so far
    std::string pipe_output;        // everything read from the pipe so far
    bool hung_up = false;           // every holder of the terminal's child side is gone
    bool exited = false;
    int wait_status = 0;            // raw, once exited
    std::string error;              // why the start failed
};

// Starts the program; false with `error` set when it cannot start (no such
// program, no terminal, no pipe).
bool process_start(process *child, const process_options &options);

// What the program wrote to standard output: pipe_output when it is piped,
// else terminal_output.
const std::string &program_output(const process &child);

// Reads output until `text` has appeared after byte `from` of
// program_output; false after timeout_ms without it.
bool process_wait_for(process *child, const std::string &text, int timeout_ms, size_t from = 0);

// Writes bytes to the terminal as if typed, or, without a terminal, to the
// INPUT_PIPE pipe; false (errno telling why) when they could not all be
// written. A test program must ignore SIGPIPE, as test_main does, to see
// EPIPE rather than end.
bool process_send(process *child, const std::string &bytes);

// Closes the INPUT_PIPE pipe: the program sees the end of its input.
void process_close_input(process *child);

// The terminal's attributes as they stand now.
bool process_terminal_mode(process *child, struct termios *mode);

// True once the terminal is raw (no line editing, no echo): the program
// waits for a key. False when timeout_ms passes first.
bool process_wait_until_raw(process *child, int timeout_ms);

// Reads output until the program ends: its exit status (0..255), 128+signal
// when a signal ended it, or -1 when timeout_ms passed first (it is then
// killed). Output still arriving after the end is read for up to a second.
int process_wait_exit(process *child, int timeout_ms);

// Kills the program (and its process group) if it still runs, reaps it and
// closes everything.
void process_finish(process *child);

struct process_result {
    int status = -1;     // as process_wait_exit; -1 also when it never started
    std::string output;  // program_output
    std::string error;   // why it never started, or that it was killed
};

// Starts, waits for the end and finishes in one.
process_result run_process(const process_options &options, int timeout_ms);

// A program run with no terminal and no input for at most a minute; its
// standard error goes after its output.
process_result run_without_terminal(const std::vector<std::string> &argv);

// Any text with "\r\n" turned into "\n", as a terminal's output reads.
std::string normalized_text(const std::string &text);

#endif  // KNITPACK_TESTS_PROCESS_H
