// program.cpp -- the start and the end shared by knitpack, knitslice and
// knitinfo, so that none of them can miss either.
#include "console/program.h"

#include <stdio.h>

#include "console/console_text.h"
#include "console/prompts.h"
#include "platform/platform.h"

int run_program(int argc, char **argv, int (*program)(int argc, char **argv))
{
    // Before any output or file: a closed standard descriptor must not be
    // taken by the first file the program opens.
    platform_start_up();
    int status = program(argc, argv);
    // Its window would close before the last message could be read.
    if (platform_console_closes_at_exit()) {
        print_message("\nPress any key to close this window.");
        flush_messages();
        wait_for_key();
        print_message("\n");
    }
    platform_end();
    fflush(stdout);
    return status;
}
