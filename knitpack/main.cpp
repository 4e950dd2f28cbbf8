// main.cpp -- knitpack's entry point.
#include "console/program.h"
#include "knitpack/front_end.h"

int main(int argc, char **argv)
{
    return run_program(argc, argv, run_front_end);
}
