// cout.cpp -- a plant for the console-only check: a path through std::cout.
#include <iostream>
void plant_cout(const char *path) { std::cout << path; }
