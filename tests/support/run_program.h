// run_program.h -- run a program with no controlling terminal and collect
// what it prints, for tests that need no keys.
#ifndef KNITPACK_TESTS_RUN_PROGRAM_H
#define KNITPACK_TESTS_RUN_PROGRAM_H

#include <string>
#include <vector>

struct program_run {
    int status = -1;     // exit status, or 128 + signal, or -1 when it never ended
    std::string output;  // standard output and standard error together
};

// argv[0] is the program's path. `input` is what standard input holds before
// its end. `env` entries ("NAME=value") are added to the environment.
program_run run_program(const std::vector<std::string> &argv, const std::string &input = "",
                        const std::vector<std::string> &env = {}, int timeout_ms = 60000);

// The output without the banner's blank line and five lines.
std::string without_banner(const std::string &output);

#endif  // KNITPACK_TESTS_RUN_PROGRAM_H
