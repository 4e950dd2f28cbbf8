// child_body.h -- code a test must run in a process of its own, because it
// changes something for the whole process (the user, a resource limit) or
// may block: the test program is started again, asked for one body by name,
// and runs only that body, which reports numbers on standard output.
#ifndef KNITPACK_TESTS_CHILD_BODY_H
#define KNITPACK_TESTS_CHILD_BODY_H

#include <string>
#include <vector>

typedef std::vector<long> (*child_body_function)(const std::vector<std::string> &args);

// A static object of this type makes a body known by its name.
struct child_body {
    child_body(const char *name, child_body_function function);
};

// Runs the named body with args in a new process of this program; the
// numbers it returned, or empty (with *error saying why) when it did not
// end within timeout_ms or ended without its report.
std::vector<long> run_child_body(const std::string &name, const std::vector<std::string> &args,
                                 int timeout_ms, std::string *error);

// For main: when argv asks for a body, runs it and gives the process's exit
// status; false for an ordinary start.
bool run_requested_child_body(int argc, char **argv, int *status);

#endif  // KNITPACK_TESTS_CHILD_BODY_H
