// recovery_file_test.cpp -- the recovery file's header codec and names.
#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>
#include <strings.h>

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "format/seal.h"
#include "format/slice_format.h"
#include "recovery/recovery_file.h"

namespace {

// Builds recovery headers in memory, turns them into bytes and back, and tests which headers and
// file names the recovery code takes or refuses. make_header gives a header whose fields agree,
// encoded and decode wrap the codec, and the tests then change one thing at a time, either in the
// fields or in the bytes. A byte change that has to get past the header's own check is followed by
// reseal, which must come last. The name tests use no header: they let recovery_file_name edit a
// path buffer in place and hold the result against the slice-name functions. make_header puts this
// one identity in the header and in each slice's seal, as the two must match.
const uint8_t IDENTITY[SET_IDENTITY_SIZE] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// The header of recovery file `index` of `recovery_count`, for a set whose
// slices hold `lengths` data bytes, sealed as knitslice seals them.
std::unique_ptr<recovery_header> make_header(const std::vector<uint32_t> &lengths,
                                             uint32_t recovery_count, uint32_t index)
{
    // The new expression alone may leave the fields unset, so the memset gives every byte a known
    // value before some of them are filled.
    std::unique_ptr<recovery_header> header(new recovery_header);
    memset(header.get(), 0, sizeof *header);
    memcpy(header->set_identity, IDENTITY, SET_IDENTITY_SIZE);
    header->data_count = (uint32_t)lengths.size();
    header->recovery_count = recovery_count;
    header->recovery_index = index;
    // Summed in 64 bits and narrowed only when stored in total_size. The longest slice sets the
    // recovery length, as a recovery file has to cover the longest slice: lengths of 70000, 70000
    // and 9 give a total of 140009 and a recovery length of 70000.
    uint64_t total = 0;
    uint32_t longest = 0;
    for (uint32_t length : lengths) {
        total += length;
        longest = std::max(longest, length);
    }
    header->recovery_length = longest;
    header->stripe_size = choose_stripe_size(longest);
    // Running sum of the lengths before slice i, which is the offset its seal must state. For
    // 70000, 70000 and 9 the offsets are 0, 70000 and 140000.
    uint32_t offset = 0;
    for (size_t i = 0; i < lengths.size(); i++) {
        slice_header fields;
        // Clears the bytes of file_name after the copied text too, so that the encoded header does
        // not depend on what was on the stack.
        memset(&fields, 0, sizeof fields);
        // Only the final slice is marked last; the consistency rules refuse a mark that is early
        // or absent.
        fields.last_slice = i + 1 == lengths.size() ? 1 : 0;
        fields.attributes = 0x20;
        fields.creation_time = {0x11111111, 0x01D00000};
        fields.last_access_time = {0x22222222, 0x01D00001};
        fields.last_write_time = {0x33333333, 0x01D00002};
        fields.total_size = (uint32_t)total;
        strcpy(fields.file_name, "BIG.DAT");
        encode_slice_header(fields, header->slices[i].header);
        slice_seal seal;
        memcpy(seal.set_identity, IDENTITY, SET_IDENTITY_SIZE);
        seal.slice_index = (uint8_t)i;
        seal.data_offset = offset;
        // An invented value: no slice data exists here. What counts is that the seal and the
        // slice's entry in the recovery header hold the same number.
        seal.data_checksum = 0xC0DE0000u + (uint32_t)i;
        // The seal goes in after the header is encoded, because it covers header bytes: changing
        // one of them later breaks it until put_seal runs again.
        put_seal(header->slices[i].header, seal);
        header->slices[i].data_length = lengths[i];
        header->slices[i].data_checksum = seal.data_checksum;
        offset += lengths[i];
    }
    // Fills the whole array, though only the first stripe_count entries are encoded. Distinct
    // values let a comparison notice stripes that change places.
    for (uint32_t s = 0; s < MOST_STRIPES; s++)
        header->stripe_checksums[s] = 0x5EED0000u + s;
    return header;
}

// Encodes into a buffer with room for the longest header and cuts it to the length returned. A
// refused header encodes to length 0 and so comes back as an empty vector.
std::vector<unsigned char> encoded(const recovery_header &header)
{
    std::vector<unsigned char> bytes(LONGEST_RECOVERY_HEADER);
    size_t length = encode_recovery_header(header, bytes.data(), bytes.size());
    bytes.resize(length);
    return bytes;
}

// The header a decode of `bytes` gives, and how it went.
struct decoded {
    recovery_header_state state;
    size_t length;
    std::unique_ptr<recovery_header> header;
};

// `available` is passed apart from the vector's size, so that a test can offer just the front of a
// full header. The length starts at 0, which leaves it defined whatever the decoder writes.
decoded decode(const std::vector<unsigned char> &bytes, size_t available)
{
    decoded result{RECOVERY_HEADER_GOOD, 0, std::unique_ptr<recovery_header>(new recovery_header)};
    result.state = decode_recovery_header(bytes.data(), available, result.header.get(),
                                          &result.length);
    return result;
}

// Compares field by field, over the slices and stripes that `a` has in use. The arrays are larger
// than that, and their unused tails are not part of the encoded form, so a memcmp of the whole
// struct would report differences that do not matter.
void expect_same_header(const recovery_header &a, const recovery_header &b)
{
    EXPECT_EQ(memcmp(a.set_identity, b.set_identity, SET_IDENTITY_SIZE), 0);
    EXPECT_EQ(a.data_count, b.data_count);
    EXPECT_EQ(a.recovery_count, b.recovery_count);
    EXPECT_EQ(a.recovery_index, b.recovery_index);
    EXPECT_EQ(a.stripe_size, b.stripe_size);
    EXPECT_EQ(a.recovery_length, b.recovery_length);
    for (uint32_t i = 0; i < a.data_count; i++) {
        EXPECT_EQ(memcmp(a.slices[i].header, b.slices[i].header, SLICE_HEADER_SIZE), 0) << i;
        EXPECT_EQ(a.slices[i].data_length, b.slices[i].data_length) << i;
        EXPECT_EQ(a.slices[i].data_checksum, b.slices[i].data_checksum) << i;
    }
    for (uint32_t s = 0; s < stripe_count(a.recovery_length, a.stripe_size); s++)
        EXPECT_EQ(a.stripe_checksums[s], b.stripe_checksums[s]) << s;
}

// Writes the low byte first, as the header stores its numbers: 65537 becomes 01 00 01 00.
void put_u32(unsigned char *bytes, uint32_t value)
{
    for (size_t i = 0; i < 4; i++)
        bytes[i] = (unsigned char)(value >> (8 * i));
}

// The check put back after a field was changed on purpose.
void reseal(std::vector<unsigned char> &bytes)
{
    // The last four bytes hold the checksum of all bytes before them. Without this step a changed
    // field would be caught by the check alone, and the rule for that field would go untested.
    put_u32(bytes.data() + bytes.size() - 4, checksum_data(0, bytes.data(), bytes.size() - 4));
}

TEST(RecoveryHeader, RoundTripsAtTheShapesEdges)
{
    struct shape {
        std::vector<uint32_t> lengths;
        uint32_t recovery_count, index;
    };
    // Gives 100 slices of which the last is short; 70000 bytes need two stripes of 65536, the
    // second one partly filled.
    std::vector<uint32_t> hundred(100, 70000);
    hundred[99] = 5;
    const shape shapes[] = {
        {{0}, 1, 0},                 // an empty original: one slice, no data
        {{1}, 100, 99},              // the last of 100 recovery files
        {{131072, 131072, 1}, 2, 1}, // stripes that divide the data
        {{131073, 9}, 3, 0},         // a short last stripe
        {hundred, 100, 50},          // 100 data slices and 100 recovery files
        {{LONGEST_SLICE_DATA}, 1, 0},  // the longest slice: 4096 stripes of 1 MiB
    };
    for (const shape &s : shapes) {
        std::unique_ptr<recovery_header> header = make_header(s.lengths, s.recovery_count, s.index);
        std::vector<unsigned char> bytes = encoded(*header);
        uint32_t stripes = stripe_count(header->recovery_length, header->stripe_size);
        ASSERT_EQ(bytes.size(), recovery_header_length(header->data_count, stripes));
        // Spells the layout out in numbers, apart from recovery_header_length: 32 fixed bytes, 317
        // for each slice (its 309-byte header, a length and a checksum), 4 for each stripe and 4
        // for the check. Lengths of 131073 and 9 make 3 stripes, so 32 + 634 + 12 + 4 = 682 bytes.
        ASSERT_EQ(bytes.size(), 32 + 317 * s.lengths.size() + 4 * stripes + 4);
        // The data follows the header: bytes after it are not the header's.
        std::vector<unsigned char> with_data = bytes;
        // The decoder has to take the header's length from the header itself and not from the
        // bytes on offer.
        with_data.insert(with_data.end(), 100, 0xEE);
        decoded result = decode(with_data, with_data.size());
        ASSERT_EQ(result.state, RECOVERY_HEADER_GOOD) << s.lengths.size() << " slices";
        EXPECT_EQ(result.length, bytes.size());
        expect_same_header(*header, *result.header);
    }
    std::unique_ptr<recovery_header> longest = make_header({LONGEST_SLICE_DATA}, 1, 0);
    // The round trip would also pass with other stripe sizes, so the size and the count at the
    // upper limit are pinned here.
    EXPECT_EQ(longest->stripe_size, 1u << 20);
    EXPECT_EQ(stripe_count(longest->recovery_length, longest->stripe_size), MOST_STRIPES);
}

TEST(RecoveryHeader, StripeSizeAndCountAtTheirEdges)
{
    // The stripe size doubles only when the data would need more than 4096 stripes. 4096 * 65536
    // bytes still fit at 65536, and one byte more moves to 131072. At 1 MiB, 4096 stripes cover 4
    // GiB, so every 32-bit length has a size.
    EXPECT_EQ(choose_stripe_size(0), SMALLEST_STRIPE);
    EXPECT_EQ(choose_stripe_size(4096u * 65536u), 65536u);
    EXPECT_EQ(choose_stripe_size(4096u * 65536u + 1), 131072u);
    EXPECT_EQ(choose_stripe_size(0xFFFFFFFFu), 1u << 20);
    // The count rounds up, with no stripe at all for no data.
    EXPECT_EQ(stripe_count(0, 65536), 0u);
    EXPECT_EQ(stripe_count(1, 65536), 1u);
    EXPECT_EQ(stripe_count(65536, 65536), 1u);
    EXPECT_EQ(stripe_count(65537, 65536), 2u);
    // Rounding up by adding stripe_size - 1 in 32 bits would wrap here: 0xFFFFFFFF + 0x7FFFFFFF
    // becomes 0x7FFFFFFE, which gives 0 stripes instead of 2.
    EXPECT_EQ(stripe_count(0xFFFFFFFFu, 0x80000000u), 2u);
    // The buffers in these tests are sized by this constant, so it must equal the length at both
    // maxima: 32 + 31700 + 16384 + 4 = 48120.
    EXPECT_EQ(recovery_header_length(100, MOST_STRIPES), LONGEST_RECOVERY_HEADER);
}

// Every bit of a header flipped in turn: never good.
TEST(RecoveryHeader, EverySingleFlippedBitIsDetected)
{
    // Three slices and four stripes make 32 + 951 + 16 + 4 = 1003 bytes, small enough to decode
    // once for each of their 8024 bits.
    std::unique_ptr<recovery_header> header = make_header({200000, 200000, 3}, 4, 2);
    std::vector<unsigned char> bytes = encoded(*header);
    ASSERT_FALSE(bytes.empty());
    for (size_t bit = 0; bit < bytes.size() * 8; bit++) {
        std::vector<unsigned char> flipped = bytes;
        flipped[bit / 8] ^= (unsigned char)(1u << (bit % 8));
        decoded result = decode(flipped, flipped.size());
        // Only "not good" is asked for, as the state depends on the place: a flip in the length
        // field can make the header look truncated, while one elsewhere can show up as damage.
        ASSERT_NE(result.state, RECOVERY_HEADER_GOOD) << "bit " << bit;
    }
}

// A reader can fetch the fixed part first and then learn how much to read. This header has 678
// bytes: below RECOVERY_FIXED_SIZE the reported length is 0, and from there up to 677 bytes it is
// 678, although the state is truncated in both cases.
TEST(RecoveryHeader, TruncatedInputIsRejectedWithTheLengthToRead)
{
    std::unique_ptr<recovery_header> header = make_header({70000, 10}, 2, 0);
    std::vector<unsigned char> bytes = encoded(*header);
    for (size_t available = 0; available < bytes.size(); available++) {
        decoded result = decode(bytes, available);
        ASSERT_EQ(result.state, RECOVERY_HEADER_TRUNCATED) << available << " bytes";
        ASSERT_EQ(result.length, available >= RECOVERY_FIXED_SIZE ? bytes.size() : 0u)
            << available << " bytes";
    }
    // The full length must succeed, which shows that the loop stopped exactly one byte short of a
    // good header.
    EXPECT_EQ(decode(bytes, bytes.size()).state, RECOVERY_HEADER_GOOD);
}

// Each row edits the bytes of one good header and names the state the decoder must give. Rows that
// end in reseal reach the rules behind the check; the first three leave the check stale, because
// they expect an answer that needs no valid check.
TEST(RecoveryHeader, DecoderNamesWhatIsWrong)
{
    std::unique_ptr<recovery_header> header = make_header({70000, 10}, 2, 1);
    const std::vector<unsigned char> good = encoded(*header);
    struct change {
        const char *what;
        std::function<void(std::vector<unsigned char> &)> make;
        recovery_header_state state;
    };
    // Offsets used below: 4 version, 5 code, 6 data count, 7 recovery count, 8 index, 11 a
    // reserved byte, 12 identity, 20 header length, 24 stripe size, 28 recovery length. Slice
    // entries start at 32, 317 bytes apart, with the data length at 309 and the checksum at 313 in
    // each. The changed values stay close to valid: a stripe of 65537 still gives two stripes for
    // 70000 bytes, so the length fits and only the power-of-two rule is broken.
    const change changes[] = {
        {"a data slice's header", [](std::vector<unsigned char> &b) {
             // The first slice's own header sits at offset 32, so after the copy the buffer opens
             // just as a data slice does.
             std::vector<unsigned char> slice(b.begin() + 32, b.begin() + 32 + SLICE_HEADER_SIZE);
             std::copy(slice.begin(), slice.end(), b.begin());
         }, RECOVERY_HEADER_NOT_RECOVERY},
        {"a length below the least", [](std::vector<unsigned char> &b) {
             // One slice with no stripes is the shortest header, 353 bytes; this states 352.
             put_u32(b.data() + 20, 32 + 317 + 4 - 1);
         }, RECOVERY_HEADER_DAMAGED},
        {"a length above the most", [](std::vector<unsigned char> &b) {
             put_u32(b.data() + 20, (uint32_t)LONGEST_RECOVERY_HEADER + 1);
             // The buffer grows to the stated length, so that the decoder cannot answer
             // "truncated" and has to judge the length itself.
             b.resize(LONGEST_RECOVERY_HEADER + 1);
         }, RECOVERY_HEADER_DAMAGED},
        {"version 2, checked", [](std::vector<unsigned char> &b) { b[4] = 2; reseal(b); },
         RECOVERY_HEADER_NEWER_VERSION},
        {"another code, checked", [](std::vector<unsigned char> &b) { b[5] = 2; reseal(b); },
         RECOVERY_HEADER_INCONSISTENT},
        {"a reserved byte set, checked", [](std::vector<unsigned char> &b) { b[11] = 1; reseal(b); },
         RECOVERY_HEADER_INCONSISTENT},
        {"index equal to the count, checked",
         [](std::vector<unsigned char> &b) { b[8] = 2; reseal(b); }, RECOVERY_HEADER_INCONSISTENT},
        {"no recovery files, checked", [](std::vector<unsigned char> &b) { b[7] = 0; reseal(b); },
         RECOVERY_HEADER_INCONSISTENT},
        {"101 recovery files, checked",
         [](std::vector<unsigned char> &b) { b[7] = 101; reseal(b); },
         RECOVERY_HEADER_INCONSISTENT},
        {"one data slice fewer, checked",
         [](std::vector<unsigned char> &b) { b[6] = 1; reseal(b); }, RECOVERY_HEADER_INCONSISTENT},
        {"four bytes more than its fields need, checked", [](std::vector<unsigned char> &b) {
             // The zeros go in front of the check, which stays last. The stated length and the
             // check then agree with the 682 bytes, while the counts still account for only 678.
             b.insert(b.end() - 4, 4, 0);
             put_u32(b.data() + 20, (uint32_t)b.size());
             reseal(b);
         }, RECOVERY_HEADER_INCONSISTENT},
        {"another identity, checked", [](std::vector<unsigned char> &b) { b[12] ^= 1; reseal(b); },
         RECOVERY_HEADER_INCONSISTENT},
        {"a stripe size not a power of two, checked",
         [](std::vector<unsigned char> &b) { put_u32(b.data() + 24, 65537); reseal(b); },
         RECOVERY_HEADER_INCONSISTENT},
        {"a stripe of 32 KiB, checked",
         [](std::vector<unsigned char> &b) { put_u32(b.data() + 24, 32768); reseal(b); },
         RECOVERY_HEADER_INCONSISTENT},
        {"a longer recovery length, checked",
         [](std::vector<unsigned char> &b) { put_u32(b.data() + 28, 70001); reseal(b); },
         RECOVERY_HEADER_INCONSISTENT},
        {"a slice's length, checked",
         [](std::vector<unsigned char> &b) { put_u32(b.data() + 32 + 317 + 309, 11); reseal(b); },
         RECOVERY_HEADER_INCONSISTENT},
        {"a slice's checksum, checked",
         [](std::vector<unsigned char> &b) { b[32 + 309 + 4] ^= 1; reseal(b); },
         RECOVERY_HEADER_INCONSISTENT},
        {"a slice's header changed, checked",
         [](std::vector<unsigned char> &b) { b[32 + 40] ^= 1; reseal(b); },
         RECOVERY_HEADER_INCONSISTENT},
        {"the slices swapped, checked", [](std::vector<unsigned char> &b) {
             // Both entries stay intact, but their seals now state the wrong index and offset for
             // their places, and the slice marked last comes first.
             std::vector<unsigned char> first(b.begin() + 32, b.begin() + 32 + 317);
             std::copy(b.begin() + 32 + 317, b.begin() + 32 + 634, b.begin() + 32);
             std::copy(first.begin(), first.end(), b.begin() + 32 + 317);
             reseal(b);
         }, RECOVERY_HEADER_INCONSISTENT},
    };
    for (const change &c : changes) {
        // Each row starts from a fresh copy, so one change cannot hide another.
        std::vector<unsigned char> bytes = good;
        c.make(bytes);
        EXPECT_EQ(decode(bytes, bytes.size()).state, c.state) << c.what;
    }
    // Shows that the unchanged bytes decode, so the failures above come from the changes.
    EXPECT_EQ(decode(good, good.size()).state, RECOVERY_HEADER_GOOD);
}

// The encoder refuses every field that does not hold, writing nothing.
TEST(RecoveryHeader, EncoderRefusesWhatDoesNotHold)
{
    struct change {
        const char *what;
        std::function<void(recovery_header &)> make;
    };
    // Makes a valid seal for slice i with at most one wrong field, chosen by `edit`. Without it a
    // changed slice would be refused for its broken seal, and the rule on index, offset, identity,
    // last mark or total would not be reached. The offset is added up again from the lengths: for
    // slice 2 it is 140000, which one row then turns into 140001.
    auto reseal_slice = [](recovery_header &h, uint32_t i, std::function<void(slice_seal &)> edit) {
        // The seal the fixture gave the slice, put back over what changed.
        slice_seal seal;
        memcpy(seal.set_identity, h.set_identity, SET_IDENTITY_SIZE);
        seal.slice_index = (uint8_t)i;
        seal.data_offset = 0;
        for (uint32_t before = 0; before < i; before++)
            seal.data_offset += h.slices[before].data_length;
        seal.data_checksum = h.slices[i].data_checksum;
        edit(seal);
        put_seal(h.slices[i].header, seal);
    };
    // The fixture has three slices of 70000, 70000 and 9 bytes and three recovery files, so index
    // 3 is the first one out of range. The stripe of 98304 is 65536 + 32768, large enough but no
    // power of two. Rows that use reseal_slice capture it by reference, which holds as the table
    // is used inside this test only.
    const change changes[] = {
        {"no data slice", [](recovery_header &h) { h.data_count = 0; }},
        {"101 data slices", [](recovery_header &h) { h.data_count = 101; }},
        {"no recovery file", [](recovery_header &h) { h.recovery_count = 0; }},
        {"101 recovery files", [](recovery_header &h) { h.recovery_count = 101; }},
        {"index equal to the count", [](recovery_header &h) { h.recovery_index = 3; }},
        {"a stripe of 32 KiB", [](recovery_header &h) { h.stripe_size = 32768; }},
        {"a stripe not a power of two", [](recovery_header &h) { h.stripe_size = 98304; }},
        {"a stripe of 4 GiB - 1", [](recovery_header &h) { h.stripe_size = 0xFFFFFFFFu; }},
        {"a longer recovery length", [](recovery_header &h) { h.recovery_length++; }},
        {"a shorter recovery length", [](recovery_header &h) { h.recovery_length--; }},
        {"a slice's checksum", [](recovery_header &h) { h.slices[1].data_checksum ^= 1; }},
        {"a slice's length", [](recovery_header &h) { h.slices[1].data_length++; }},
        {"a broken seal", [](recovery_header &h) { h.slices[0].header[40] ^= 1; }},
        {"another set's slice",
         [&](recovery_header &h) { reseal_slice(h, 1, [](slice_seal &s) { s.set_identity[0] ^= 1; }); }},
        {"a slice at another index",
         [&](recovery_header &h) { reseal_slice(h, 1, [](slice_seal &s) { s.slice_index = 2; }); }},
        {"a slice at another offset",
         [&](recovery_header &h) { reseal_slice(h, 2, [](slice_seal &s) { s.data_offset++; }); }},
        {"an unsealed slice", [](recovery_header &h) { memset(h.slices[2].header + 287, 0, 22); }},
        {"a slice marked last early", [&](recovery_header &h) {
             // Byte 0 of a slice header is the mark for the last slice; the new seal makes the
             // mark the only thing wrong.
             h.slices[0].header[0] = 1;
             reseal_slice(h, 0, [](slice_seal &) {});
         }},
        {"the last slice not marked last", [&](recovery_header &h) {
             h.slices[2].header[0] = 0;
             reseal_slice(h, 2, [](slice_seal &) {});
         }},
        {"another total", [&](recovery_header &h) {
             h.slices[1].header[29] ^= 1;
             reseal_slice(h, 1, [](slice_seal &) {});
         }},
    };
    for (const change &c : changes) {
        std::unique_ptr<recovery_header> header = make_header({70000, 70000, 9}, 3, 0);
        // The header must be consistent before the change, or the refusal below would prove
        // nothing.
        ASSERT_TRUE(recovery_header_is_consistent(*header));
        c.make(*header);
        // The buffer has room for any header, so a refusal cannot be for lack of space, and the
        // fill value shows up any byte written before the refusal.
        std::vector<unsigned char> bytes(LONGEST_RECOVERY_HEADER, 0x5A);
        EXPECT_EQ(encode_recovery_header(*header, bytes.data(), bytes.size()), 0u) << c.what;
        EXPECT_EQ(bytes, std::vector<unsigned char>(LONGEST_RECOVERY_HEADER, 0x5A)) << c.what;
    }
    // A slice of the longest data, and one byte more.
    std::unique_ptr<recovery_header> longest = make_header({LONGEST_SLICE_DATA}, 1, 0);
    EXPECT_TRUE(recovery_header_is_consistent(*longest));
    // Both lengths rise together, so the recovery length still equals the longest slice.
    longest->slices[0].data_length++;
    longest->recovery_length++;
    EXPECT_FALSE(recovery_header_is_consistent(*longest));
    // Exactly the room it needs, and a byte less.
    std::unique_ptr<recovery_header> header = make_header({70000, 10}, 2, 0);
    // Two slices and two stripes need 678 bytes. With 677 the encoder returns 0 rather than a
    // cut-off header.
    size_t needed = recovery_header_length(2, 2);
    std::vector<unsigned char> bytes(needed);
    EXPECT_EQ(encode_recovery_header(*header, bytes.data(), needed - 1), 0u);
    EXPECT_EQ(encode_recovery_header(*header, bytes.data(), needed), needed);
}

// The last two characters of the slice's name become letters counted from RA in base 26: index 99
// is 3 * 26 + 21, which gives UV. A name that equals the original's or a device's is left out, and
// later indices move up by one, so after PRM at 12 comes PRO at 13. The letters follow the case of
// the letter before the digits, and are capitals where a digit or nothing stands there.
TEST(RecoveryNames, TableOfNames)
{
    struct row {
        const char *slice, *original;
        uint32_t index;
        const char *expected;  // nullptr: refused, the path left as it was
    };
    const row rows[] = {
        {"BIG.D00", "BIG.DAT", 0, "BIG.DRA"},
        {"BIG.D00", "BIG.DAT", 1, "BIG.DRB"},
        {"BIG.D00", "BIG.DAT", 25, "BIG.DRZ"},
        {"BIG.D00", "BIG.DAT", 26, "BIG.DSA"},
        {"BIG.D00", "BIG.DAT", 99, "BIG.DUV"},
        {"BIG.D00", "BIG.DAT", 100, nullptr},
        {"BIG.D00", "BIG.DRB", 1, "BIG.DRC"},   // not the original's own name
        {"BIG.D00", "big.drb", 1, "BIG.DRC"},   // in any case
        {"big.d00", "big.dat", 0, "big.dra"},
        {"big.D00", "big.dat", 0, "big.DRA"},
        {"1234.500", "1234.567", 0, "1234.5RA"},
        {"/sets/BIG.D00", "BIG.DAT", 0, "/sets/BIG.DRA"},
        {"A:BIG.D00", "BIG.DAT", 0, "A:BIG.DRA"},
        {"P00", "PIG", 12, "PRM"},
        {"P00", "PIG", 13, "PRO"},              // PRN is a device
        {"N00", "NAB", 89, "NUM"},              // NUL is a device
        {"00", "AB", 0, "RA"},
        {"0", "A", 0, nullptr},
        {"/sets/0", "A", 0, nullptr},           // not the folder's separator
        {"A:0", "A", 0, nullptr},
        {"BIG?.D00", "BIG.DAT", 0, nullptr},    // no name Windows takes
        {"", "", 0, nullptr},
    };
    for (const row &r : rows) {
        char path[64];
        // The function edits this buffer, so each row gets its own copy of the name.
        strcpy(path, r.slice);
        bool made = recovery_file_name(path, r.original, r.index);
        EXPECT_EQ(made, r.expected != nullptr) << r.slice << " " << r.index;
        // A refusal must leave the path untouched, so the slice's name is what is expected then.
        EXPECT_STREQ(path, r.expected != nullptr ? r.expected : r.slice) << r.slice << " " << r.index;
    }
}

// The rule's promises, over all 100 names of a few sets.
TEST(RecoveryNames, NoJoinerTakesOneForASlice)
{
    struct set {
        const char *slice, *original;
    };
    // Several originals fall within the range of names used, such as BIG.DRA at the first place
    // and XSA at the 27th, and P00 and N00 run into PRN and NUL. All 100 names must still exist
    // after such a skip.
    const set sets[] = {
        {"BIG.D00", "BIG.DAT"}, {"BIG.D00", "BIG.DRA"}, {"X00", "XSA"}, {"C00", "CON.TXT"},
        {"P00", "PXY"}, {"N00", "NAB"}, {"photo.j00", "photo.jpg"}, {"TAKE00", "TAKE01"},
    };
    for (const set &s : sets) {
        std::set<std::string> seen;
        for (uint32_t index = 0; index < MOST_RECOVERY_FILES; index++) {
            char path[64];
            strcpy(path, s.slice);
            ASSERT_TRUE(recovery_file_name(path, s.original, index)) << s.slice << " " << index;
            // A copy is kept because next_slice_name overwrites the path at the end of the loop.
            std::string name = path;
            size_t length = name.size();
            // Only the two digits may be replaced, so the length stays the same.
            EXPECT_EQ(length, strlen(s.slice)) << name;
            EXPECT_FALSE(is_slice_name(path)) << name;
            EXPECT_FALSE(isdigit((unsigned char)name[length - 1]) &&
                         isdigit((unsigned char)name[length - 2])) << name;
            EXPECT_FALSE(is_name_in_set(s.slice, path)) << name;
            EXPECT_TRUE(is_recovery_name(s.slice, path)) << name;
            EXPECT_TRUE(is_valid_file_name(path)) << name;
            EXPECT_NE(strcasecmp(path, s.original), 0) << name;
            // Windows compares file names without case, so the names are made upper case before
            // they are tested for repeats.
            std::string upper = name;
            for (char &c : upper)
                c = (char)toupper((unsigned char)c);
            EXPECT_TRUE(seen.insert(upper).second) << name << " twice";
            // Named as the source, it is taken for the original's name,
            // which leads to this set's first slice.
            next_slice_name(path, 0);
            EXPECT_STREQ(path, s.slice) << name;
        }
    }
}

// Recognition asks for the slice's path with any two letters in place of the digits, not just a
// name that an index can give: DZZ passes though index 99 stops near DUV. Case and the kind of
// slash do not matter. A digit, a non-ASCII byte, another letter before the pair or another length
// rules a name out.
TEST(RecoveryNames, RecognisedOnlyBesideItsSet)
{
    struct row {
        const char *slice, *path;
        bool recovery;
    };
    const row rows[] = {
        {"BIG.D00", "BIG.DRA", true},  {"BIG.D00", "big.dzz", true},
        {"/s/BIG.D00", "\\s\\BIG.DRA", true},
        {"BIG.D00", "BIG.D01", false}, {"BIG.D00", "BIG.DR1", false},
        {"BIG.D00", "BIG.ERA", false}, {"BIG.D00", "BIG.DRAA", false},
        {"BIG.D00", "BIG.D\xC3\xA9", false}, {"0", "A", false}, {"", "", false},
    };
    for (const row &r : rows)
        EXPECT_EQ(is_recovery_name(r.slice, r.path), r.recovery) << r.slice << " " << r.path;
}

}  // namespace
