// main.cpp -- knitslice's entry point.
#include "console/program.h"
#include "knitslice/knitslice.h"

int main(int argc, char **argv)
{
    return run_program(argc, argv, run_knitslice);
}
