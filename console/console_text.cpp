// console_text.cpp -- names printed without control bytes, as their code
// page means them.
#include "console/console_text.h"

#include <stdio.h>
#include <string.h>

#include "platform/platform.h"

// A run of printable bytes: to a console as characters, anywhere else as
// the bytes they are.
static void print_run(const char *run, size_t length)
{
    if (length == 0)
        return;
    fflush(stdout);
    if (!platform_write_console_text(run, length))
        fwrite(run, 1, length, stdout);
}

void print_name(const char *name)
{
    const char *run = name;
    for (const char *at = name; *at != '\0'; at++) {
        unsigned char c = (unsigned char)*at;
        if (c < 32 || c == 127) {
            print_run(run, (size_t)(at - run));
            printf("\\x%02X", c);
            run = at + 1;
        }
    }
    print_run(run, strlen(run));
}
