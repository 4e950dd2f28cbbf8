// perror.cpp -- a plant for the console-only check: perror of a path.
#include <stdio.h>
void plant_perror(const char *path) { perror(path); }
