// cerr.cpp -- a plant for the console-only check: a path through std::cerr.
#include <iostream>
void plant_cerr(const char *path) { std::cerr << path; }
