// progress.cpp -- the progress line of a long copy, on standard error.
#include "console/progress.h"

#include <stdio.h>
#include <string.h>

#include "platform/platform.h"

// There is one standard error, so there is one line: its state is the
// module's own, and whoever prints can erase it without holding it.
struct progress_line {
    bool enabled;  // a copy is running and standard error is a terminal
    bool timing;   // since_ms and since_done hold the copy's start
    bool shown;    // the line is on the screen
    uint64_t total;
    uint64_t since_ms;  // when the copy started, or resumed after an erase
    uint64_t since_done;
    uint64_t drawn_ms;  // when the line was drawn last
    size_t width;       // characters of the line on the screen
};

static progress_line line;

// Longer than any line: the longest is about 60 characters.
static const size_t LINE_BUFFER_SIZE = 160;

// "1023 B", "12.5 KiB", "3.0 MiB", "4.0 GiB": the largest unit the value
// reaches, cut to tenths.
static size_t format_size(char *text, size_t size, uint64_t bytes)
{
    static const char *const units[] = {"KiB", "MiB", "GiB"};
    if (bytes < 1024)
        return (size_t)snprintf(text, size, "%llu B", (unsigned long long)bytes);
    int unit = 0;
    uint64_t scale = 1024;
    while (unit < 2 && bytes >= scale * 1024) {
        scale *= 1024;
        unit++;
    }
    uint64_t tenths = bytes * 10 / scale;
    return (size_t)snprintf(text, size, "%llu.%llu %s", (unsigned long long)(tenths / 10),
                            (unsigned long long)(tenths % 10), units[unit]);
}

size_t format_progress_line(char *text, size_t size, uint64_t done, uint64_t total, uint32_t slice,
                            uint64_t bytes_per_second)
{
    char done_text[32], total_text[32], rate_text[32];
    format_size(done_text, sizeof done_text, done);
    format_size(total_text, sizeof total_text, total);
    format_size(rate_text, sizeof rate_text, bytes_per_second);
    unsigned percent = total == 0 ? 100 : (unsigned)(done * 100 / total);
    int length = snprintf(text, size, "Slice %02u: %s of %s (%u%%), %s/s", (unsigned)slice,
                          done_text, total_text, percent, rate_text);
    if (length < 0)
        return 0;
    return (size_t)length < size ? (size_t)length : size - 1;
}

// One write for the whole piece, so the terminal never shows half of it.
static void write_to_terminal(const char *text, size_t length)
{
    fwrite(text, 1, length, stderr);
    fflush(stderr);
}

// The columns the line may take: one less than the terminal's width, so the
// cursor never reaches its edge and the line never wraps (a wrapped line
// would leave rows an erase cannot reach). An unknown width counts as 80.
static size_t line_room(void)
{
    unsigned columns = platform.stderr_columns();
    size_t room = columns == 0 ? 79 : (size_t)columns - 1;
    return room < LINE_BUFFER_SIZE - 2 ? room : LINE_BUFFER_SIZE - 2;
}

// The longest form of the line that fits in `room` columns, cut to it when
// even the shortest does not; returns its length.
static size_t format_fitting_line(char *text, size_t size, size_t room, uint64_t done,
                                  uint32_t slice, uint64_t rate)
{
    size_t width = format_progress_line(text, size, done, line.total, slice, rate);
    unsigned percent = line.total == 0 ? 100 : (unsigned)(done * 100 / line.total);
    if (width > room) {
        char done_text[32], rate_text[32];
        format_size(done_text, sizeof done_text, done);
        format_size(rate_text, sizeof rate_text, rate);
        int length = snprintf(text, size, "Slice %02u: %s (%u%%), %s/s", (unsigned)slice, done_text,
                              percent, rate_text);
        width = length < 0 ? 0 : (size_t)length;
    }
    if (width > room) {
        int length = snprintf(text, size, "Slice %02u: %u%%", (unsigned)slice, percent);
        width = length < 0 ? 0 : (size_t)length;
    }
    if (width > room)
        width = room;
    text[width] = '\0';
    return width;
}

static void draw(uint64_t now, uint64_t done, uint32_t slice)
{
    uint64_t elapsed = now - line.since_ms;
    uint64_t moved = done > line.since_done ? done - line.since_done : 0;
    uint64_t rate = elapsed == 0 ? 0 : moved * 1000 / elapsed;

    // Measured at each drawing: the terminal may have been resized since.
    size_t room = line_room();
    if (room == 0)
        return;
    char text[LINE_BUFFER_SIZE];
    text[0] = '\r';
    size_t width = format_fitting_line(text + 1, sizeof text - 1, room, done, slice, rate);
    size_t length = 1 + width;
    // Blanks over what is left of a longer line drawn before.
    size_t blanks = line.width < room ? line.width : room;
    while (line.shown && length < 1 + blanks)
        text[length++] = ' ';
    // Text still buffered for standard output belongs before the line.
    fflush(stdout);
    write_to_terminal(text, length);
    line.shown = true;
    line.width = width;
    line.drawn_ms = now;
}

void progress_start(uint64_t total)
{
    progress_erase();
    memset(&line, 0, sizeof line);
    line.total = total;
    line.enabled = total > 0 && platform.stderr_is_terminal();
}

void progress_update(uint64_t done, uint32_t slice)
{
    if (!line.enabled)
        return;
    uint64_t now = platform.GetTickCount64();
    if (!line.timing) {
        line.timing = true;
        line.since_ms = now;
        line.since_done = done;
        return;
    }
    if (now - line.since_ms < PROGRESS_DELAY_MS)
        return;
    if (line.shown && now - line.drawn_ms < PROGRESS_INTERVAL_MS)
        return;
    draw(now, done, slice);
}

void progress_erase(void)
{
    line.timing = false;
    if (!line.shown)
        return;
    char text[LINE_BUFFER_SIZE];
    size_t length = 0;
    text[length++] = '\r';
    // Never past the edge of a terminal narrowed since the drawing.
    size_t room = line_room();
    size_t blanks = line.width < room ? line.width : room;
    while (length < 1 + blanks)
        text[length++] = ' ';
    text[length++] = '\r';
    write_to_terminal(text, length);
    line.shown = false;
    line.width = 0;
}

void progress_make_room(void)
{
    bool timing = line.timing;
    progress_erase();
    line.timing = timing;
}

void progress_finish(void)
{
    progress_erase();
    line.enabled = false;
}
