// console_text_test.cpp -- how names are shown: which bytes are escaped
// where, and messages whose every string argument is shown so.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "console/console_text.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::string shown(const std::string &name, bool c1_controls, size_t most = (size_t)-1)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    write_name(stream, name.c_str(), most, c1_controls);
    fclose(stream);
    std::string result(text, size);
    free(text);
    return result;
}

TEST(WriteName, ControlsAreEscapedAndC1OnlyWhereTheTerminalTakesThem)
{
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
    EXPECT_EQ(shown("ab\xc2\x9b", true, 4), "ab\\xC2\\x9B");
}

// Valid UTF-8 is shown as it is, whatever its bytes; a byte 0x80 to 0x9F
// that no valid sequence takes in is escaped on POSIX. Windows shows every
// byte from 0x80 up as a character of its code page.
TEST(WriteName, ValidUtf8StaysAndStrayC1BytesAreEscaped)
{
    struct row {
        const char *what;
        std::string name;
        std::string posix;
    } rows[] = {
        {"Japanese", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt",
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt"},
        {"Cyrillic", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
         "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {"o with double acute", "\xc5\x91", "\xc5\x91"},
        {"U+00A0, first after C1", "\xc2\xa0", "\xc2\xa0"},
        {"U+07FF, last of two bytes", "\xdf\xbf", "\xdf\xbf"},
        {"U+0800, first of three", "\xe0\xa0\x80", "\xe0\xa0\x80"},
        {"U+D7FF, last before surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
        {"U+E000, first after surrogates", "\xee\x80\x80", "\xee\x80\x80"},
        {"U+FFFF, last of three", "\xef\xbf\xbf", "\xef\xbf\xbf"},
        {"U+10000, first of four", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
        {"an emoji", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"U+10FFFF, last", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"overlong of two: C0, C1", "\xc0\x80\xc1\x9b", "\xc0\\x80\xc1\\x9B"},
        {"overlong of three", "\xe0\x9f\xbf", "\xe0\\x9F\xbf"},
        {"overlong C1 of three", "\xe0\x82\x9b", "\xe0\\x82\\x9B"},
        {"overlong of four", "\xf0\x8f\xbf\xbf", "\xf0\\x8F\xbf\xbf"},
        {"surrogate U+D800", "\xed\xa0\x80", "\xed\xa0\\x80"},
        {"surrogate U+DFFF", "\xed\xbf\xbf", "\xed\xbf\xbf"},
        {"U+110000, past the last", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},
        {"F5, never a lead", "\xf5\x80", "\xf5\\x80"},
        {"continuations alone", "\x97\xa5\xbf", "\\x97\xa5\xbf"},
        {"cut short at the end", "a\xe6\x97", "a\xe6\\x97"},
        {"cut short of four at the end", "\xf0\x9f\x98", "\xf0\\x9F\\x98"},
        {"cut short before ASCII", "\xe6\x97" "A", "\xe6\\x97" "A"},
        {"cut short by a separator", "\xe6\x97/", "\xe6\\x97/"},
        {"cut short by another lead", "\xe6\x97\xe6\x97\xa5", "\xe6\\x97\xe6\x97\xa5"},
        {"C1 in UTF-8 amid others", "\xc5\x91\xc2\x85\xc5\x91", "\xc5\x91\\xC2\\x85\xc5\x91"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(shown(r.name, true), r.posix);
        EXPECT_EQ(shown(r.name, false), r.name);
    }
}

// The end of the name -- its NUL, or the most bytes a message shows of it --
// ends a sequence as the end of the string does: what it cuts short is no
// longer valid, and each of its bytes is judged alone.
TEST(WriteName, ALimitOrANulCutsASequenceShort)
{
    const std::string day = "\xe6\x97\xa5";  // U+65E5, a whole character
    struct row {
        size_t most;
        std::string posix;
    } rows[] = {
        {4, "a" + day},
        {3, "a\xe6\\x97"},
        {2, "a\xe6"},
        {1, "a"},
        {0, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.most);
        EXPECT_EQ(shown("a" + day, true, r.most), r.posix);
    }
    std::string cut = std::string("\xe6\x97") + '\0' + "\xa5";
    EXPECT_EQ(shown(cut, true), "\xe6\\x97");
}

TEST(PrintMessage, EveryStringArgumentIsShownAsANameAndTheRestAsPrintf)
{
    CaptureStdout();
    print_message("Error reading %s = %ld\n", "S/\x1b]0;t\x07", -5L);
    print_message("%s: %d %u %lu %llu %02u %5d|%-3d|%x %X %c %% %zu\n", "\x9b", -1, 2u, 3ul,
                  4ull, 7u, 42, 9, 255u, 255u, 'q', (size_t)8);
    print_message("drive %.2s and %.*s.\n", "A:\x1bX", 1, "\x1b" "bc");
    EXPECT_EQ(GetCapturedStdout(), "Error reading S/\\x1B]0;t\\x07 = -5\n"
                                   "\\x9B: -1 2 3 4 07    42|9  |ff FF q % 8\n"
                                   "drive A: and \\x1B.\n");
}

}  // namespace
