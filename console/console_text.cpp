// console_text.cpp -- names printed without control bytes, as their code
// page means them.
#include "console/console_text.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

// A run of printable bytes: to a console as characters, anywhere else as
// the bytes they are.
static void write_run(FILE *stream, const char *run, size_t length)
{
    if (length == 0)
        return;
    if (stream == stdout) {
        fflush(stdout);
        if (platform_write_console_text(run, length))
            return;
    }
    fwrite(run, 1, length, stream);
}

// How many bytes at `at` make one control to show escaped: 0 for a
// character, 1 for a control byte, 2 for a C1 control in UTF-8.
static size_t control_length(const unsigned char *at, size_t left, bool c1_controls)
{
    if (at[0] < 32 || at[0] == 127)
        return 1;
    if (!c1_controls)
        return 0;
    if (at[0] >= 0x80 && at[0] <= 0x9F)
        return 1;
    if (at[0] == 0xC2 && left >= 2 && at[1] >= 0x80 && at[1] <= 0x9F)
        return 2;
    return 0;
}

void write_name(FILE *stream, const char *name, size_t most, bool c1_controls)
{
    const unsigned char *at = (const unsigned char *)name;
    const unsigned char *run = at;
    size_t left = 0;
    while (left < most && name[left] != '\0')
        left++;
    while (left > 0) {
        size_t control = control_length(at, left, c1_controls);
        if (control == 0) {
            at++;
            left--;
            continue;
        }
        write_run(stream, (const char *)run, (size_t)(at - run));
        for (size_t i = 0; i < control; i++)
            fprintf(stream, "\\x%02X", at[i]);
        at += control;
        left -= control;
        run = at;
    }
    write_run(stream, (const char *)run, (size_t)(at - run));
}

void print_name(const char *name)
{
    write_name(stdout, name, (size_t)-1, C1_BYTES_ARE_CONTROLS);
}

// One conversion of `form` (its text from % to the conversion character,
// `length` bytes), printed with the argument it takes from `args`.
static void print_conversion(const char *form, size_t length, va_list *args)
{
    char text[32];
    if (length >= sizeof text)
        return;
    memcpy(text, form, length);
    text[length] = '\0';
    char conversion = form[length - 1];
    if (conversion == 's') {
        bool star = memchr(form, '*', length) != NULL;
        int star_value = star ? va_arg(*args, int) : 0;
        const char *dot = (const char *)memchr(form, '.', length);
        size_t most = (size_t)-1;
        if (dot != NULL)
            most = star ? (size_t)(star_value < 0 ? 0 : star_value) : (size_t)strtoul(dot + 1, NULL, 10);
        const char *name = va_arg(*args, const char *);
        write_name(stdout, name == NULL ? "(null)" : name, most, C1_BYTES_ARE_CONTROLS);
        return;
    }
    if (conversion == 'p') {
        printf(text, va_arg(*args, void *));
        return;
    }
    bool is_signed = conversion == 'd' || conversion == 'i';
    if (strstr(text, "ll") != NULL) {
        if (is_signed)
            printf(text, va_arg(*args, long long));
        else
            printf(text, va_arg(*args, unsigned long long));
    } else if (strchr(text, 'l') != NULL) {
        if (is_signed)
            printf(text, va_arg(*args, long));
        else
            printf(text, va_arg(*args, unsigned long));
    } else if (strchr(text, 'z') != NULL) {
        printf(text, va_arg(*args, size_t));
    } else {
        printf(text, va_arg(*args, int));
    }
}

void vprint_message(const char *format, va_list arguments)
{
    va_list args;
    va_copy(args, arguments);
    const char *at = format;
    while (*at != '\0') {
        if (*at != '%') {
            fputc(*at++, stdout);
            continue;
        }
        if (at[1] == '%') {
            fputc('%', stdout);
            at += 2;
            continue;
        }
        size_t length = 1 + strspn(at + 1, "-+ #0123456789.*hlz");
        if (at[length] == '\0')
            break;
        length++;
        print_conversion(at, length, &args);
        at += length;
    }
    va_end(args);
}

void print_message(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprint_message(format, args);
    va_end(args);
}

bool standard_output_is_written(const char *program, const char *consequence)
{
    if (fflush(stdout) == 0 && !ferror(stdout))
        return true;
    fprintf(stderr, "%s: standard output cannot be written%s.\n", program, consequence);
    fflush(stderr);
    return false;
}

void flush_messages(void)
{
    fflush(stdout);
}
