// detached_run.h -- run a program with no controlling terminal, standard
// input a pipe holding given bytes and then its end, and collect its output.
//
// The run ends when the program does, not when its output pipe closes:
// under Wine, service processes it starts may hold that pipe much longer.
#ifndef KNITPACK_TESTS_DETACHED_RUN_H
#define KNITPACK_TESTS_DETACHED_RUN_H

#include <string>
#include <vector>

struct detached_result {
    int status = -1;     // exit status, or -1 when it had to be killed
    std::string output;  // standard output and standard error together
};

// argv[0] is the program's path; `env` entries ("NAME=value") are added to
// the environment. A program still running after timeout_ms is killed, with
// a gtest failure.
detached_result run_detached(const std::vector<std::string> &argv, const std::string &input,
                             const std::vector<std::string> &env, int timeout_ms);

// The output without the banner's blank line and five lines.
std::string without_banner(const std::string &output);

#endif  // KNITPACK_TESTS_DETACHED_RUN_H
