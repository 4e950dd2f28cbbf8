// main.cpp -- knitslice's entry point.
#include "knitslice/knitslice.h"

int main(int argc, char **argv)
{
    return run_knitslice(argc, argv);
}
