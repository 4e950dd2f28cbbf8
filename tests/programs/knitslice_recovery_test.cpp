// knitslice_recovery_test.cpp -- knitslice -r: the recovery files it writes
// beside a set in a folder, read back from the disk and checked against an
// encoding made here from the slices as they lie there; lost slices rebuilt
// from them; the files made in the set's one transaction, so that a failure
// at any call leaves the folder as it was; -f replacing an old set's; the
// option's values and refusals.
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

namespace {

namespace fs = std::filesystem;

// BIG.D00 .. and BIG.DRA .. of a set of `slices` and `recovery` files.
std::vector<std::string> set_names(uint32_t slices, uint32_t recovery)
{
    std::vector<std::string> names;
    for (uint32_t index = 0; index < slices; index++) {
        char name[16];
        snprintf(name, sizeof name, "BIG.D%02u", index);
        names.push_back(name);
    }
    for (uint32_t index = 0; index < recovery; index++)
        names.push_back(std::string("BIG.D") + (char)('R' + index / 26) + (char)('A' + index % 26));
    std::sort(names.begin(), names.end());
    return names;
}

std::string slice_name(uint32_t index)
{
    return set_names(index + 1, 0)[index];
}

std::string recovery_name(uint32_t index)
{
    return std::string("BIG.D") + (char)('R' + index / 26) + (char)('A' + index % 26);
}

struct decoded_file {
    recovery_header_state state;
    std::unique_ptr<recovery_header> header;
    size_t header_length;
    std::string data;  // what follows the header
};

decoded_file decode_file(const std::string &bytes)
{
    decoded_file file;
    file.header.reset(new recovery_header());
    file.header_length = 0;
    file.state = decode_recovery_header((const unsigned char *)bytes.data(), bytes.size(),
                                        file.header.get(), &file.header_length);
    if (file.state == RECOVERY_HEADER_GOOD)
        file.data = bytes.substr(file.header_length);
    return file;
}

// The slices' data as they lie in `folder`, each padded with zeros to the
// longest's.
std::vector<std::string> padded_data(const std::string &folder, uint32_t slices)
{
    std::vector<std::string> data;
    size_t longest = 0;
    for (uint32_t index = 0; index < slices; index++) {
        data.push_back(read_file(folder + "/" + slice_name(index)).substr(SLICE_HEADER_SIZE));
        longest = std::max(longest, data.back().size());
    }
    for (std::string &bytes : data)
        bytes.resize(longest, '\0');
    return data;
}

// Every output of a coding matrix over `sources`, with the portable kernel.
std::vector<std::string> code(const std::vector<uint8_t> &matrix, uint32_t rows,
                              const std::vector<std::string> &sources)
{
    uint32_t columns = (uint32_t)sources.size();
    std::vector<unsigned char> tables(coding_tables_size(rows, columns));
    prepare_coding_tables(matrix.data(), rows, columns, tables.data());
    size_t length = sources.empty() ? 0 : sources[0].size();
    std::vector<std::string> outputs(rows, std::string(length, '\0'));
    std::vector<const unsigned char *> in;
    std::vector<unsigned char *> out;
    for (const std::string &source : sources)
        in.push_back((const unsigned char *)source.data());
    for (std::string &output : outputs)
        out.push_back((unsigned char *)&output[0]);
    apply_coding(KERNEL_PORTABLE, tables.data(), rows, columns, in.data(), out.data(), length);
    return outputs;
}

// Every check a recovery file written for the set in `folder` must pass:
// its header good and true to the slices on the disk, its stripes' checks
// those of its data, and its data the encoding of theirs.
void expect_recovery_files(const std::string &folder, uint32_t slices, uint32_t recovery)
{
    std::vector<std::string> data = padded_data(folder, slices);
    std::vector<uint8_t> matrix(recovery * slices);
    make_recovery_matrix(slices, recovery, matrix.data());
    std::vector<std::string> expected = code(matrix, recovery, data);
    std::string first_slice = read_file(folder + "/" + slice_name(0));
    slice_seal seal;
    ASSERT_EQ(read_seal((const unsigned char *)first_slice.data(), &seal), SEAL_INTACT);
    for (uint32_t index = 0; index < recovery; index++) {
        SCOPED_TRACE(recovery_name(index));
        decoded_file file = decode_file(read_file(folder + "/" + recovery_name(index)));
        ASSERT_EQ(file.state, RECOVERY_HEADER_GOOD);
        const recovery_header &header = *file.header;
        EXPECT_EQ(header.data_count, slices);
        EXPECT_EQ(header.recovery_count, recovery);
        EXPECT_EQ(header.recovery_index, index);
        EXPECT_EQ(memcmp(header.set_identity, seal.set_identity, SET_IDENTITY_SIZE), 0);
        EXPECT_EQ(header.recovery_length, data[0].size());
        for (uint32_t slice = 0; slice < slices; slice++) {
            std::string bytes = read_file(folder + "/" + slice_name(slice));
            EXPECT_EQ(memcmp(header.slices[slice].header, bytes.data(), SLICE_HEADER_SIZE), 0)
                << "slice " << slice;
            EXPECT_EQ(header.slices[slice].data_length, bytes.size() - SLICE_HEADER_SIZE);
            EXPECT_EQ(header.slices[slice].data_checksum,
                      checksum_data(0, (const unsigned char *)bytes.data() + SLICE_HEADER_SIZE,
                                    bytes.size() - SLICE_HEADER_SIZE));
        }
        EXPECT_TRUE(file.data == expected[index]) << "the recovery data differs";
        uint32_t stripes = stripe_count(header.recovery_length, header.stripe_size);
        for (uint32_t stripe = 0; stripe < stripes; stripe++) {
            size_t start = (size_t)stripe * header.stripe_size;
            size_t length = std::min<size_t>(header.stripe_size, file.data.size() - start);
            EXPECT_EQ(header.stripe_checksums[stripe],
                      checksum_data(0, (const unsigned char *)file.data.data() + start, length))
                << "stripe " << stripe;
        }
    }
}

class KnitsliceRecovery : public ScratchDrives {};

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

// ---------------------------------------------------------------- one transaction

// An old set with three recovery files, cut anew with -f -r 2 and each
// call failed in turn: the run either makes the whole new set, its third
// old recovery file gone, or leaves the folder exactly as it was -- at once,
// or, when a step of its commit or its undo failed too, once the next run
// has finished from the journal. Never a temporary file or the journal left,
// but an old file the made set could not remove, which it names.
TEST_F(KnitsliceRecovery, AFailureAtAnyCallLeavesTheFolderAsItWas)
{
    const std::string file = root + "/BIG.DAT";
    std::string size = std::to_string(1000 + SLICE_HEADER_SIZE);
    write_file(file, pattern_bytes(2500, 11));
    std::string output;
    ASSERT_EQ(knitslice({"-s", size, "-r", "3", file, out}, &output), 0) << output;
    write_file(out + "/OTHER.TXT", "kept");
    const std::map<std::string, std::string> before = folder_contents(out);
    std::string original = pattern_bytes(2700, 12);
    write_file(file, original);
    std::vector<std::string> after = set_names(3, 2);
    after.push_back("OTHER.TXT");
    std::sort(after.begin(), after.end());

    for (const injection_mode &mode : INJECTION_MODES) {
        int failures = 0, made = 0;
        fail_each_call_in_turn(mode, [&](const fault_plan &plan) {
            std::error_code ignored;
            fs::remove_all(out, ignored);
            fs::create_directories(out);
            for (const auto &entry : before)
                write_file(out + "/" + entry.first, entry.second);
            install_faulty_platform(plan);
            std::string run_output;
            int status = knitslice({"-f", "-s", size, "-r", "2", file, out}, &run_output);
            fault_record record = remove_faulty_platform();
            if (!record.injected)
                return record;
            SCOPED_TRACE(std::string(mode.name) + ": call " + std::to_string(plan.failing_call) +
                         " (" + record.injected_call + ")");
            for (const std::string &breach : unflushed_outputs(record, status == 0))
                ADD_FAILURE() << breach;
            std::string finish_output;
            if (fs::exists(out + "/" + CUT_JOURNAL_NAME)) {
                EXPECT_EQ(knitslice({"--recover", out}, &finish_output), 0) << finish_output;
            }
            // An old file the made set's commit could not remove is named,
            // and left under its temporary name.
            std::vector<std::string> left;
            for (const std::string &name : names_in(out)) {
                if (!(status == 0 && name.size() == TEMP_NAME_LENGTH && name[0] == '~' &&
                      contains(run_output, "Error removing " + out + "/" + name + ", ")))
                    left.push_back(name);
            }
            if (status == 0 || left == after) {
                made++;
                EXPECT_EQ(left, after) << run_output;
                expect_recovery_files(out, 3, 2);
            } else {
                failures++;
                EXPECT_EQ(status, 2) << run_output;
                EXPECT_TRUE(folder_contents(out) == before)
                    << run_output << finish_output << ::testing::PrintToString(names_in(out));
            }
            return record;
        });
        EXPECT_GT(failures, 0) << mode.name;
    }
}

// The new set's recovery files are renamed in the commit that renames its
// slices: all written, flushed and named in the journal's record before the
// first rename; renamed after the slices, each into its own name.
TEST_F(KnitsliceRecovery, RecoveryFilesAreWrittenBeforeTheCommitAndRenamedInIt)
{
    const std::string file = root + "/BIG.DAT";
    write_file(file, pattern_bytes(2500, 5));
    std::vector<std::vector<std::string>> listings;
    std::string journal_text;
    fault_plan plan;
    plan.before_call = [&](platform_call call) {
        if (call != CALL_MoveFileExA)
            return;
        if (listings.empty())
            journal_text = read_file(out + "/" + CUT_JOURNAL_NAME);
        listings.push_back(names_in(out));
    };
    install_faulty_platform(plan);
    std::string output;
    int status = knitslice({"-s", std::to_string(1000 + SLICE_HEADER_SIZE), "-r", "2", file, out},
                           &output);
    fault_record record = remove_faulty_platform();
    ASSERT_EQ(status, 0) << output;
    EXPECT_TRUE(unflushed_outputs(record, true).empty());
    listings.push_back(names_in(out));
    ASSERT_EQ(listings.size(), 6u);
    EXPECT_TRUE(contains(journal_text, "\ncommit 3\nold\nrecovery 2 RA RB"))
        << journal_text;
    // Before the first rename: three slices and two recovery files under
    // temporary names, and the journal.
    std::vector<std::string> first = listings[0];
    std::vector<std::string> temps;
    for (const std::string &name : first) {
        if (name != CUT_JOURNAL_NAME && name.size() == TEMP_NAME_LENGTH)
            temps.push_back(name.substr(TEMP_KIND_OFFSET));
    }
    std::sort(temps.begin(), temps.end());
    EXPECT_EQ(first.size(), 6u) << ::testing::PrintToString(first);
    EXPECT_TRUE(std::find(first.begin(), first.end(), CUT_JOURNAL_NAME) != first.end());
    EXPECT_EQ(temps, (std::vector<std::string>{"R00.TMP", "R01.TMP", "T00.TMP", "T01.TMP",
                                               "T02.TMP"}));
    const std::string renamed[] = {slice_name(0), slice_name(1), slice_name(2), recovery_name(0),
                                   recovery_name(1)};
    for (size_t i = 0; i < 5; i++) {
        std::vector<std::string> appeared;
        std::set_difference(listings[i + 1].begin(), listings[i + 1].end(), listings[i].begin(),
                            listings[i].end(), std::back_inserter(appeared));
        EXPECT_EQ(appeared, std::vector<std::string>{renamed[i]}) << i;
    }
    EXPECT_EQ(listings.back(), set_names(3, 2));
}

// -f over a set with recovery files: a new count replaces them all, none
// leaves none, and a file at a recovery name that is no recovery file is
// left alone.
TEST_F(KnitsliceRecovery, ForceReplacesAnOldSetsRecoveryFiles)
{
    const std::string file = root + "/BIG.DAT";
    std::string size = std::to_string(1000 + SLICE_HEADER_SIZE);
    write_file(file, pattern_bytes(2500, 1));
    std::string output;
    ASSERT_EQ(knitslice({"-s", size, "-r", "4", file, out}, &output), 0) << output;
    write_file(out + "/BIG.DRF", "not a recovery file");
    std::string old_first = read_file(out + "/BIG.DRA");

    // Without -f the recovery names are as taken as the slices'.
    write_file(file, pattern_bytes(2500, 2));
    EXPECT_EQ(knitslice({"-s", size, "-r", "1", file, out}, &output), 2);
    EXPECT_TRUE(contains(output, "already exists; knitslice -f replaces it.")) << output;

    ASSERT_EQ(knitslice({"-f", "-s", size, "-r", "2", file, out}, &output), 0) << output;
    std::vector<std::string> expected = set_names(3, 2);
    expected.push_back("BIG.DRF");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(out), expected);
    EXPECT_FALSE(read_file(out + "/BIG.DRA") == old_first);
    expect_recovery_files(out, 3, 2);

    ASSERT_EQ(knitslice({"-f", "-s", size, file, out}, &output), 0) << output;
    expected = set_names(3, 0);
    expected.push_back("BIG.DRF");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(out), expected);
    EXPECT_EQ(read_file(out + "/BIG.DRF"), "not a recovery file");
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

// Disk by disk, -r is refused before any disk is asked for.
TEST_F(KnitsliceRecovery, RecoveryOntoDisksIsRefused)
{
    map_removable_drive();
    const std::string file = root + "/BIG.DAT";
    write_file(file, pattern_bytes(3000, 4));
    std::string output;
    EXPECT_EQ(knitslice({"-s", "2k", "-r", "1", file, "A:"}, &output), KNITSLICE_FAILED)
        << output;
    EXPECT_TRUE(contains(output, "Recovery files are written into a folder only")) << output;
    EXPECT_FALSE(contains(output, "Insert")) << output;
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
