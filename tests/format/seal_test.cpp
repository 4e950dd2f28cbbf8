// seal_test.cpp -- the seal in the header bytes a joiner never reads.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>

#include "format/seal.h"
#include "format/slice_format.h"

namespace {

slice_header plain_header(const std::string &name)
{
    slice_header header;
    memset(&header, 0, sizeof header);
    header.last_slice = 1;
    header.attributes = 0x21;
    header.creation_time = {0x11111111, 0x01D00000};
    header.last_access_time = {0x22222222, 0x01D00001};
    header.last_write_time = {0x33333333, 0x01D00002};
    header.total_size = 123456;
    memcpy(header.file_name, name.data(), name.size());
    return header;
}

slice_seal some_seal()
{
    slice_seal seal;
    for (size_t i = 0; i < SET_IDENTITY_SIZE; i++)
        seal.set_identity[i] = (uint8_t)(0xA0 + i);
    seal.slice_index = 42;
    seal.data_offset = 0x01020304;
    seal.data_checksum = 0xCAFEF00D;
    return seal;
}

struct sealed_bytes {
    unsigned char bytes[SLICE_HEADER_SIZE];
    explicit sealed_bytes(const std::string &name)
    {
        encode_slice_header(plain_header(name), bytes);
        put_seal(bytes, some_seal());
    }
};

TEST(Seal, ReadsBackWhatWasPut)
{
    sealed_bytes sealed("BIG.DAT");
    slice_seal seal;
    ASSERT_EQ(read_seal(sealed.bytes, &seal), SEAL_INTACT);
    slice_seal expected = some_seal();
    EXPECT_TRUE(same_set_identity(seal, expected));
    EXPECT_EQ(seal.slice_index, 42);
    EXPECT_EQ(seal.data_offset, 0x01020304u);
    EXPECT_EQ(seal.data_checksum, 0xCAFEF00Du);
}

// A joiner that knows nothing of seals reads the same fields as before.
TEST(Seal, LeavesEveryFieldAJoinerReadsAsItWas)
{
    unsigned char unsealed[SLICE_HEADER_SIZE];
    slice_header header = plain_header("BIG.DAT");
    encode_slice_header(header, unsealed);
    sealed_bytes sealed("BIG.DAT");
    EXPECT_EQ(memcmp(unsealed, sealed.bytes, SEAL_MARK_OFFSET), 0);
    EXPECT_EQ(memcmp(unsealed + FILE_NAME_OFFSET, sealed.bytes + FILE_NAME_OFFSET, 8), 0);
    slice_header decoded = decode_slice_header(sealed.bytes);
    EXPECT_STREQ(decoded.file_name, "BIG.DAT");
    EXPECT_EQ(decoded.total_size, header.total_size);
    EXPECT_TRUE(file_name_is_terminated(sealed.bytes));
}

// Every single bit of a sealed header is covered: a flip anywhere, in the
// mark and the version too, shows a seal that was broken, never no seal.
TEST(Seal, AnyFlippedBitBreaksIt)
{
    sealed_bytes sealed("BIG.DAT");
    for (size_t byte = 0; byte < SLICE_HEADER_SIZE; byte++) {
        for (int bit = 0; bit < 8; bit++) {
            unsigned char copy[SLICE_HEADER_SIZE];
            memcpy(copy, sealed.bytes, sizeof copy);
            copy[byte] ^= (unsigned char)(1u << bit);
            slice_seal seal;
            EXPECT_EQ(read_seal(copy, &seal), SEAL_BROKEN) << "byte " << byte << " bit " << bit;
        }
    }
}

// What another slicing tool may leave in the bytes a joiner never reads.
TEST(Seal, BytesLeftByAnotherToolAreNoSeal)
{
    std::mt19937 random(20261216);
    unsigned char bytes[SLICE_HEADER_SIZE];
    encode_slice_header(plain_header("BIG.DAT"), bytes);
    slice_seal seal;
    EXPECT_EQ(read_seal(bytes, &seal), SEAL_NONE) << "zeros";
    for (int round = 0; round < 20000; round++) {
        for (size_t i = SEAL_MARK_OFFSET; i < SEAL_MARK_OFFSET + 4; i++)
            bytes[i] = (unsigned char)random();
        for (size_t i = FILE_NAME_OFFSET + 8; i < SLICE_HEADER_SIZE; i++)
            bytes[i] = (unsigned char)random();
        // Even with the mark and the version in place, the check must
        // match; such bytes look like a broken seal, never an intact one.
        if (round % 2 == 0) {
            const unsigned char mark[4] = {0x6B, 0x53, 0x4C, 0x1A};
            memcpy(bytes + SEAL_MARK_OFFSET, mark, 4);
            bytes[SEAL_OFFSET] = 1;
            ASSERT_EQ(read_seal(bytes, &seal), SEAL_BROKEN) << "round " << round;
        } else {
            ASSERT_EQ(read_seal(bytes, &seal), SEAL_NONE) << "round " << round;
        }
    }
}

TEST(Seal, RoomForTheNameEndsAt249Bytes)
{
    EXPECT_TRUE(name_leaves_room_for_seal(std::string(249, 'A').c_str()));
    EXPECT_FALSE(name_leaves_room_for_seal(std::string(250, 'A').c_str()));
    EXPECT_FALSE(name_leaves_room_for_seal(std::string(271, 'A').c_str()));

    sealed_bytes longest(std::string(249, 'A'));
    slice_seal seal;
    EXPECT_EQ(read_seal(longest.bytes, &seal), SEAL_INTACT);
    EXPECT_EQ(strlen(decode_slice_header(longest.bytes).file_name), 249u);
}

// A name that runs into the seal's place makes its bytes part of the name:
// never an intact seal, even with the check made over that name.
TEST(Seal, NameReachingTheSealIsNoIntactSeal)
{
    sealed_bytes sealed("BIG.DAT");
    memset(sealed.bytes + FILE_NAME_OFFSET, 'A', SEAL_OFFSET - FILE_NAME_OFFSET);
    slice_seal seal;
    EXPECT_EQ(read_seal(sealed.bytes, &seal), SEAL_BROKEN);
    put_seal(sealed.bytes, some_seal());
    EXPECT_EQ(read_seal(sealed.bytes, &seal), SEAL_BROKEN);
}

// The header's reading of its seal is what decoding gives.
TEST(Seal, DecodedHeaderCarriesItsSeal)
{
    sealed_bytes sealed("BIG.DAT");
    slice_header header = decode_slice_header(sealed.bytes);
    EXPECT_EQ(header.seal, SEAL_INTACT);
    EXPECT_EQ(header.sealed.slice_index, 42);
    sealed.bytes[SEAL_OFFSET + 9] ^= 1;
    EXPECT_EQ(decode_slice_header(sealed.bytes).seal, SEAL_BROKEN);
    unsigned char plain[SLICE_HEADER_SIZE];
    encode_slice_header(plain_header("BIG.DAT"), plain);
    EXPECT_EQ(decode_slice_header(plain).seal, SEAL_NONE);
}

TEST(Seal, DataChecksumIsCrc32InAnyPieces)
{
    const unsigned char text[] = "123456789";
    EXPECT_EQ(checksum_data(0, text, 9), 0xCBF43926u);
    uint32_t pieces = checksum_data(0, text, 4);
    pieces = checksum_data(pieces, text + 4, 5);
    EXPECT_EQ(pieces, 0xCBF43926u);
    EXPECT_EQ(checksum_data(0, text, 0), 0u);
}

}  // namespace
