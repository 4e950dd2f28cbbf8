// printf.cpp -- a plant for the console-only check: printf of a path.
#include <stdio.h>
void plant_printf(const char *path) { printf("Error opening %s = %d\n", path, 5); }
