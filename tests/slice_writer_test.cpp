// slice_writer_test.cpp -- the test writer makes the sets the program expects.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/slice_writer.h"

namespace {

// Checks planned slices by encoding their headers and decoding them again, and checks the
// Unix-to-file-time conversion against fixed numbers. The sample's bytes step by 7 modulo 256, so
// its first 250 are all different and pieces joined in a wrong order cannot equal the original.
// Its 123456700 nanoseconds are whole 100 ns steps, so the time can survive the round trip
// exactly.
original_file sample(size_t size)
{
    original_file original;
    original.name = "BIG.DAT";
    for (size_t i = 0; i < size; i++)
        original.content.push_back((char)(i * 7 + i / 251));
    original.last_write_time = filetime_from_unix(1000000000, 123456700);
    return original;
}

TEST(SliceWriter, EvenPlanCutsTheOriginalIntoConsecutiveNamedPieces)
{
    original_file original = sample(250);
    // 250 bytes in slices of 100 give 100, 100 and 50, so only index 2 may carry the last mark.
    std::vector<planned_slice> slices = plan_even_slice_set(original, 100);
    ASSERT_EQ(slices.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < slices.size(); i++) {
        unsigned char bytes[SLICE_HEADER_SIZE];
        encode_slice_header(slices[i], bytes);
        slice_header header = decode_slice_header(bytes);
        EXPECT_EQ(slices[i].name, "BIG.D0" + std::to_string(i));
        EXPECT_EQ(header.last_slice, i == 2 ? 1 : 0);
        EXPECT_EQ(header.total_size, 250u);
        EXPECT_STREQ(header.file_name, "BIG.DAT");
        EXPECT_EQ(filetime_value(header.last_write_time), filetime_value(original.last_write_time));
        joined += slices[i].data;
    }
    EXPECT_EQ(slices[2].data.size(), 50u);
    EXPECT_EQ(joined, original.content);
}

TEST(SliceWriter, EmptyOriginalGivesOneHeaderOnlySliceMarkedLast)
{
    std::vector<planned_slice> slices = plan_even_slice_set(sample(0), 100);
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].last_slice, 1);
    EXPECT_TRUE(slices[0].data.empty());
}

TEST(SliceWriter, FiletimeCountsHundredNanosecondStepsFrom1601)
{
    EXPECT_EQ(filetime_value(filetime_from_unix(0, 0)), 116444736000000000ull);
    // One second is 10000000 steps and 100 ns is one more.
    EXPECT_EQ(filetime_value(filetime_from_unix(1, 100)), 116444736000000000ull + 10000001ull);
    EXPECT_EQ(filetime_value(filetime_from_unix(-1, 0)), 116444736000000000ull - 10000000ull);
}

}  // namespace
