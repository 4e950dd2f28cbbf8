// main.cpp -- KNITPACK's entry point.
#include "cli/front_end.h"

int main(int argc, char **argv)
{
    // Returning from main writes out standard output before the process ends.
    return run_front_end(argc, argv);
}
