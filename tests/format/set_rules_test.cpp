// set_rules_test.cpp -- the set's rules, judged slice by slice: each case a
// sequence of slices and the verdict expected on each.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "format/set_rules.h"

namespace {

// How a slice's header differs from the first slice's.
enum change {
    SAME, NAME, SIZE, CREATED, WRITTEN, ACCESSED, ATTRIBUTES,
    // What a slice's seal may say in a sealed set, and in an unsealed one.
    OTHER_CUT, NO_SEAL, BROKEN_SEAL, WRONG_INDEX, WRONG_OFFSET, A_SEAL
};

struct step {
    uint64_t data;
    // The raw byte of the header. The cases also use 2 and 255, and neither counts as marked last.
    uint8_t last;
    set_verdict expected;
    change changed = SAME;
    bool missing = false;
};

struct rules_case {
    std::string label;
    uint32_t total;
    std::vector<step> steps;
    bool sealed = false;
};

const uint8_t LAST = 1;
const uint8_t MORE = 0;

step missing(set_verdict expected)
{
    step s = {0, MORE, expected};
    s.missing = true;
    return s;
}

step changed(change what, uint64_t data, uint8_t last, set_verdict expected)
{
    step s = {data, last, expected};
    s.changed = what;
    return s;
}

// A set's identity byte by byte, so a test can change any one of them.
struct identity {
    uint8_t bytes[SET_IDENTITY_SIZE];
};

const identity THE_SET = {{0xA5, 0x17, 0xC3, 0x5E, 0x90, 0x2B, 0x64, 0xF8}};

// THE_SET with every byte changed.
identity another_cut()
{
    identity other = THE_SET;
    // Flips every bit, so no byte is left in common: 0xA5 becomes 0x5A. Identities that share all
    // but one byte have a test of their own.
    for (uint8_t &byte : other.bytes)
        byte ^= 0xFF;
    return other;
}

// Fills in the fields that decoding a sealed header would give; no header bytes are made. The
// index is cut to one byte, which is enough for the 100 slices of the longest case. The
// data_fits_seal test relies on the fixed checksum.
void seal_as(slice_header *header, const identity &set, uint32_t index, uint32_t offset)
{
    header->seal = SEAL_INTACT;
    memcpy(header->sealed.set_identity, set.bytes, SET_IDENTITY_SIZE);
    header->sealed.slice_index = (uint8_t)index;
    header->sealed.data_offset = offset;
    header->sealed.data_checksum = 0x12345678;
}

// A slice's header; in a sealed set sealed for slice `index` at `offset`.
slice_header header_for(uint32_t total, uint8_t last, change what, bool sealed = false,
                        uint32_t index = 0, uint32_t offset = 0)
{
    slice_header header;
    memset(&header, 0, sizeof header);
    strcpy(header.file_name, "BIG.DAT");
    header.total_size = total;
    header.creation_time = {100, 1};
    header.last_access_time = {200, 2};
    header.last_write_time = {300, 3};
    header.attributes = FILE_ATTRIBUTE_ARCHIVE;
    header.last_slice = last;
    // The right seal goes in before the switch, so that a change can spoil one part of it and
    // leave the rest correct.
    if (sealed)
        seal_as(&header, THE_SET, index, offset);
    switch (what) {
    case SAME: break;
    case NAME: strcpy(header.file_name, "BIG.DAX"); break;
    case SIZE: header.total_size++; break;
    // The high half changes here and the low half for the last-write time, so a comparison of the
    // low halves alone would miss this one.
    case CREATED: header.creation_time.dwHighDateTime++; break;
    case WRITTEN: header.last_write_time.dwLowDateTime++; break;
    case ACCESSED: header.last_access_time.dwLowDateTime++; break;
    case ATTRIBUTES: header.attributes = FILE_ATTRIBUTE_READONLY; break;
    case OTHER_CUT: seal_as(&header, another_cut(), index, offset); break;
    // Only the state changes; the identity, index and offset of THE_SET stay in the header, so the
    // verdict has to come from the state and not from what those fields hold.
    case NO_SEAL: header.seal = SEAL_NONE; break;
    case BROKEN_SEAL: header.seal = SEAL_BROKEN; break;
    case WRONG_INDEX: header.sealed.slice_index++; break;
    case WRONG_OFFSET: header.sealed.data_offset--; break;
    case A_SEAL: seal_as(&header, THE_SET, index, offset); break;
    }
    return header;
}

// `count` slices of `each` data bytes, the last one marked `last_flag`.
rules_case run_of(const std::string &label, uint32_t count, uint32_t each, uint32_t total,
                  uint8_t last_flag, set_verdict at_end)
{
    // All but the final slice are plain ones expected to go on: a count of 99 gives 98 of them and
    // one with the given mark and verdict. The final slice is added whatever the count, and i + 1
    // < count keeps a count of 0 from wrapping around.
    rules_case c = {label, total, {}};
    for (uint32_t i = 0; i + 1 < count; i++)
        c.steps.push_back({each, MORE, SET_GOES_ON});
    c.steps.push_back({each, last_flag, at_end});
    return c;
}

std::string verdict_name(set_verdict verdict)
{
    // Indexed by the verdict's value, so the names must stand in the order of set_verdict, and a
    // new verdict needs its name at the same place. Tests compare the names so that a failure
    // prints words instead of numbers.
    static const char *names[] = {"goes on",       "whole",          "missing",
                                  "seal broken",   "another set",    "out of place",
                                  "data beyond",   "last too early", "no last slice",
                                  "too many slices"};
    return names[verdict];
}

// The verdicts after which judge_slice has added the slice to the progress. A slice marked last
// too early is still counted: 1000 and then 1999 bytes of 3000 leave 2 slices and 2999 bytes.
// After the verdicts not listed here the progress must be as it was before the slice.
bool counts_in(set_verdict verdict)
{
    return verdict == SET_GOES_ON || verdict == SET_WHOLE || verdict == SET_LAST_TOO_EARLY ||
           verdict == SET_TOO_MANY_SLICES;
}

TEST(SetRules, EachSliceGetsItsVerdictInIndexOrder)
{
    const uint64_t FOUR_GIB = 1ull << 32;
    // With a total of 3000 and 1000 bytes in, a last slice of 1999 ends too early, 2000 makes the
    // set whole and 2001 goes beyond the total. Belonging to the set is judged before the amount:
    // a foreign slice of 5000 bytes is from another set, not data beyond the total. Once an
    // unmarked slice has filled the total, only a header-only slice marked last completes the set.
    std::vector<rules_case> cases = {
        {"three slices, the last marked", 3000,
         {{1000, MORE, SET_GOES_ON}, {1000, MORE, SET_GOES_ON}, {1000, LAST, SET_WHOLE}}},
        {"one slice", 3000, {{3000, LAST, SET_WHOLE}}},
        {"an empty original in one header-only slice", 0, {{0, LAST, SET_WHOLE}}},
        {"an empty original ended by a header-only tail", 0,
         {{0, MORE, SET_GOES_ON}, {0, LAST, SET_WHOLE}}},
        {"data under a total of 0", 0, {{1, LAST, SET_DATA_BEYOND_TOTAL}}},
        {"a header-only slice before the total", 3000,
         {{1000, MORE, SET_GOES_ON}, {0, MORE, SET_GOES_ON}, {2000, LAST, SET_WHOLE}}},
        {"the total reached, then the header-only slice marked last", 3000,
         {{1000, MORE, SET_GOES_ON}, {2000, MORE, SET_GOES_ON}, {0, LAST, SET_WHOLE}}},
        // Exactly one header-only slice may follow the total: the next one
        // must be it.
        {"the total reached, then a header-only slice not marked last", 3000,
         {{1000, MORE, SET_GOES_ON}, {2000, MORE, SET_GOES_ON}, {0, MORE, SET_NO_LAST_SLICE}}},
        {"the total reached, then a header-only slice marked 2", 3000,
         {{3000, MORE, SET_GOES_ON}, {0, 2, SET_NO_LAST_SLICE}}},
        {"the total reached, then no slice", 3000,
         {{3000, MORE, SET_GOES_ON}, missing(SET_NO_LAST_SLICE)}},
        {"the total reached, then data", 3000,
         {{3000, MORE, SET_GOES_ON}, {1, LAST, SET_DATA_BEYOND_TOTAL}}},
        {"a missing slice before the total", 3000,
         {{1000, MORE, SET_GOES_ON}, missing(SET_SLICE_MISSING)}},
        {"marked last too early", 3000,
         {{1000, MORE, SET_GOES_ON}, {1999, LAST, SET_LAST_TOO_EARLY}}},
        {"a header-only slice marked last too early", 3000,
         {{1000, MORE, SET_GOES_ON}, {0, LAST, SET_LAST_TOO_EARLY}}},
        {"one byte more than the set lacks", 3000,
         {{1000, MORE, SET_GOES_ON}, {2001, LAST, SET_DATA_BEYOND_TOTAL}}},
        {"exactly what the set lacks, not marked last", 3000,
         {{1000, MORE, SET_GOES_ON}, {2000, 255, SET_GOES_ON}, missing(SET_NO_LAST_SLICE)}},
        // Only the low half of this length would be 1000: just what the set lacks.
        {"a slice of 4 GiB or more", 2000,
         {{1000, MORE, SET_GOES_ON}, {FOUR_GIB + 1000, LAST, SET_DATA_BEYOND_TOTAL}}},
        {"the largest total in one slice", 4294967295u, {{4294967295u, LAST, SET_WHOLE}}},
        {"another file's slice", 3000,
         {{1000, MORE, SET_GOES_ON}, changed(NAME, 1000, MORE, SET_FROM_ANOTHER_SET)}},
        {"another size's slice", 3000,
         {{1000, MORE, SET_GOES_ON}, changed(SIZE, 2000, LAST, SET_FROM_ANOTHER_SET)}},
        {"another creation time's slice", 3000,
         {{1000, MORE, SET_GOES_ON}, changed(CREATED, 2000, LAST, SET_FROM_ANOTHER_SET)}},
        {"another last-write time's slice", 3000,
         {{1000, MORE, SET_GOES_ON}, changed(WRITTEN, 2000, LAST, SET_FROM_ANOTHER_SET)}},
        {"another set's slice with more data than the set lacks", 3000,
         {{1000, MORE, SET_GOES_ON}, changed(NAME, 5000, LAST, SET_FROM_ANOTHER_SET)}},
        {"another set's slice after the total", 3000,
         {{3000, MORE, SET_GOES_ON}, changed(WRITTEN, 0, LAST, SET_FROM_ANOTHER_SET)}},
        // A slicer reading the file may see these change between slices.
        {"a later last-access time and attributes", 3000,
         {{1000, MORE, SET_GOES_ON}, changed(ACCESSED, 1000, MORE, SET_GOES_ON),
          changed(ATTRIBUTES, 1000, LAST, SET_WHOLE)}},
        // Slice names end at 99: both sides of the limit.
        run_of("99 slices, the last marked", 99, 1, 99, LAST, SET_WHOLE),
        run_of("100 slices, the last marked", 100, 1, 100, LAST, SET_WHOLE),
        run_of("100 slices short of the total", 100, 1, 101, MORE, SET_TOO_MANY_SLICES),
        // Slice 99 reaches the total, but the slice marked last would be 100.
        run_of("100 slices reaching the total unmarked", 100, 1, 100, MORE,
               SET_TOO_MANY_SLICES),
        run_of("99 slices reaching the total unmarked", 99, 1, 99, MORE, SET_GOES_ON),
    };
    // Relies on the case of 99 unmarked slices being the final entry of the list above. Those
    // slices have indexes 0 to 98, so the tail added here is the hundredth slice, still within the
    // limit.
    cases.back().steps.push_back({0, LAST, SET_WHOLE});  // the tail is slice 99

    // Sealed sets: every slice sealed by the set, in its own place.
    std::vector<rules_case> sealed = {
        {"a sealed set", 3000,
         {{1000, MORE, SET_GOES_ON}, {1000, MORE, SET_GOES_ON}, {1000, LAST, SET_WHOLE}}},
        {"a sealed set with its header-only tail", 3000,
         {{3000, MORE, SET_GOES_ON}, {0, LAST, SET_WHOLE}}},
        {"a slice of another cut of the same file", 3000,
         {{1000, MORE, SET_GOES_ON}, changed(OTHER_CUT, 2000, LAST, SET_FROM_ANOTHER_SET)}},
        {"an unsealed slice in a sealed set", 3000,
         {{1000, MORE, SET_GOES_ON}, changed(NO_SEAL, 2000, LAST, SET_FROM_ANOTHER_SET)}},
        {"a broken seal", 3000,
         {{1000, MORE, SET_GOES_ON}, changed(BROKEN_SEAL, 2000, LAST, SET_SEAL_BROKEN)}},
        {"a broken seal on the first slice", 3000,
         {changed(BROKEN_SEAL, 3000, LAST, SET_SEAL_BROKEN)}},
        {"a slice of the set in another's place", 3000,
         {{1000, MORE, SET_GOES_ON}, changed(WRONG_INDEX, 2000, LAST, SET_OUT_OF_PLACE)}},
        {"a slice whose data starts elsewhere", 3000,
         {{1000, MORE, SET_GOES_ON}, changed(WRONG_OFFSET, 2000, LAST, SET_OUT_OF_PLACE)}},
        {"the header-only tail in another's place", 3000,
         {{3000, MORE, SET_GOES_ON}, changed(WRONG_INDEX, 0, LAST, SET_OUT_OF_PLACE)}},
        run_of("100 sealed slices", 100, 1, 100, LAST, SET_WHOLE),
    };
    for (rules_case &c : sealed) {
        // Set here for the whole list, so that the loop below seals each header with THE_SET and
        // its own place. The two cases added after this loop keep false.
        c.sealed = true;
        cases.push_back(c);
    }
    // The seal on the second slice has the right index and offset, so the verdict can only come
    // from the first header having no seal.
    cases.push_back({"a sealed slice in an unsealed set", 3000,
                     {{1000, MORE, SET_GOES_ON}, changed(A_SEAL, 2000, LAST,
                                                         SET_FROM_ANOTHER_SET)}});
    cases.push_back({"a broken seal in an unsealed set", 3000,
                     {{1000, MORE, SET_GOES_ON}, changed(BROKEN_SEAL, 2000, LAST,
                                                         SET_SEAL_BROKEN)}});

    for (const rules_case &c : cases) {
        SCOPED_TRACE(c.label);
        // Made without the step's change even for step 0. In the case of a broken seal on the
        // first slice, start_set is given an intact seal and only the judged header has the broken
        // one.
        slice_header first = header_for(c.total, c.steps[0].last, SAME, c.sealed);
        set_progress progress;
        start_set(&progress, &first);
        // The test's own tally, kept apart from the progress it is compared with. It also gives
        // the place to seal: the third slice of "a sealed set" gets index 2 and offset 2000, the
        // slices and bytes that come before it.
        uint32_t slices = 0;
        uint32_t bytes = 0;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const step &s = c.steps[i];
            slice_header header = header_for(c.total, s.last, s.changed, c.sealed, slices, bytes);
            set_verdict verdict =
                judge_slice(&progress, s.missing ? nullptr : &header, s.data);
            EXPECT_EQ(verdict_name(verdict), verdict_name(s.expected)) << "slice " << i;
            // Goes by the expected verdict, not the one returned, so a wrong verdict cannot bend
            // the tally to fit it. The checks below also show that a slice turned away leaves the
            // progress unchanged.
            if (counts_in(s.expected)) {
                slices++;
                bytes += (uint32_t)s.data;
            }
            EXPECT_EQ(progress.slices, slices) << "slice " << i;
            EXPECT_EQ(progress.bytes, bytes) << "slice " << i;
        }
    }
}

TEST(SetRules, SetIsJudgedAgainstTheFirstHeaderGivenNotTheFirstSliceRead)
{
    slice_header first = header_for(3000, MORE, SAME);
    slice_header later = header_for(3000, LAST, NAME);
    set_progress progress;
    start_set(&progress, &first);
    // The slice holds the whole total and is marked last, so by amount alone it would complete the
    // set. It fails because its name differs from that of the header given to start_set, although
    // no slice has been counted yet.
    EXPECT_EQ(judge_slice(&progress, &later, 3000), SET_FROM_ANOTHER_SET);
    EXPECT_EQ(progress.slices, 0u);
}

// Two cuts' identities may share all but one byte, at any of its places:
// the slice of the other cut is from another set all the same.
TEST(SetRules, IdentitiesDifferingInAnyOneByteAreTwoSets)
{
    for (size_t place = 0; place < SET_IDENTITY_SIZE; place++) {
        SCOPED_TRACE("byte " + std::to_string(place));
        slice_header first = header_for(3000, MORE, SAME, true);
        set_progress progress;
        start_set(&progress, &first);
        ASSERT_EQ(verdict_name(judge_slice(&progress, &first, 1000)), verdict_name(SET_GOES_ON));

        identity other = THE_SET;
        // One bit of one byte changes, and the loop moves it through the identity, so a comparison
        // that stopped early or left out a byte would fail at that place.
        other.bytes[place] ^= 0x01;
        slice_header later = header_for(3000, LAST, SAME, true, 1, 1000);
        // Seals the header again with the right index and offset, so that only the identity can
        // decide the verdict.
        seal_as(&later, other, 1, 1000);
        EXPECT_EQ(verdict_name(judge_slice(&progress, &later, 2000)),
                  verdict_name(SET_FROM_ANOTHER_SET));
        EXPECT_EQ(progress.slices, 1u);
        char text[SET_DIFFERENCE_TEXT_SIZE];
        EXPECT_TRUE(describe_set_difference(&first, &later, text, sizeof text));
        EXPECT_STREQ(text, "its seal differs");
    }
}

TEST(SetRules, DataFitsTheSealOnlyWithItsChecksum)
{
    slice_header header = header_for(3000, LAST, SAME, true);
    EXPECT_TRUE(data_fits_seal(&header, 0x12345678));
    EXPECT_FALSE(data_fits_seal(&header, 0x12345679));
    EXPECT_FALSE(data_fits_seal(&header, 0));
    // Without a seal there is nothing to check against.
    for (seal_state state : {SEAL_NONE, SEAL_BROKEN}) {
        // The checksum 0x12345678 is still in the header, so the 0 below would be refused if the
        // state were not looked at first. A broken seal is turned away by judge_slice, not here.
        header.seal = state;
        EXPECT_TRUE(data_fits_seal(&header, 0));
    }
}

// A code page where every byte from 0x80 starts a character of two bytes.
size_t two_byte_characters(const char *at)
{
    if (at[0] == '\0')
        return 0;
    // A high byte just before the terminator counts as a single one, so stepping through a string
    // by these lengths never passes its end. The 0 returned above marks that end.
    return (unsigned char)at[0] >= 0x80 && at[1] != '\0' ? 2 : 1;
}

TEST(SetRules, NameFitsUpToTheFileSystemsLimitInCharacters)
{
    struct row {
        std::string name;
        bool fits;
    } rows[] = {
        {std::string(1, 'n'), true},
        {std::string(254, 'n'), true},
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
        {std::string(271, 'n'), false},
    };
    for (const row &r : rows) {
        EXPECT_EQ(name_fits_file_system(r.name.c_str()), r.fits) << r.name.size() << " bytes";
        // The letter n lies below 0x80, so both ways of counting must agree on these names.
        EXPECT_EQ(name_fits_file_system(r.name.c_str(), two_byte_characters), r.fits)
            << r.name.size() << " single-byte characters";
    }
    // 135 double-byte characters and one more: 271 bytes, 136 characters.
    std::string wide;
    // The second byte, 0x5C, is a backslash when it stands alone, so the name has to be stepped
    // through by whole characters. Counted byte by byte, as happens when no counting function is
    // given, the 271 bytes are over the limit of 255.
    for (int i = 0; i < 135; i++)
        wide += "\x95\x5C";
    wide += "n";
    EXPECT_TRUE(name_fits_file_system(wide.c_str(), two_byte_characters));
    EXPECT_FALSE(name_fits_file_system(wide.c_str()));
    // At the limit and one past it, counted in characters.
    std::string at_limit;
    // 100 double-byte characters and 155 single ones make 255 characters in 355 bytes, which fits;
    // one more double-byte character makes 256 and does not.
    for (int i = 0; i < 100; i++)
        at_limit += "\x95\x5C";
    at_limit += std::string(155, 'n');
    EXPECT_TRUE(name_fits_file_system(at_limit.c_str(), two_byte_characters));
    EXPECT_FALSE(name_fits_file_system((at_limit + "\x95\x5C").c_str(), two_byte_characters));
}

}  // namespace
