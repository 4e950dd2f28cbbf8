// program.h -- the one way into and out of every program: the start-up the
// process needs before it prints or opens anything, and what must happen
// after the program's own work, whatever its outcome.
#ifndef KNITPACK_PROGRAM_H
#define KNITPACK_PROGRAM_H

// run_program -- start the process up, run `program`, end it; returns the
// exit status for main to return.
int run_program(int argc, char **argv, int (*program)(int argc, char **argv));

#endif  // KNITPACK_PROGRAM_H
