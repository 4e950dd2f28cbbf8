// console_text.cpp -- messages, and the names in them printed without
// control bytes, as their code page means them.
#include "console/console_text.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

// The most bytes handed to the console in one piece, well within what one
// conversion to UTF-16 takes.
static const size_t CONSOLE_PIECE = 512;

// A run of printable bytes: to a console as characters, anywhere else as
// the bytes they are. A long run goes in pieces that never part the two
// bytes of a double-byte character.
static void write_run(FILE *stream, const char *run, size_t length)
{
    if (stream == stdout && length > 0)
        fflush(stdout);
    while (length > 0) {
        size_t piece = 0;
        while (piece < length && piece < CONSOLE_PIECE) {
            size_t step = path_character_length(run + piece);
            piece += step == 0 ? 1 : step;
        }
        if (piece > length)
            piece = length;
        if (stream != stdout || !platform_write_console_text(run, piece))
            fwrite(run, 1, piece, stream);
        run += piece;
        length -= piece;
    }
}

// The length of the valid UTF-8 sequence at `at`, of the `left` bytes
// there, or 0 when none starts there. The second byte's range excludes
// the overlong forms (after E0 and F0), the surrogates (after ED) and what
// lies past U+10FFFF (after F4).
static size_t utf8_sequence_length(const unsigned char *at, size_t left)
{
    unsigned char lead = at[0];
    if (lead < 0xC2 || lead > 0xF4)
        return 0;
    size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (left < length)
        return 0;
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (at[1] < low || at[1] > high)
        return 0;
    for (size_t i = 2; i < length; i++) {
        if (at[i] < 0x80 || at[i] > 0xBF)
            return 0;
    }
    return length;
}

// How the bytes at `at` are shown: *escaped of them as \xNN (0 for a
// character shown as it is), or, when that is 0, how many bytes make the
// character.
static size_t escaped_bytes(const unsigned char *at, size_t left, bool c1_controls,
                            size_t *character)
{
    *character = 1;
    if (at[0] < 32 || at[0] == 127)
        return 1;
    if (!c1_controls || at[0] < 0x80)
        return 0;
    size_t length = utf8_sequence_length(at, left);
    if (length == 2 && at[0] == 0xC2 && at[1] <= 0x9F)
        return 2;
    if (length > 0) {
        *character = length;
        return 0;
    }
    return at[0] <= 0x9F ? 1 : 0;
}

void write_name(FILE *stream, const char *name, size_t most, bool c1_controls)
{
    const unsigned char *at = (const unsigned char *)name;
    const unsigned char *run = at;
    size_t left = 0;
    while (left < most && name[left] != '\0')
        left++;
    while (left > 0) {
        size_t character = 1;
        size_t escaped = escaped_bytes(at, left, c1_controls, &character);
        if (escaped == 0) {
            at += character;
            left -= character;
            continue;
        }
        write_run(stream, (const char *)run, (size_t)(at - run));
        for (size_t i = 0; i < escaped; i++) {
            char text[5];
            snprintf(text, sizeof text, "\\x%02X", at[i]);
            write_run(stream, text, 4);
        }
        at += escaped;
        left -= escaped;
        run = at;
    }
    write_run(stream, (const char *)run, (size_t)(at - run));
}

// One conversion of `form` (its text from % to the conversion character,
// `length` bytes), printed with the argument it takes from `args`. Numbers
// are formatted here, into a buffer that holds the widest this program
// asks for.
static void print_conversion(const char *form, size_t length, va_list *args)
{
    char conversion = form[length - 1];
    if (conversion == 's') {
        bool star = memchr(form, '*', length) != nullptr;
        int star_value = star ? va_arg(*args, int) : 0;
        const char *dot = (const char *)memchr(form, '.', length);
        size_t most = (size_t)-1;
        if (dot != nullptr)
            most = star ? (size_t)(star_value < 0 ? 0 : star_value)
                        : (size_t)strtoul(dot + 1, nullptr, 10);
        const char *name = va_arg(*args, const char *);
        write_name(stdout, name == nullptr ? "(null)" : name, most, C1_BYTES_ARE_CONTROLS);
        return;
    }
    if (conversion == 'c') {
        char byte[2] = {(char)va_arg(*args, int), '\0'};
        // A NUL shows as the escape it is, not as an end.
        if (byte[0] == '\0')
            write_run(stdout, "\\x00", 4);
        else
            write_name(stdout, byte, 1, C1_BYTES_ARE_CONTROLS);
        return;
    }
    char one_form[32];
    char text[80];
    if (length >= sizeof one_form)
        return;
    memcpy(one_form, form, length);
    one_form[length] = '\0';
    int written = 0;
    // The conversion is one of ours, checked against its arguments
    // where print_message is called.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    bool is_signed = conversion == 'd' || conversion == 'i';
    if (conversion == 'p') {
        written = snprintf(text, sizeof text, one_form, va_arg(*args, void *));
    } else if (strstr(one_form, "ll") != nullptr) {
        if (is_signed)
            written = snprintf(text, sizeof text, one_form, va_arg(*args, long long));
        else
            written = snprintf(text, sizeof text, one_form, va_arg(*args, unsigned long long));
    } else if (strchr(one_form, 'l') != nullptr) {
        if (is_signed)
            written = snprintf(text, sizeof text, one_form, va_arg(*args, long));
        else
            written = snprintf(text, sizeof text, one_form, va_arg(*args, unsigned long));
    } else if (strchr(one_form, 'z') != nullptr) {
        written = snprintf(text, sizeof text, one_form, va_arg(*args, size_t));
    } else {
        written = snprintf(text, sizeof text, one_form, va_arg(*args, int));
    }
#pragma GCC diagnostic pop
    if (written > 0)
        write_run(stdout, text, (size_t)written < sizeof text ? (size_t)written : sizeof text - 1);
}

void vprint_message(const char *format, va_list arguments)
{
    va_list args;
    va_copy(args, arguments);
    const char *at = format;
    while (*at != '\0') {
        size_t literal = strcspn(at, "%");
        write_run(stdout, at, literal);
        at += literal;
        if (*at == '\0')
            break;
        if (at[1] == '%') {
            write_run(stdout, "%", 1);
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
