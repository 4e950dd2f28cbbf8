// slice_format_test.cpp -- header decoding and the slice naming rule.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "format/slice_format.h"

namespace {

// Assembles raw headers byte by byte, without the encoder, and checks what the decoder makes of
// them, then runs the functions for slice names and file names over tables of inputs. The raw
// header starts as zeros, and put and name lay bytes over it at fixed offsets, so whatever a test
// does not place is zero. The name tables pair each input with its expected result, and one test
// feeds the output of next_slice_name to slice_index_from_name to show that the two agree.
struct header_bytes {
    unsigned char bytes[SLICE_HEADER_SIZE];
    header_bytes() { memset(bytes, 0, sizeof bytes); }
    // The caller keeps offset plus the number of values within SLICE_HEADER_SIZE, as the copy has
    // no bound of its own.
    void put(size_t offset, std::vector<unsigned char> values)
    {
        memcpy(bytes + offset, values.data(), values.size());
    }
    // No NUL is copied: the name ends at the zero that the constructor left behind it, unless the
    // text fills all 272 bytes from offset 37 to 308.
    void name(const std::string &text) { memcpy(bytes + 37, text.data(), text.size()); }
};

TEST(DecodeSliceHeader, IntegersAtOddOffsetsAreLittleEndian)
{
    header_bytes raw;
    raw.put(0, {0x01});
    raw.put(1, {0x20, 0x00, 0x00, 0x00});
    // The low word comes first: bytes 5 to 8 give 0x04030201 and bytes 9 to 12 give 0x08070605.
    raw.put(5, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    raw.put(13, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18});
    raw.put(21, {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0xF8});
    raw.put(29, {0x01, 0x00, 0x00, 0x00});
    raw.put(33, {0xAA, 0xBB, 0xCC, 0xDD});
    raw.name("BIG.DAT");

    slice_header header = decode_slice_header(raw.bytes);
    EXPECT_EQ(header.last_slice, 1);
    EXPECT_EQ(header.attributes, 0x20u);
    EXPECT_EQ(header.creation_time.dwLowDateTime, 0x04030201u);
    EXPECT_EQ(header.creation_time.dwHighDateTime, 0x08070605u);
    EXPECT_EQ(header.last_access_time.dwLowDateTime, 0x14131211u);
    EXPECT_EQ(header.last_access_time.dwHighDateTime, 0x18171615u);
    EXPECT_EQ(header.last_write_time.dwLowDateTime, 0x24232221u);
    EXPECT_EQ(header.last_write_time.dwHighDateTime, 0xF8272625u);
    EXPECT_EQ(header.total_size, 1u);
    EXPECT_EQ(header.reserved[0], 0xAA);
    EXPECT_EQ(header.reserved[3], 0xDD);
    EXPECT_STREQ(header.file_name, "BIG.DAT");
}

TEST(DecodeSliceHeader, FullWidthValuesKeepEveryBit)
{
    header_bytes raw;
    // The flag comes back as the raw byte, 255, and is not reduced to 0 or 1.
    raw.put(0, {0xFF});
    raw.put(1, {0xFF, 0xFF, 0xFF, 0xFF});
    raw.put(29, {0xFF, 0xFF, 0xFF, 0xFF});
    slice_header header = decode_slice_header(raw.bytes);
    EXPECT_EQ(header.last_slice, 255);
    EXPECT_EQ(header.attributes, 0xFFFFFFFFu);
    EXPECT_EQ(header.total_size, 4294967295u);
}

TEST(DecodeSliceHeader, ReservedAndBytesAfterTheNameDoNotChangeTheOtherFields)
{
    header_bytes plain, noisy;
    for (header_bytes *raw : {&plain, &noisy}) {
        raw->put(1, {0x21, 0, 0, 0});
        raw->put(29, {0x10, 0x27, 0, 0});
        raw->name("BIG.DAT");
    }
    noisy.put(33, {1, 2, 3, 4});
    // BIG.DAT takes offsets 37 to 43 and its NUL 44, so the noise begins at 45 and runs to the end
    // of the header.
    memset(noisy.bytes + 37 + 8, 'Z', SLICE_HEADER_SIZE - 37 - 8);

    slice_header a = decode_slice_header(plain.bytes);
    slice_header b = decode_slice_header(noisy.bytes);
    EXPECT_EQ(a.attributes, b.attributes);
    EXPECT_EQ(a.total_size, b.total_size);
    EXPECT_STREQ(a.file_name, b.file_name);
    EXPECT_STREQ(b.file_name, "BIG.DAT");
}

TEST(DecodeSliceHeader, LongestNameWithItsNulAtTheLastByteDecodesWhole)
{
    header_bytes raw;
    // 271 letters from offset 37 end at 307, which leaves 308, the last byte of the header, for
    // the NUL.
    std::string longest(271, 'n');
    raw.name(longest);
    EXPECT_EQ(raw.bytes[308], 0);
    EXPECT_TRUE(file_name_is_terminated(raw.bytes));
    EXPECT_EQ(std::string(decode_slice_header(raw.bytes).file_name), longest);
}

TEST(DecodeSliceHeader, NameFieldWithoutNulIsReportedAndStillTerminated)
{
    header_bytes raw;
    // One letter more takes the last byte too. The decoder must then add a NUL of its own behind
    // the 272 letters, or strlen would run on.
    raw.name(std::string(272, 'x'));
    EXPECT_FALSE(file_name_is_terminated(raw.bytes));
    slice_header header = decode_slice_header(raw.bytes);
    EXPECT_EQ(strlen(header.file_name), 272u);
}

TEST(NextSliceName, RewritesOnlyTheLastTwoCharacters)
{
    // The index replaces the last two characters whatever they were, padded to two digits: BIG.DAT
    // with 0 becomes BIG.D00, and 00 with 7 becomes 07.
    struct row {
        const char *path;
        uint32_t index;
        const char *expected;
    } rows[] = {
        {"A:BIG.D00", 0, "A:BIG.D00"}, {"A:BIG.D00", 1, "A:BIG.D01"},
        {"A:BIG.D00", 9, "A:BIG.D09"}, {"A:BIG.D00", 10, "A:BIG.D10"},
        {"A:BIG.D00", 99, "A:BIG.D99"}, {"BIG.DAT", 0, "BIG.D00"},
        {"00", 7, "07"},                {"C:\\SETS\\BIG.D41", 42, "C:\\SETS\\BIG.D42"},
    };
    for (const row &r : rows) {
        // The name is rewritten in place, which a string literal does not allow, so each row works
        // on a copy.
        char path[64];
        strcpy(path, r.path);
        next_slice_name(path, r.index);
        EXPECT_STREQ(path, r.expected) << r.path << " with index " << r.index;
    }
}

TEST(NextSliceName, NameShorterThanTwoCharactersIsLeftAlone)
{
    char one[] = "X";
    char none[] = "";
    next_slice_name(one, 5);
    next_slice_name(none, 5);
    EXPECT_STREQ(one, "X");
    EXPECT_STREQ(none, "");
}

TEST(SliceIndexFromName, ReadsTheLastTwoCharactersWithoutCheckingThem)
{
    // Each character counts as its distance from '0', digit or not: for AB that is 17 * 10 + 18 =
    // 188. A single character is taken as the units, and an empty name gives -1.
    struct row {
        const char *name;
        int expected;
    } rows[] = {
        {"BIG.D07", 7}, {"BIG.D00", 0}, {"BIG.D99", 99}, {"BIG.D10", 10},
        {"BIG.DAB", 188}, {"7", 7}, {"", -1},
    };
    for (const row &r : rows)
        EXPECT_EQ(slice_index_from_name(r.name), r.expected) << r.name;
}

TEST(SliceIndexFromName, ReadsEveryIndexThatNextSliceNameWrites)
{
    char path[] = "BIG.D00";
    // The same buffer serves all 100 indexes, so each call must overwrite both digits of the one
    // before.
    for (uint32_t index = 0; index <= 99; index++) {
        next_slice_name(path, index);
        EXPECT_EQ(slice_index_from_name(path), (int)index);
    }
}

TEST(IsSliceName, ZeroInEitherOfTheLastTwoPlaces)
{
    // This is narrower than being a slice's name: BIG.D11 is one that next_slice_name can write,
    // yet it has no zero in the last two places and gives false.
    struct row {
        const char *name;
        bool expected;
    } rows[] = {
        {"BIG.D00", true}, {"BIG.D05", true}, {"BIG.D10", true}, {"BIG.D11", false},
        {"BIG.DAT", false}, {"A:", false}, {"0", true}, {"", false},
    };
    for (const row &r : rows)
        EXPECT_EQ(is_slice_name(r.name), r.expected) << r.name;
}

TEST(IsValidFileName, RefusesWhatWindowsCannotCreateInsideAFolder)
{
    // Device names are matched without regard to case and up to the first dot, with spaces before
    // it ignored, so Prn.txt and CON .txt are refused. COM and LPT need exactly one digit from 1
    // to 9 or a superscript digit such as 0xB9, which lets COM10, LPT0 and COM.1 through.
    struct row {
        std::string name;
        bool expected;
    } rows[] = {
        {"BIG.DAT", true},        {"a b.c d", true},       {".hidden", true},
        {"a", true},              {"\x01", false},         {"a\x1b[2Jb", false},
        {"CONSOLE.TXT", true},    {"COM10", true},         {"LPT0", true},
        {"NULL", true},           {"XCON", true},          {"COM.1", true},
        {"\xe9t\xe9.txt", true},  {"CON_", true},          {std::string(271, 'n'), true},
        {"", false},              {".", false},            {"..", false},
        {"../BIG.DAT", false},    {"..\\BIG.DAT", false},  {"sub/BIG.DAT", false},
        {"A:EVIL", false},        {"X.DAT:s", false},      {"a<b", false},
        {"a>b", false},           {"a\"b", false},         {"a|b", false},
        {"a?b", false},           {"a*b", false},          {"tab\there", false},
        {"\x1b]0;title\x07", false}, {"del\x7f", false},   {"\x1f", false},
        {"CON", false},           {"con", false},          {"Prn.txt", false},
        {"AUX.tar.gz", false},    {"NUL", false},          {"COM1", false},
        {"com9.log", false},      {"LPT1", false},         {"lpt9.DAT", false},
        {"CON .txt", false},      {"COM\xb9", false},      {"LPT\xb3.x", false},
        {"name.", false},         {"name ", false},        {"BIG.DAT.", false},
    };
    for (const row &r : rows)
        EXPECT_EQ(is_valid_file_name(r.name.c_str()), r.expected) << "'" << r.name << "'";
}

// Code page 932 as the Windows backend steps through it: a byte from 0x81
// starts a character of two.
size_t shift_jis_character_length(const char *at)
{
    // Where char is signed, 0x95 would be negative and never reach the comparison with 0x81.
    unsigned char c = (unsigned char)at[0];
    if (c == 0)
        return 0;
    // A lead byte just before the NUL counts as one, so that a caller stepping by this length does
    // not jump over the end of the string.
    return c >= 0x81 && at[1] != '\0' ? 2 : 1;
}

TEST(IsValidFileName, SecondBytesOfDoubleByteCharactersAreNoSeparators)
{
    // In "\x95\\\\x" the first backslash belongs to the character begun by 0x95 and the second
    // stands alone, so only the second makes the name invalid.
    struct row {
        std::string name;
        bool expected;
    } rows[] = {
        {"\x95\\.txt", true},        // 表.txt
        {"\x97\\\x92\xe8.txt", true},  // 予定.txt
        {"\x94\\", true},            // 能, its second byte at the very end
        {"\x83|.txt", true},          // a character whose second byte is '|'
        {"\x95\\\\x", false},        // 表 and then a backslash of its own
        {"a\\\x95\\", false},        // a backslash before 表
        {"\x95\\|", false},          // 表 and then a bar of its own
        {"\x95\\.", false},          // 表 and a dot at the end
        {"\x95", true},               // a lead byte with nothing after it
    };
    for (const row &r : rows) {
        EXPECT_EQ(is_valid_file_name(r.name.c_str(), shift_jis_character_length), r.expected)
            << "'" << r.name << "'";
    }
    // Byte by byte, the second byte of 表 is a backslash.
    EXPECT_FALSE(is_valid_file_name("\x95\\.txt"));
}

TEST(IsNameInSet, SamePathWithTwoDigitsInPlaceOfTheIndex)
{
    // Letter case is ignored and the two kinds of slash are equal, but the lengths must match and
    // the last two characters of the path must both be digits. A name of one character has no room
    // for an index, so 0 and 1 are not in one set.
    struct row {
        const char *slice_path;
        const char *path;
        bool expected;
    } rows[] = {
        {"SETS/SCAN0100", "SETS/SCAN0100", true},
        {"SETS/BIG.D00", "SETS/BIG.D07", true},
        {"SETS/BIG.D00", "SETS/BIG.D99", true},
        {"SETS/BIG.D00", "sets/big.d01", true},
        {"C:\\SETS\\BIG.D00", "c:/sets\\BIG.D03", true},
        {"A:BIG.D00", "A:BIG.D01", true},
        {"SETS/BIG.D00", "SETS/BIG.DAT", false},
        {"SETS/BIG.D00", "SETS/BIG.D1A", false},
        {"SETS/BIG.D00", "SETS/BIG.D 1", false},
        {"SETS/BIG.D00", "SETS/BIG.E01", false},
        {"SETS/BIG.D00", "OUT/BIG.D01", false},
        {"SETS/BIG.D00", "SETS/BIG.D001", false},
        {"SETS/BIG.D00", "SETS/IG.D01", false},
        {"SETS/BIG.D00", "SETS-BIG.D01", false},
        {"00", "42", true},
        {"0", "1", false},
    };
    for (const row &r : rows)
        EXPECT_EQ(is_name_in_set(r.slice_path, r.path), r.expected)
            << r.path << " beside " << r.slice_path;
}

}  // namespace
