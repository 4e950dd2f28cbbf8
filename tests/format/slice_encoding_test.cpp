// slice_encoding_test.cpp -- the header writer against a byte table written
// out by hand, and the comparison of two headers of one set.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "format/slice_format.h"

namespace {

// Builds one sample header whose fields hold distinct bytes, so that a misplaced or reversed byte
// shows at its own offset. The tests encode it and compare the bytes with a fixed table, decode it
// back to the same fields, and overlong its name to see where the encoder cuts. The last test uses
// it as the first slice of a set, alters copies one row at a time and checks the sentence that
// describes the difference. Each call returns a fresh copy, so no test sees another's changes.
slice_header sample_header()
{
    slice_header header;
    // Fields not set below must be zero: reserved[1] and reserved[2] are expected as 0x00, and
    // stack contents would make that comparison random.
    memset(&header, 0, sizeof header);
    header.last_slice = 1;
    header.attributes = 0x00000021;
    header.creation_time = {0x04030201u, 0x08070605u};
    header.last_access_time = {0x14131211u, 0x18171615u};
    // The high word ends in 0xF8 on disk, so a byte above 0x7F passes through the encoder as well.
    header.last_write_time = {0x24232221u, 0xF8272625u};
    header.total_size = 0xC0FFEE01u;
    header.reserved[0] = 0xAA;
    header.reserved[3] = 0xDD;
    strcpy(header.file_name, "BIG.DAT");
    return header;
}

// The one place the layout is spelled out byte by byte: a writer and a
// reader that drifted together would still pass a round trip, not this.
TEST(EncodeSliceHeader, BytesMatchTheLayoutWrittenOutByHand)
{
    // The first 37 bytes hold the fields before the name; the other 11 are seven letters, the NUL
    // and three bytes of padding.
    static const unsigned char expected[48] = {
        0x01,                                            // last_slice
        0x21, 0x00, 0x00, 0x00,                          // attributes
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // creation_time
        0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,  // last_access_time
        0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0xF8,  // last_write_time
        0x01, 0xEE, 0xFF, 0xC0,                          // total_size
        0xAA, 0x00, 0x00, 0xDD,                          // reserved
        'B',  'I',  'G',  '.',  'D',  'A',  'T',  0x00,  // file_name
        0x00, 0x00, 0x00,
    };
    unsigned char bytes[SLICE_HEADER_SIZE];
    // The buffer starts as 0x5A, so a byte that the encoder skips fails the comparison instead of
    // passing as a zero.
    memset(bytes, 0x5A, sizeof bytes);
    encode_slice_header(sample_header(), bytes);
    for (size_t i = 0; i < sizeof expected; i++)
        EXPECT_EQ(bytes[i], expected[i]) << "offset " << i;
    for (size_t i = sizeof expected; i < SLICE_HEADER_SIZE; i++)
        ASSERT_EQ(bytes[i], 0) << "offset " << i << " after the name";
}

TEST(EncodeSliceHeader, DecodesBackToTheSameFields)
{
    slice_header header = sample_header();
    unsigned char bytes[SLICE_HEADER_SIZE];
    encode_slice_header(header, bytes);
    slice_header back = decode_slice_header(bytes);
    EXPECT_EQ(back.last_slice, header.last_slice);
    EXPECT_EQ(back.attributes, header.attributes);
    EXPECT_EQ(back.total_size, header.total_size);
    EXPECT_EQ(memcmp(back.reserved, header.reserved, 4), 0);
    EXPECT_STREQ(back.file_name, header.file_name);
    char difference[SET_DIFFERENCE_TEXT_SIZE];
    // This call covers creation time and last-write time, which are not compared directly here. It
    // ignores the access time, so the two lines after it check that by hand.
    EXPECT_FALSE(describe_set_difference(&header, &back, difference, sizeof difference));
    EXPECT_EQ(back.last_access_time.dwLowDateTime, header.last_access_time.dwLowDateTime);
    EXPECT_EQ(back.last_access_time.dwHighDateTime, header.last_access_time.dwHighDateTime);
}

TEST(EncodeSliceHeader, LongestNameKeepsItsNulInsideTheField)
{
    slice_header header = sample_header();
    // The array in memory has room for the NUL behind a full field, but the encoded field does
    // not. The encoder has to drop the last letter, leaving FILE_NAME_FIELD_SIZE - 1 of them and a
    // NUL in the final byte.
    memset(header.file_name, 'n', FILE_NAME_FIELD_SIZE);  // one byte too many
    header.file_name[FILE_NAME_FIELD_SIZE] = '\0';
    unsigned char bytes[SLICE_HEADER_SIZE];
    encode_slice_header(header, bytes);
    EXPECT_TRUE(file_name_is_terminated(bytes));
    EXPECT_EQ(strlen(decode_slice_header(bytes).file_name), FILE_NAME_FIELD_SIZE - 1);
}

// Every field compared, alone and together, and the fields a slicer may
// see change between slices, which are not.
TEST(DescribeSetDifference, NamesEveryFieldOfAnotherSet)
{
    struct row {
        std::string label;
        void (*change)(slice_header &);
        const char *expected;  // null: the same set
    } rows[] = {
        {"fields that may change while the file is read",
         [](slice_header &h) {
             h.last_slice = 0;
             h.attributes = 0x20;
             h.last_access_time = {1, 2};
             h.reserved[1] = 7;
         },
         nullptr},
        {"file name", [](slice_header &h) { strcpy(h.file_name, "BIG.DAX"); },
         "its file name differs"},
        {"size", [](slice_header &h) { h.total_size++; }, "its size differs"},
        {"creation time", [](slice_header &h) { h.creation_time.dwHighDateTime++; },
         "its creation time differs"},
        {"last-write time", [](slice_header &h) { h.last_write_time.dwLowDateTime++; },
         "its last-write time differs"},
        {"two fields",
         [](slice_header &h) {
             h.total_size = 0;
             h.last_write_time.dwHighDateTime = 0;
         },
         "its size and last-write time differ"},
        {"every field",
         [](slice_header &h) {
             strcpy(h.file_name, "OTHER.DAT");
             h.total_size = 1;
             h.creation_time = {0, 0};
             h.last_write_time = {0, 0};
         },
         "its file name, size, creation time and last-write time differ"},
    };
    const slice_header first = sample_header();
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        // Each row starts from an unchanged copy, so differences do not add up from row to row.
        slice_header later = first;
        r.change(later);
        char text[SET_DIFFERENCE_TEXT_SIZE];
        // The fill shows that equal headers still get an empty string written, not a buffer left
        // as it was.
        memset(text, 'x', sizeof text);
        bool differs = describe_set_difference(&first, &later, text, sizeof text);
        EXPECT_EQ(differs, r.expected != nullptr);
        EXPECT_STREQ(text, r.expected != nullptr ? r.expected : "");
    }
}

}  // namespace
