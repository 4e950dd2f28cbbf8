// putchar.cpp -- a plant for the console-only check: one byte of a path.
#include <stdio.h>
void plant_putchar(const char *path) { putchar(path[0]); }
