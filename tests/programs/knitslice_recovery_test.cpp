// knitslice_recovery_test.cpp -- knitslice -r: the recovery files it writes
// beside a set in a folder, read back from the disk and checked against an
// encoding made here from the slices as they lie there; lost slices rebuilt
// from them; the option's values and refusals; the journal's record of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "format/cut_journal.h"
#include "format/seal.h"
#include "format/slice_format.h"
#include "knitslice/knitslice.h"
#include "recovery/kernel.h"
#include "recovery/matrix.h"
#include "recovery/recovery_file.h"
#include "tests/support/basics.h"
#include "tests/support/companion_runs.h"
#include "tests/support/fault_modes.h"
#include "tests/programs/knitslice_recovery_checks.h"

namespace {

using namespace recovery_checks;

// ---------------------------------------------------------------- what is written

// Slices of 100,000 data bytes, the last one short, so the recovery data
// runs over stripes of 64 KiB and pads the last slice; with 1, 2 and 10
// recovery files.
TEST_F(KnitsliceRecovery, RecoveryFilesAreTheNamedFilesAndEncodeTheSlicesOnTheDisk)
{
    const std::string file = root + "/BIG.DAT";
    std::string original = pattern_bytes(4 * 100000 + 1234, 7);
    write_file(file, original);
    for (uint32_t recovery : {1u, 2u, 10u}) {
        SCOPED_TRACE("-r " + std::to_string(recovery));
        empty_out();
        std::string output;
        ASSERT_EQ(knitslice({"-s", std::to_string(100000 + SLICE_HEADER_SIZE), "-r",
                             std::to_string(recovery), file, out},
                            &output),
                  0)
            << output;
        EXPECT_EQ(names_in(out), set_names(5, recovery));
        EXPECT_TRUE(contains(output, file + " is cut into 5 slices and " +
                                         std::to_string(recovery) + " recovery file" +
                                         (recovery == 1 ? "" : "s") + ".\n"))
            << output;
        expect_recovery_files(out, 5, recovery);
        std::string joined;
        for (uint32_t slice = 0; slice < 5; slice++)
            joined += read_file(out + "/" + slice_name(slice)).substr(SLICE_HEADER_SIZE);
        EXPECT_TRUE(joined == original);
    }
}

// The share of the data slices, rounded up, and the counts at both ends.
TEST_F(KnitsliceRecovery, CountsAndSharesGiveTheirFiles)
{
    const std::string file = root + "/BIG.DAT";
    write_file(file, pattern_bytes(5 * 1000 - 10, 3));
    struct count_case {
        const char *value;
        uint32_t files;
    };
    const count_case cases[] = {{"1", 1}, {"100", 100}, {"1%", 1}, {"40%", 2}, {"41%", 3},
                                {"100%", 5}, {"60%", 3}};
    for (const count_case &c : cases) {
        SCOPED_TRACE(std::string("-r ") + c.value);
        empty_out();
        std::string output;
        ASSERT_EQ(knitslice({"-s", std::to_string(1000 + SLICE_HEADER_SIZE), "-r" + std::string(c.value),
                             file, out},
                            &output),
                  0)
            << output;
        EXPECT_EQ(names_in(out), set_names(5, c.files));
    }
    expect_recovery_files(out, 5, 3);
}

// An empty file: one slice with no data, recovery files with none either.
TEST_F(KnitsliceRecovery, AnEmptyFileGetsRecoveryFilesWithoutData)
{
    const std::string file = root + "/BIG.DAT";
    write_file(file, "");
    std::string output;
    ASSERT_EQ(knitslice({"-r", "2", file, out}, &output), 0) << output;
    EXPECT_EQ(names_in(out), set_names(1, 2));
    expect_recovery_files(out, 1, 2);
}

// ---------------------------------------------------------------- repair

// Random sets, and random choices of up to the count of lost slices and
// recovery files: what is left on the disk rebuilds every lost slice's data.
TEST_F(KnitsliceRecovery, AnyCountOfLostSlicesIsRebuiltFromTheFilesOnTheDisk)
{
    std::mt19937 draw(20261218);
    const std::string file = root + "/BIG.DAT";
    for (int round = 0; round < 24; round++) {
        uint32_t slices = 1 + draw() % 12;
        uint32_t recovery = 1 + draw() % 8;
        uint32_t data = 1 + draw() % 3000;
        size_t size = (size_t)data * (slices - 1) + 1 + draw() % data;
        SCOPED_TRACE("k " + std::to_string(slices) + ", m " + std::to_string(recovery) +
                     ", size " + std::to_string(size));
        std::string original = pattern_bytes(size, draw());
        write_file(file, original);
        empty_out();
        std::string output;
        ASSERT_EQ(knitslice({"-s", std::to_string(data + SLICE_HEADER_SIZE), "-r",
                             std::to_string(recovery), file, out},
                            &output),
                  0)
            << output;
        ASSERT_EQ(names_in(out), set_names(slices, recovery));
        // Up to m of the k + m lost.
        std::vector<uint32_t> order(slices + recovery);
        for (uint32_t i = 0; i < order.size(); i++)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), draw);
        uint32_t lost = 1 + draw() % recovery;
        bool data_good[MOST_DATA_SLICES], recovery_good[MOST_RECOVERY_FILES];
        std::fill(data_good, data_good + slices, true);
        std::fill(recovery_good, recovery_good + recovery, true);
        for (uint32_t i = 0; i < lost; i++)
            (order[i] < slices ? data_good[order[i]] : recovery_good[order[i] - slices]) = false;
        std::unique_ptr<repair_plan> plan(new repair_plan());
        uint32_t more = 0;
        repair_outcome outcome = plan_repair(slices, recovery, data_good, recovery_good,
                                             plan.get(), &more);
        bool any_data_lost = std::find(data_good, data_good + slices, false) != data_good + slices;
        ASSERT_EQ(outcome, any_data_lost ? REPAIR_PLANNED : REPAIR_NOTHING_LOST);
        if (!any_data_lost)
            continue;
        std::vector<std::string> padded = padded_data(out, slices);
        std::vector<std::string> sources;
        for (uint32_t s = 0; s < slices; s++) {
            uint32_t row = plan->source_rows[s];
            if (row < slices) {
                sources.push_back(padded[row]);
            } else {
                decoded_file recovery_file =
                    decode_file(read_file(out + "/" + recovery_name(row - slices)));
                ASSERT_EQ(recovery_file.state, RECOVERY_HEADER_GOOD);
                sources.push_back(recovery_file.data);
            }
        }
        std::vector<uint8_t> factors(plan->factors, plan->factors + plan->lost_count * slices);
        std::vector<std::string> rebuilt = code(factors, plan->lost_count, sources);
        for (uint32_t l = 0; l < plan->lost_count; l++) {
            uint32_t index = plan->lost[l];
            size_t start = (size_t)index * data;
            size_t length = std::min<size_t>(data, size - start);
            EXPECT_TRUE(rebuilt[l].substr(0, length) == original.substr(start, length))
                << "slice " << index;
            EXPECT_EQ(rebuilt[l].find_first_not_of('\0', length), std::string::npos)
                << "slice " << index << "'s padding";
        }
    }
}

// ---------------------------------------------------------------- refusals

TEST_F(KnitsliceRecovery, BadCountsAreUsageErrors)
{
    const std::string file = root + "/BIG.DAT";
    write_file(file, pattern_bytes(100, 1));
    const std::vector<std::vector<std::string>> cases = {
        {"-r", "0"},   {"-r", "101"}, {"-r", "0%"},  {"-r", "101%"}, {"-r", "x"},
        {"-r", ""},    {"-r", "%"},   {"-r", "-1"},  {"-r", "5k"},   {"-r", "2%%"},
        {"-r", "1 "},  {"-r99999999999"}, {"-r"},
    };
    for (const std::vector<std::string> &values : cases) {
        std::vector<std::string> args = values;
        if (args.size() == 1 && args[0] == "-r") {
            args = {file, out, "-r"};
        } else {
            args.push_back(file);
            args.push_back(out);
        }
        SCOPED_TRACE(::testing::PrintToString(args));
        std::string output;
        EXPECT_EQ(knitslice(args, &output), KNITSLICE_USAGE) << output;
        EXPECT_TRUE(contains(output, "-r")) << output;
        EXPECT_TRUE(contains(output, "Usage: knitslice")) << output;
        EXPECT_TRUE(names_in(out).empty());
    }
    std::string output;
    EXPECT_EQ(knitslice({"--recover", "-r", "2", out}, &output), KNITSLICE_USAGE) << output;
}

// A name of 250 bytes leaves no room for a seal: refused with -r, nothing
// written; one of 249 bytes is sealed and gets its recovery files.
TEST_F(KnitsliceRecovery, RecoveryNeedsASealedSet)
{
    for (size_t length : {250u, 249u}) {
        SCOPED_TRACE(length);
        empty_out();
        std::string name = std::string(length - 4, 'N') + ".DAT";
        write_file(root + "/" + name, pattern_bytes(3000, 4));
        std::string output;
        int status = knitslice({"-s", "2k", "-r", "1", root + "/" + name, out}, &output);
        if (length == 250) {
            EXPECT_EQ(status, KNITSLICE_FAILED) << output;
            EXPECT_TRUE(contains(output, "recovery needs a sealed set")) << output;
            EXPECT_TRUE(names_in(out).empty());
        } else {
            EXPECT_EQ(status, 0) << output;
            EXPECT_EQ(names_in(out).size(), 3u);
            EXPECT_TRUE(fs::exists(out + "/" + name.substr(0, length - 2) + "RA"));
        }
        fs::remove(root + "/" + name);
    }
}

// Disk by disk too, a name that leaves no room for a seal is refused with
// -r before any disk is asked for.
TEST_F(KnitsliceRecovery, RecoveryOntoDisksNeedsASealedSetBeforeAnyDisk)
{
    map_removable_drive();
    std::string name = std::string(246, 'N') + ".DAT";
    const std::string file = root + "/" + name;
    write_file(file, pattern_bytes(3000, 4));
    std::string output;
    EXPECT_EQ(knitslice({"-s", "2k", "-r", "1", file, "A:"}, &output), KNITSLICE_FAILED)
        << output;
    EXPECT_TRUE(contains(output, "recovery needs a sealed set")) << output;
    EXPECT_FALSE(contains(output, "Please insert")) << output;
    EXPECT_TRUE(names_in(drive).empty());
}

// ---------------------------------------------------------------- the journal

// The commit's record of recovery files reads back as written, and counts
// only whole.
TEST(CutJournalRecovery, RecoveryRecordReadsBackAndCountsOnlyWhole)
{
    cut_journal journal;
    memset(&journal, 0, sizeof journal);
    memcpy(journal.tag, "ABC", 3);
    strcpy(journal.slice_name, "BIG.D00");
    journal.committing = true;
    journal.new_slices = 3;
    journal.old[1] = true;
    journal.new_recovery = 2;
    journal.old_recovery[4] = true;
    for (uint32_t index = 0; index < 5; index++) {
        journal.recovery_endings[index][0] = 'R';
        journal.recovery_endings[index][1] = (char)('A' + index);
    }
    char text[CUT_JOURNAL_MOST_BYTES];
    size_t length = encode_cut_journal(journal, text);
    EXPECT_EQ(std::string(text, length), "KNITSLICE CUT 1\ntag ABC\nset BIG.D00\ncommit 3\n"
                                         "old 01\nrecovery 2 RA RB RC RD RE\nrecovery-old 04\n"
                                         "end\n");
    cut_journal read;
    ASSERT_TRUE(decode_cut_journal(text, length, &read));
    EXPECT_TRUE(read.committing);
    EXPECT_EQ(read.new_recovery, 2u);
    EXPECT_TRUE(read.old_recovery[4]);
    EXPECT_FALSE(read.old_recovery[0]);
    EXPECT_EQ(std::string(read.recovery_endings[4], 2), "RE");
    // Cut anywhere before its end, the commit is not recorded.
    for (size_t cut = length - 1; cut > 40; cut--) {
        ASSERT_TRUE(decode_cut_journal(text, cut, &read));
        EXPECT_FALSE(read.committing) << cut;
    }
    // The most a journal holds fits.
    strcpy(journal.slice_name, std::string(FILE_NAME_FIELD_SIZE, 'N').c_str());
    journal.new_slices = MOST_SLICES;
    journal.new_recovery = MOST_JOURNAL_RECOVERY_FILES;
    for (uint32_t index = 0; index < MOST_SLICES; index++) {
        journal.old[index] = journal.old_recovery[index] = true;
        journal.recovery_endings[index][0] = 'S';
        journal.recovery_endings[index][1] = 'Z';
    }
    length = encode_cut_journal(journal, text);
    ASSERT_LT(length, CUT_JOURNAL_MOST_BYTES);
    ASSERT_TRUE(decode_cut_journal(text, length, &read));
    EXPECT_TRUE(read.committing);
    EXPECT_TRUE(read.old_recovery[99]);
}

}  // namespace
