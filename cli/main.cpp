// main.cpp -- KNITPACK's entry point.
#include "cli/front_end.h"
#include "platform/platform.h"

int main(int argc, char **argv)
{
    platform_start_up();
    // Returning from main writes out standard output before the process ends.
    return run_front_end(argc, argv);
}
