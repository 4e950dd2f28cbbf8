// console_text.cpp -- names printed without control bytes.
#include "console/console_text.h"

#include <stdio.h>

void print_name(const char *name)
{
    for (const char *at = name; *at != '\0'; at++) {
        unsigned char c = (unsigned char)*at;
        if (c < 32 || c == 127)
            printf("\\x%02X", c);
        else
            putchar(c);
    }
}
