// fputs.cpp -- a plant for the console-only check: fputs to standard output.
#include <stdio.h>
void plant_fputs(const char *path) { fputs(path, stdout); }
