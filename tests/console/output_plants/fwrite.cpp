// fwrite.cpp -- a plant for the console-only check: bytes written to standard output.
#include <stdio.h>
#include <string.h>
void plant_fwrite(const char *path) { fwrite(path, 1, strlen(path), stdout); }
