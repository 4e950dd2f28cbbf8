// fprintf.cpp -- a plant for the console-only check: a message on standard error.
#include <stdio.h>
void plant_fprintf(const char *path) { fprintf(stderr, "%s: cannot\n", path); }
