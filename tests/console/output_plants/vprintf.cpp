// vprintf.cpp -- a plant for the console-only check: a message function of its own.
#include <stdarg.h>
#include <stdio.h>
void plant_vprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void plant_vprintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}
