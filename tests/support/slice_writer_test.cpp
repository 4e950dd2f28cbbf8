// slice_writer_test.cpp -- the test writer makes the sets the program expects.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "tests/support/slice_writer.h"

namespace {

// The bytes are made so that a lost, repeated or misplaced piece shows up. 7 is odd, so i * 7
// takes 256 different values before it repeats, and i / 251 shifts the later rounds; in a sample
// of 250 bytes no two are equal. The write time is a multiple of 100 ns and so loses nothing as a
// FILETIME.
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
    std::vector<planned_slice> slices = plan_even_slice_set(original, 100);
    ASSERT_EQ(slices.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < slices.size(); i++) {
        unsigned char bytes[SLICE_HEADER_SIZE];
        // Goes through the encoded bytes and back, so the encoder is checked along with the plan.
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
    // Joined in order, the pieces must give the content again, which rules out gaps and overlaps.
    EXPECT_EQ(joined, original.content);
}

// With nothing to cut, the sizing loop never runs and the single size pushed after it is 0; index
// 0 of 1 is then also the last.
TEST(SliceWriter, EmptyOriginalGivesOneHeaderOnlySliceMarkedLast)
{
    std::vector<planned_slice> slices = plan_even_slice_set(sample(0), 100);
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].last_slice, 1);
    EXPECT_TRUE(slices[0].data.empty());
}

// Another tool's leftovers: random in the reserved bytes and after the
// name's NUL, a seed's own, and every field a joiner reads as it was.
TEST(SliceWriter, FillerChangesOnlyTheBytesAJoinerNeverReads)
{
    // The middle slice, number 1 of 0 to 2, is the one altered, so its last_slice must still be 0
    // at the end.
    std::vector<planned_slice> slices = plan_even_slice_set(sample(250), 100);
    unsigned char plain[SLICE_HEADER_SIZE], filled[SLICE_HEADER_SIZE], other[SLICE_HEADER_SIZE];
    encode_slice_header(slices[1], plain);
    slices[1].filler_seed = 7;
    encode_slice_header(slices[1], filled);
    slices[1].filler_seed = 8;
    encode_slice_header(slices[1], other);
    const size_t name_end = FILE_NAME_OFFSET + 7;  // "BIG.DAT" and its NUL
    // The fields before the reserved bytes take up the first 33 bytes.
    EXPECT_EQ(memcmp(plain, filled, 33), 0);
    EXPECT_EQ(memcmp(plain + FILE_NAME_OFFSET, filled + FILE_NAME_OFFSET, 8), 0);
    size_t changed = 0, differ = 0;
    for (size_t i = 0; i < SLICE_HEADER_SIZE; i++) {
        bool unread = (i >= 33 && i < FILE_NAME_OFFSET) || i > name_end;
        changed += unread && filled[i] != plain[i] ? 1 : 0;
        // Counts over the whole header, but the bytes outside the filler are the same for both
        // seeds and add nothing.
        differ += filled[i] != other[i] ? 1 : 0;
    }
    // Zero by chance in about one byte of 256.
    EXPECT_GT(changed, (SLICE_HEADER_SIZE - name_end + 3) * 9 / 10);
    // The filler covers the four reserved bytes and all those after the NUL. In a header of 309
    // bytes with the NUL at 44 that is 4 + 264 = 268, so more than 241 must differ.
    EXPECT_GT(differ, (SLICE_HEADER_SIZE - name_end + 3) * 9 / 10);
    slice_header header = decode_slice_header(filled);
    EXPECT_STREQ(header.file_name, "BIG.DAT");
    EXPECT_EQ(header.total_size, 250u);
    EXPECT_EQ(header.last_slice, 0);
}

TEST(SliceWriter, FiletimeCountsHundredNanosecondStepsFrom1601)
{
    EXPECT_EQ(filetime_value(filetime_from_unix(0, 0)), 116444736000000000ull);
    // One second is 10000000 steps and 100 ns is one more.
    EXPECT_EQ(filetime_value(filetime_from_unix(1, 100)), 116444736000000000ull + 10000001ull);
    EXPECT_EQ(filetime_value(filetime_from_unix(-1, 0)), 116444736000000000ull - 10000000ull);
}

}  // namespace
