// main.cpp -- knitinfo's entry point.
#include "knitinfo/knitinfo.h"

int main(int argc, char **argv)
{
    return run_knitinfo(argc, argv);
}
