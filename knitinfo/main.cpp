// main.cpp -- knitinfo's entry point.
#include "console/program.h"
#include "knitinfo/knitinfo.h"

int main(int argc, char **argv)
{
    return run_program(argc, argv, run_knitinfo);
}
