// puts.cpp -- a plant for the console-only check: a printf the compiler makes puts.
#include <stdio.h>
void plant_puts(void) { printf("Copied.\n"); }
