// console_text_test.cpp -- how names are shown: which bytes are escaped
// where, and messages whose every string argument is shown so.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "console/console_text.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Runs write_name into a memory stream and returns the bytes it wrote, so the tests can compare
// exact output. The default for most is the largest size_t, which in effect means no limit.
std::string shown(const std::string &name, bool c1_controls, size_t most = (size_t)-1)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    write_name(stream, name.c_str(), most, c1_controls);
    // The buffer and size are only up to date after a flush or close, so the stream is closed
    // before they are read. The buffer then belongs to the caller, who must free it.
    fclose(stream);
    std::string result(text, size);
    free(text);
    return result;
}

TEST(WriteName, ControlsAreEscapedAndC1OnlyWhereTheTerminalTakesThem)
{
    // Each name is written twice, once per setting of c1_controls. The two expected texts differ
    // only where a C1 control occurs, alone or as a UTF-8 pair.
    struct row {
        const char *what;
        std::string name;
        std::string posix;    // with C1 controls
        std::string windows;  // without
    } rows[] = {
        {"plain", "BIG.DAT", "BIG.DAT", "BIG.DAT"},
        {"C0 at both edges", std::string("\x01" "a\x1f"), "\\x01a\\x1F", "\\x01a\\x1F"},
        {"space and tilde stay", " ~", " ~", " ~"},
        {"DEL", "a\x7f", "a\\x7F", "a\\x7F"},
        {"UTF-8 C1 at both edges", "\xc2\x80\xc2\x9f", "\\xC2\\x80\\xC2\\x9F", "\xc2\x80\xc2\x9f"},
        {"UTF-8 just past C1", "\xc2\xa0\xc2\x7f", "\xc2\xa0\xc2\\x7F", "\xc2\xa0\xc2\\x7F"},
        {"lone C1 at both edges", "\x80x\x9f", "\\x80x\\x9F", "\x80x\x9f"},
        {"just outside lone C1", "\x7e\xa0\xff", "\x7e\xa0\xff", "\x7e\xa0\xff"},
        {"C2 at the end", "a\xc2", "a\xc2", "a\xc2"},
        {"CSI as a terminal reads it", "\xc2\x9b" "2J", "\\xC2\\x9B2J", "\xc2\x9b" "2J"},
        {"other UTF-8", "caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(shown(r.name, true), r.posix);
        EXPECT_EQ(shown(r.name, false), r.windows);
    }
    // A limit cuts between bytes, never inside an escape's source pair.
    EXPECT_EQ(shown("ab\xc2\x9b", true, 3), "ab\xc2");
    // At 3 the name ends in a lone C2, which is written as it is; at 4 the pair is complete and
    // both of its bytes are escaped.
    EXPECT_EQ(shown("ab\xc2\x9b", true, 4), "ab\\xC2\\x9B");
}

TEST(PrintMessage, EveryStringArgumentIsShownAsANameAndTheRestAsPrintf)
{
    CaptureStdout();
    print_message("Error reading %s = %ld\n", "S/\x1b]0;t\x07", -5L);
    // Each length modifier must read an argument of its own width, or the values after it could
    // come out wrong. Padding is checked too: %5d turns 42 into three spaces and 42.
    print_message("%s: %d %u %lu %llu %02u %5d|%-3d|%x %X %c %% %zu\n", "\x9b", -1, 2u, 3ul,
                  4ull, 7u, 42, 9, 255u, 255u, 'q', (size_t)8);
    // Precision counts bytes of the name before escaping. Two bytes keep A: and drop the ESC,
    // while one byte keeps only the ESC, which is then shown as four characters.
    print_message("drive %.2s and %.*s.\n", "A:\x1bX", 1, "\x1b" "bc");
    EXPECT_EQ(GetCapturedStdout(), "Error reading S/\\x1B]0;t\\x07 = -5\n"
                                   "\\x9B: -1 2 3 4 07    42|9  |ff FF q % 8\n"
                                   "drive A: and \\x1B.\n");
}

}  // namespace
