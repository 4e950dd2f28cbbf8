// child_body.cpp -- the registry of bodies and the two sides of a run.
#include "tests/support/child_body.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "tests/support/process.h"

namespace {

// Keeps functions under names and runs one of them in a fresh process of the same executable.
// child_body objects fill the map, and run_child_body starts the program with this option, the
// name and the arguments. In the new process main has to call run_requested_child_body, which
// finds the function and prints REPORT and its numbers for the parent to parse.
const char CHILD_BODY_OPTION[] = "--knitpack-child-body";

std::map<std::string, child_body_function> &bodies()
{
    // Built on first use, because static child_body objects in other files may be constructed
    // before this file's own statics.
    static std::map<std::string, child_body_function> known;
    return known;
}

}  // namespace

child_body::child_body(const char *name, child_body_function function)
{
    bodies()[name] = function;
}

std::vector<long> run_child_body(const std::string &name, const std::vector<std::string> &args,
                                 int timeout_ms, std::string *error)
{
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        *error = "cannot find this program's path";
        return {};
    }
    self[length] = '\0';
    process_options options;
    options.argv = {self, CHILD_BODY_OPTION, name};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.input = INPUT_NULL;
    process_result run = run_process(options, timeout_ms);
    if (run.status != 0) {
        *error = "the body " + name + " ended with status " + std::to_string(run.status) +
                 (run.error.empty() ? "" : " (" + run.error + ")") + "; its output: " + run.output;
        return {};
    }
    std::istringstream numbers(run.output);
    std::string word;
    // The marker tells a body that returned no numbers from one that never reported; a body that
    // prints anything before it is rejected.
    if (!(numbers >> word) || word != "REPORT") {
        *error = "the body " + name + " made no report; its output: " + run.output;
        return {};
    }
    std::vector<long> values;
    long value;
    while (numbers >> value)
        values.push_back(value);
    return values;
}

bool run_requested_child_body(int argc, char **argv, int *status)
{
    if (argc < 3 || strcmp(argv[1], CHILD_BODY_OPTION) != 0)
        return false;
    auto body = bodies().find(argv[2]);
    if (body == bodies().end()) {
        fprintf(stderr, "no child body named %s\n", argv[2]);
        *status = 2;
        return true;
    }
    std::vector<long> values = body->second(std::vector<std::string>(argv + 3, argv + argc));
    printf("REPORT");
    for (long value : values)
        printf(" %ld", value);
    // If the report cannot be flushed, status 1 makes the parent treat the run as failed.
    printf("\n");
    *status = fflush(stdout) == 0 ? 0 : 1;
    return true;
}
