// knitslice_test.cpp -- knitslice run in-process: its sizes and names, every
// refusal before anything is written, and no partial set left after a
// failure, with each platform call failed in turn, once and for good.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "knitslice/knitslice.h"
#include "format/slice_format.h"
#include "tests/support/basics.h"
#include "tests/support/fault_modes.h"
#include "tests/support/usage_text.h"

namespace {

namespace fs = std::filesystem;

const std::string USAGE_LINES =
    "Usage: knitslice [-s SIZE] [-r COUNT] [-f] FILE [DESTINATION]\nknitslice --help tells more.\n";

std::string pattern_bytes(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 0x9E3779B9u;
    for (size_t i = 0; i < size; i++) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = (char)(state >> 24);
    }
    return bytes;
}

struct run_result {
    int status;
    std::string output;
};

run_result knitslice(std::vector<std::string> args)
{
    std::vector<char *> argv;
    std::string program = "knitslice";
    argv.push_back(&program[0]);
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    int status = run_knitslice((int)args.size() + 1, argv.data());
    return {status, ::testing::internal::GetCapturedStdout()};
}

std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The data of a set in a folder joined in index order, checking each header
// on the way; empty with a failure when the set is not well formed.
std::string join_set(const std::string &folder, const std::string &name, size_t *count)
{
    std::string joined;
    *count = 0;
    for (uint32_t index = 0; index < 100; index++) {
        std::string slice_name = name;
        next_slice_name(&slice_name[0], index);
        std::string bytes = read_file(folder + "/" + slice_name);
        if (bytes.size() < SLICE_HEADER_SIZE) {
            ADD_FAILURE() << slice_name << " is missing or short";
            return "";
        }
        slice_header header = decode_slice_header((const unsigned char *)bytes.data());
        EXPECT_STREQ(header.file_name, name.c_str());
        joined += bytes.substr(SLICE_HEADER_SIZE);
        (*count)++;
        EXPECT_EQ(header.total_size >= joined.size(), true);
        if (header.last_slice == 1) {
            EXPECT_EQ(joined.size(), header.total_size);
            return joined;
        }
    }
    ADD_FAILURE() << "no slice marked last";
    return "";
}

// Scratch folders: the file to cut goes in `root`, the set into `out`.
class Knitslice : public ScratchDrives {
};

TEST(ParseSliceSize, BytesOrSuffixesOf1024InEitherCaseUpToTheLargest)
{
    struct row {
        const char *text;
        slice_size_text parsed;
        uint64_t size;
    } rows[] = {
        {"310", SIZE_VALID, 310},
        {"1457664", SIZE_VALID, 1457664},
        {"1k", SIZE_VALID, 1024},
        {"1K", SIZE_VALID, 1024},
        {"3m", SIZE_VALID, 3145728},
        {"3M", SIZE_VALID, 3145728},
        {"2g", SIZE_VALID, 2147483648ull},
        {"3G", SIZE_VALID, 3221225472ull},
        {"0", SIZE_VALID, 0},
        {"4294967295", SIZE_VALID, 4294967295ull},
        {"004294967295", SIZE_VALID, 4294967295ull},
        {"4194303k", SIZE_VALID, 4294966272ull},
        {"4294967296", SIZE_TOO_LARGE, 0},
        {"4194304k", SIZE_TOO_LARGE, 0},
        {"4096m", SIZE_TOO_LARGE, 0},
        {"4g", SIZE_TOO_LARGE, 0},
        {"8589934592g", SIZE_TOO_LARGE, 0},
        {"18446744073709552616", SIZE_TOO_LARGE, 0},  // 1000 past 2^64
        {"99999999999999999999999999k", SIZE_TOO_LARGE, 0},
        {"99999999999999999999x", SIZE_NOT_A_SIZE, 0},
        {"", SIZE_NOT_A_SIZE, 0},
        {"k", SIZE_NOT_A_SIZE, 0},
        {"1.5m", SIZE_NOT_A_SIZE, 0},
        {"-1", SIZE_NOT_A_SIZE, 0},
        {"+5", SIZE_NOT_A_SIZE, 0},
        {" 5", SIZE_NOT_A_SIZE, 0},
        {"5 ", SIZE_NOT_A_SIZE, 0},
        {"5kb", SIZE_NOT_A_SIZE, 0},
        {"5t", SIZE_NOT_A_SIZE, 0},
    };
    for (const row &r : rows) {
        uint64_t size = 12345;
        EXPECT_EQ(parse_slice_size(r.text, &size), r.parsed) << "'" << r.text << "'";
        EXPECT_EQ(size, r.parsed == SIZE_VALID ? r.size : 12345u) << r.text;
    }
}

TEST(SlicesNeeded, CountsHeaderAndDataAndNamesTheSmallestSizeThatFits)
{
    EXPECT_EQ(slices_needed(0, 310), 1u);
    EXPECT_EQ(slices_needed(1, 310), 1u);
    EXPECT_EQ(slices_needed(2, 310), 2u);
    EXPECT_EQ(slices_needed(1000, 1309), 1u);
    EXPECT_EQ(slices_needed(1001, 1309), 2u);
    EXPECT_EQ(slices_needed(4294967295u, 1ull << 40), 1u);
    for (uint32_t total : {1u, 99u, 100u, 101u, 1000000u, 4294967295u}) {
        uint64_t fits = smallest_fitting_size(total);
        EXPECT_LE(slices_needed(total, fits), 100u) << total;
        if (fits > 310) {
            EXPECT_GT(slices_needed(total, fits - 1), 100u) << total;
        }
    }
}

TEST(HeaderNameProblem, LengthAndTheFileNameRule)
{
    EXPECT_EQ(header_name_problem("BI"), nullptr);
    EXPECT_EQ(header_name_problem(std::string(271, 'n').c_str()), nullptr);
    EXPECT_NE(header_name_problem(std::string(272, 'n').c_str()), nullptr);
    EXPECT_NE(header_name_problem("B"), nullptr);
    EXPECT_NE(header_name_problem("CON.TXT"), nullptr);
    EXPECT_NE(header_name_problem("A:B.DAT"), nullptr);
}

TEST_F(Knitslice, CutsIntoTheFolderWithHeadersTheRestoreExpects)
{
    std::string original = pattern_bytes(5000);
    write_file(root + "/BIG.DAT", original);
    struct timespec times[2] = {{1234567890, 987654300}, {1111111111, 222222200}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root + "/BIG.DAT").c_str(), times, 0), 0);
    chmod((root + "/BIG.DAT").c_str(), 0444);
    struct stat before;
    ASSERT_EQ(stat((root + "/BIG.DAT").c_str(), &before), 0);

    run_result run = knitslice({"-s", "2309", root + "/BIG.DAT", out});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, out + "/BIG.D00  2000 data bytes\n" + out + "/BIG.D01  2000 data bytes\n" +
                              out + "/BIG.D02  1000 data bytes, last\n" + root +
                              "/BIG.DAT is cut into 3 slices.\n");
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"BIG.D00", "BIG.D01", "BIG.D02"}));
    size_t count = 0;
    EXPECT_TRUE(join_set(out, "BIG.DAT", &count) == original);

    std::string first = read_file(out + "/BIG.D00");
    slice_header header = decode_slice_header((const unsigned char *)first.data());
    EXPECT_EQ(header.last_slice, 0);
    EXPECT_EQ(header.attributes, 0x21u);  // archive and read-only
    uint64_t write_time = ((uint64_t)header.last_write_time.dwHighDateTime << 32) |
                          header.last_write_time.dwLowDateTime;
    EXPECT_EQ(write_time, (uint64_t)before.st_mtim.tv_sec * 10000000u + before.st_mtim.tv_nsec / 100 +
                              116444736000000000ull);
    uint64_t access_time = ((uint64_t)header.last_access_time.dwHighDateTime << 32) |
                           header.last_access_time.dwLowDateTime;
    EXPECT_EQ(access_time, (uint64_t)before.st_atim.tv_sec * 10000000u + before.st_atim.tv_nsec / 100 +
                               116444736000000000ull);
    // Each slice sealed by one set, for its own place and data.
    slice_seal seals[3];
    uint32_t offset = 0;
    for (size_t i = 0; i < 3; i++) {
        std::string slice = read_file(out + "/BIG.D0" + std::to_string(i));
        const unsigned char *bytes = (const unsigned char *)slice.data();
        ASSERT_EQ(read_seal(bytes, &seals[i]), SEAL_INTACT) << "slice " << i;
        EXPECT_EQ(seals[i].slice_index, i);
        EXPECT_EQ(seals[i].data_offset, offset);
        EXPECT_EQ(seals[i].data_checksum,
                  checksum_data(0, bytes + SLICE_HEADER_SIZE, slice.size() - SLICE_HEADER_SIZE));
        EXPECT_TRUE(same_set_identity(seals[i], seals[0]));
        offset += (uint32_t)(slice.size() - SLICE_HEADER_SIZE);
    }
}

TEST_F(Knitslice, EmptyFileGivesOneHeaderOnlySliceMarkedLastInTheCurrentFolder)
{
    write_file(out + "/EMPTY.TXT", "");
    std::string here = fs::current_path().string();
    fs::current_path(out);
    run_result run = knitslice({"EMPTY.TXT"});
    fs::current_path(here);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "EMPTY.T00  0 data bytes, last\nEMPTY.TXT is cut into 1 slice.\n");
    std::string slice = read_file(out + "/EMPTY.T00");
    ASSERT_EQ(slice.size(), SLICE_HEADER_SIZE);
    slice_header header = decode_slice_header((const unsigned char *)slice.data());
    EXPECT_EQ(header.last_slice, 1);
    EXPECT_EQ(header.total_size, 0u);
    EXPECT_EQ(header.attributes, 0x20u);
}

TEST_F(Knitslice, HelpAndVersionEndWithZero)
{
    run_result help = knitslice({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("Usage: knitslice [-s SIZE] [-r COUNT] [-f] FILE [DESTINATION]\n", 0), 0u);
    run_result version = knitslice({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, version_text("KNITSLICE"));
}

// Every refusal comes before anything is written: the destination holds
// afterwards exactly what it held before, and the file is untouched.
TEST_F(Knitslice, RefusalsWriteNothing)
{
    std::string original = pattern_bytes(30000);
    write_file(root + "/BIG.DAT", original);
    write_file(root + "/B", "x");
    write_file(root + "/CON.TXT", "x");
    write_file(root + "/NAME. ", "x");
    write_file(root + "/TAB\tNAME", "x");
    fs::create_directories(root + "/FOLDER.DAT");
    std::string big = root + "/BIG.DAT";
    struct row {
        std::string label;
        std::vector<std::string> args;
        std::function<void()> prepare;
        int status;
        std::string expected;  // ROOT and OUT stand for the folders
    } rows[] = {
        {"no file", {}, nullptr, 1, "Name the file to cut.\n" + USAGE_LINES},
        {"empty file name", {""}, nullptr, 1, "Name the file to cut.\n" + USAGE_LINES},
        {"unknown option", {"-x", big}, nullptr, 1,
         "-x is not an option of knitslice.\n" + USAGE_LINES},
        {"size missing", {big, "-s"}, nullptr, 1, "-s needs a slice size.\n" + USAGE_LINES},
        {"size not a number", {"-s", "12q", big}, nullptr, 1,
         "12q is not a slice size: give bytes, or a number followed by k, m or g.\n" + USAGE_LINES},
        {"size past 2^63", {"-s", "99999999999g", big}, nullptr, 1,
         "-s 99999999999g: a slice holds at most 4294967295 bytes.\n" + USAGE_LINES},
        {"size that wraps past 2^64", {"-s", "18446744073709552616", big, "OUT"}, nullptr, 1,
         "-s 18446744073709552616: a slice holds at most 4294967295 bytes.\n" + USAGE_LINES},
        {"size of 4 GiB", {"-s", "4g", big, "OUT"}, nullptr, 1,
         "-s 4g: a slice holds at most 4294967295 bytes.\n" + USAGE_LINES},
        {"size one past the largest", {"-s", "4294967296", big, "OUT"}, nullptr, 1,
         "-s 4294967296: a slice holds at most 4294967295 bytes.\n" + USAGE_LINES},
        {"size without room for data", {"-s309", big}, nullptr, 1,
         "A slice of 309 bytes has no room for data: the size must be at least 310 (a 309-byte "
         "header and one byte).\n" +
             USAGE_LINES},
        {"three names", {big, "OUT", "more"}, nullptr, 1, "Too many arguments: more.\n" + USAGE_LINES},
        {"missing file", {"ROOT/NONE.DAT", "OUT"}, nullptr, 2, "Error opening ROOT/NONE.DAT = 2\n"},
        {"a folder", {"ROOT/FOLDER.DAT", "OUT"}, nullptr, 2,
         "ROOT/FOLDER.DAT is a folder; knitslice cuts a file.\n"},
        {"one-character name", {"ROOT/B", "OUT"}, nullptr, 2,
         "The name B cannot be carried by a slice set: a slice name needs at least two "
         "characters.\n"},
        {"device name", {"ROOT/CON.TXT", "OUT"}, nullptr, 2,
         "The name CON.TXT cannot be carried by a slice set: knitpack would refuse it as a file "
         "name.\n"},
        {"name ending in a space", {"ROOT/NAME. ", "OUT"}, nullptr, 2,
         "The name NAME.  cannot be carried by a slice set: knitpack would refuse it as a file "
         "name.\n"},
        {"control byte, shown escaped", {"ROOT/TAB\tNAME", "OUT"}, nullptr, 2,
         "The name TAB\\x09NAME cannot be carried by a slice set: knitpack would refuse it as a "
         "file name.\n"},
        {"too many slices by one", {"-s", "608", big, "OUT"}, nullptr, 2,
         "ROOT/BIG.DAT needs 101 slices of 608 bytes; a set holds at most 100. The smallest size "
         "that fits is 609 (-s 609).\n"},
        {"missing destination", {big, "ROOT/nowhere"}, nullptr, 2,
         "Error opening the folder ROOT/nowhere = 2\n"},
        {"destination is a file", {big, "ROOT/B"}, nullptr, 2, "ROOT/B is not a folder.\n"},
        {"a later slice exists", {"-s", "10309", big, "OUT"},
         [&]() { write_file(out + "/BIG.D02", "old"); }, 2,
         "OUT/BIG.D02 already exists; knitslice -f replaces it.\n"},
        {"a slice's place is a folder, also with -f", {"-f", "-s", "10309", big, "OUT"},
         [&]() { fs::create_directories(out + "/BIG.D01"); }, 2,
         "OUT/BIG.D01 is a folder, where a slice would go.\n"},
    };
    for (row &r : rows) {
        SCOPED_TRACE(r.label);
        std::error_code ignored;
        fs::remove_all(out, ignored);
        fs::create_directories(out);
        if (r.prepare)
            r.prepare();
        std::vector<std::string> before = names_in(out);
        std::vector<std::string> args;
        for (std::string arg : r.args) {
            if (arg.rfind("ROOT", 0) == 0)
                arg = root + arg.substr(4);
            if (arg == "OUT")
                arg = out;
            args.push_back(arg);
        }
        std::string expected = r.expected;
        for (size_t at; (at = expected.find("ROOT/")) != std::string::npos;)
            expected.replace(at, 4, root);
        for (size_t at; (at = expected.find("OUT/")) != std::string::npos;)
            expected.replace(at, 3, out);
        run_result run = knitslice(args);
        EXPECT_EQ(run.status, r.status);
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(names_in(out), before);
    }
    EXPECT_TRUE(read_file(big) == original);
}

// The other side of the one-character refusal: a name of two characters is
// all index, so its slices are named by their digits alone.
TEST_F(Knitslice, ATwoCharacterNameGivesSlicesNamedByTheirDigits)
{
    std::string original = pattern_bytes(3000);
    write_file(root + "/AB", original);
    run_result run = knitslice({"-s", "2309", root + "/AB", out});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"00", "01"}));
    size_t count = 0;
    EXPECT_TRUE(join_set(out, "AB", &count) == original);
}

TEST_F(Knitslice, TheSizeNamedForTooManySlicesMakesExactlyOneHundred)
{
    write_file(root + "/BIG.DAT", pattern_bytes(30000));
    run_result refused = knitslice({"-s", "500", root + "/BIG.DAT", out});
    ASSERT_EQ(refused.status, 2);
    size_t at = refused.output.find("(-s ");
    ASSERT_NE(at, std::string::npos) << refused.output;
    std::string size = refused.output.substr(at + 4, refused.output.find(')', at) - at - 4);
    EXPECT_EQ(size, "609");
    run_result run = knitslice({"-s", size, root + "/BIG.DAT", out});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(names_in(out).size(), 100u);
    EXPECT_EQ(names_in(out).back(), "BIG.D99");
    size_t count = 0;
    EXPECT_TRUE(join_set(out, "BIG.DAT", &count) == read_file(root + "/BIG.DAT"));
    EXPECT_EQ(count, 100u);
}

TEST_F(Knitslice, ExistingSlicesAreReplacedWithForce)
{
    std::string original = pattern_bytes(3000);
    write_file(root + "/BIG.DAT", original);
    write_file(out + "/BIG.D00", std::string(5000, 'o'));
    write_file(out + "/BIG.D01", "old");
    run_result run = knitslice({"-f", "-s", "2309", root + "/BIG.DAT", out});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(fs::file_size(out + "/BIG.D00"), 2309u);  // truncated, not written over
    size_t count = 0;
    EXPECT_TRUE(join_set(out, "BIG.DAT", &count) == original);
}

// A file whose own name is a slice name of its set (SCAN0100 is cut into
// SCAN0100, SCAN0101, ...): cut into its own folder, the first slice would
// be the file itself. Refused even with -f, and the file is left whole.
TEST_F(Knitslice, TheFileItselfIsNeverASlicesPlace)
{
    std::string original = pattern_bytes(3000);
    write_file(out + "/SCAN0100", original);
    for (std::vector<std::string> args : {std::vector<std::string>{"-s", "2k", out + "/SCAN0100", out},
                                          std::vector<std::string>{"-f", out + "/SCAN0100", out}}) {
        run_result run = knitslice(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, out + "/SCAN0100 is " + out +
                                  "/SCAN0100 itself: a slice cannot take its place. Cut it into "
                                  "another folder.\n");
        EXPECT_EQ(names_in(out), std::vector<std::string>{"SCAN0100"});
        EXPECT_TRUE(read_file(out + "/SCAN0100") == original);
    }
}

// The shared modes, and once more from each call on with the removals
// spared, so that the clean-up after a failure is seen to work.
std::vector<injection_mode> knitslice_modes()
{
    std::vector<injection_mode> modes(std::begin(INJECTION_MODES), std::end(INJECTION_MODES));
    modes.push_back({"EachCallAndAllAfterButRemovals", FAULT_FAIL, true,
                     PERSISTENT_FAULTS & ~mask_of(CALL_DeleteFileA)});
    return modes;
}

bool failed_a(const fault_record &record, platform_call call)
{
    for (const call_event &event : record.events) {
        if (event.call == call && event.failed)
            return true;
    }
    return false;
}

// The same with -f and the calls failed in each mode: whatever fails, the
// file is never taken for a free place, so it is never emptied. A place that
// cannot be identified is refused, not guessed.
TEST_F(Knitslice, TheFileItselfSurvivesAnyFailedCall)
{
    std::string original = pattern_bytes(3000);
    write_file(out + "/SCAN0100", original);
    for (const injection_mode &mode : knitslice_modes()) {
        int identity_failures = 0;
        fail_each_call_in_turn(mode, [&](const fault_plan &plan) {
            install_faulty_platform(plan);
            run_result run = knitslice({"-f", "-s", "2k", out + "/SCAN0100", out});
            fault_record record = remove_faulty_platform();
            if (!record.injected)
                return record;
            SCOPED_TRACE(std::string(mode.name) + ": call " + std::to_string(plan.failing_call) +
                         " (" + record.injected_call + ")");
            EXPECT_EQ(run.status, 2) << run.output;
            EXPECT_EQ(names_in(out), std::vector<std::string>{"SCAN0100"});
            EXPECT_TRUE(read_file(out + "/SCAN0100") == original);
            if (record.injected_call == "identify_file") {
                identity_failures++;
                EXPECT_EQ(run.output.rfind("Error identifying " + out + "/SCAN0100 = 5\n", 0), 0u)
                    << run.output;
            }
            return record;
        });
        if (mode.kind == FAULT_FAIL && !mode.persistent) {
            EXPECT_EQ(identity_failures, 2) << "the slice's place, then the file";
        }
    }
}

// A three-slice cut with its calls failed in each mode: the run either makes
// the whole set (a call whose failure does not matter) or ends with 2, a
// message naming what failed, and no slice left in the folder -- unless its
// removal failed too, and then each slice left is named.
TEST_F(Knitslice, AFailureAtAnyCallLeavesNoPartialSet)
{
    std::string original = pattern_bytes(3 * SLICE_BUFFER_SIZE + 777);
    write_file(root + "/BIG.DAT", original);
    std::vector<std::string> args = {"-s", std::to_string(SLICE_BUFFER_SIZE + 2000),
                                     root + "/BIG.DAT", out};
    for (const injection_mode &mode : knitslice_modes()) {
        int failures = 0, left_named = 0;
        fail_each_call_in_turn(mode, [&](const fault_plan &plan) {
            std::error_code ignored;
            fs::remove_all(out, ignored);
            fs::create_directories(out);
            install_faulty_platform(plan);
            run_result run = knitslice(args);
            fault_record record = remove_faulty_platform();
            if (!record.injected)
                return record;
            SCOPED_TRACE(std::string(mode.name) + ": call " + std::to_string(plan.failing_call) +
                         " (" + record.injected_call + ")");
            for (const std::string &breach : unflushed_outputs(record, run.status == 0))
                ADD_FAILURE() << breach;
            if (run.status == 0) {
                size_t count = 0;
                EXPECT_TRUE(join_set(out, "BIG.DAT", &count) == original);
                EXPECT_EQ(count, 3u);
                return record;
            }
            failures++;
            EXPECT_EQ(run.status, 2) << run.output;
            EXPECT_NE(run.output.find("Error "), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find("is cut into"), std::string::npos) << run.output;
            EXPECT_TRUE(read_file(root + "/BIG.DAT") == original);
            std::vector<std::string> left = names_in(out);
            if (!failed_a(record, CALL_DeleteFileA)) {
                EXPECT_TRUE(left.empty()) << run.output;
                // Slices shown as written are taken back in so many words.
                EXPECT_EQ(run.output.find(" data bytes") != std::string::npos,
                          run.output.find(out + " is left as it was.\n") != std::string::npos)
                    << run.output;
                return record;
            }
            for (const std::string &name : left) {
                // The journal also stays when the run cannot be taken back
                // whole, for the next run to finish from.
                bool named =
                    run.output.find("Error removing " + out + "/" + name + " = ") !=
                        std::string::npos ||
                    (name == "~KSCUT.TMP" &&
                     run.output.find(out + "/" + name + " is left for the next run") !=
                         std::string::npos);
                EXPECT_TRUE(named) << name << " is left unnamed:\n" << run.output;
                left_named++;
            }
            return record;
        });
        EXPECT_GT(failures, mode.kind == FAULT_SHORT ? 3 : 20) << mode.name;
        if (mode.persistent && (mode.mask & mask_of(CALL_DeleteFileA)) != 0) {
            EXPECT_GT(left_named, 0) << "no failed removal was ever seen";
        }
    }
}

std::map<std::string, std::string> folder_contents(const std::string &folder)
{
    std::map<std::string, std::string> contents;
    for (const auto &entry : fs::directory_iterator(folder))
        contents[entry.path().filename().string()] = read_file(entry.path().string());
    return contents;
}

// A forced cut over an old set with its calls failed in each mode: it ends
// with 0 and the new set alone in the folder, or with 2 and the folder byte
// for byte as it was -- but for each file a failed call left otherwise,
// which the output names.
TEST_F(Knitslice, AForcedCutOverAnOldSetLeavesOneSetWholeWhateverFails)
{
    std::string old_original = pattern_bytes(5000);
    write_file(root + "/NEW.DAT", old_original);
    ASSERT_EQ(knitslice({"-s", "2309", root + "/NEW.DAT", out}).status, 0);
    std::map<std::string, std::string> before = folder_contents(out);
    ASSERT_EQ(before.size(), 3u);
    std::string original(5000, 'n');
    write_file(root + "/NEW.DAT", original);
    for (const injection_mode &mode : knitslice_modes()) {
        int failures = 0;
        fail_each_call_in_turn(mode, [&](const fault_plan &plan) {
            std::error_code ignored;
            fs::remove_all(out, ignored);
            fs::create_directories(out);
            for (const auto &entry : before)
                write_file(out + "/" + entry.first, entry.second);
            install_faulty_platform(plan);
            run_result run = knitslice({"-f", "-s", "2309", root + "/NEW.DAT", out});
            fault_record record = remove_faulty_platform();
            if (!record.injected)
                return record;
            SCOPED_TRACE(std::string(mode.name) + ": call " + std::to_string(plan.failing_call) +
                         " (" + record.injected_call + ")");
            std::map<std::string, std::string> after = folder_contents(out);
            if (run.status == 0) {
                size_t count = 0;
                EXPECT_TRUE(join_set(out, "NEW.DAT", &count) == original);
                // An old slice that could not be removed is left under its
                // temporary name, and named.
                for (const auto &entry : after) {
                    if (entry.first.rfind("NEW.D0", 0) != 0) {
                        EXPECT_NE(run.output.find("Error removing " + out + "/" + entry.first),
                                  std::string::npos)
                            << entry.first << " is left unnamed:\n" << run.output;
                    }
                }
                return record;
            }
            failures++;
            EXPECT_EQ(run.status, 2) << run.output;
            std::set<std::string> names;
            for (const auto &entry : before)
                names.insert(entry.first);
            for (const auto &entry : after)
                names.insert(entry.first);
            for (const std::string &name : names) {
                auto was = before.find(name), is = after.find(name);
                bool same = was != before.end() && is != after.end() && was->second == is->second;
                if (!same) {
                    EXPECT_NE(run.output.find(out + "/" + name), std::string::npos)
                        << name << " is not as it was, and not named:\n" << run.output;
                }
            }
            return record;
        });
        EXPECT_GT(failures, mode.kind == FAULT_SHORT ? 3 : 20) << mode.name;
    }
}

// What leaves no trace in the slices when it is left out: each slice is
// flushed once written, before it is closed and before the next slice is
// opened. Failing the calls that are made cannot show a call that is not.
TEST_F(Knitslice, EachSliceIsFlushedBeforeItIsClosed)
{
    std::string original = pattern_bytes(3 * SLICE_BUFFER_SIZE + 777);
    write_file(root + "/BIG.DAT", original);
    install_faulty_platform(fault_plan());
    run_result run = knitslice({"-s", std::to_string(SLICE_BUFFER_SIZE + 2000), root + "/BIG.DAT", out});
    fault_record record = remove_faulty_platform();
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::vector<platform_call>> outputs = output_calls(record);
    ASSERT_EQ(outputs.size(), 4u);
    // The folder's journal, held from before the first slice to after the
    // last rename: its start, then the commit's record, each flushed.
    EXPECT_EQ(calls_text(outputs[0]),
              "CreateFileA SetFilePointer WriteFile FlushFileBuffers SetFilePointer WriteFile "
              "FlushFileBuffers CloseHandle");
    outputs.erase(outputs.begin());
    for (const std::vector<platform_call> &calls : outputs)
        EXPECT_EQ(calls_text(calls),
                  "CreateFileA WriteFile SetFilePointer WriteFile FlushFileBuffers CloseHandle");
    for (const std::string &breach : unflushed_outputs(record, true))
        ADD_FAILURE() << breach;
}

// The header carries the times the file had before it was read: they are
// taken before its first byte is, since a read may move the access time;
// and they are taken again after its last, to see that nothing changed it.
TEST_F(Knitslice, TheFilesTimesAreTakenBeforeItsFirstByteIsRead)
{
    write_file(root + "/BIG.DAT", pattern_bytes(5000));
    install_faulty_platform(fault_plan());
    run_result run = knitslice({"-s", "2309", root + "/BIG.DAT", out});
    fault_record record = remove_faulty_platform();
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<platform_call> order;
    for (const call_event &event : record.events) {
        if (event.call == CALL_describe_file || event.call == CALL_ReadFile)
            order.push_back(event.call);
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(calls_text(order), "describe_file ReadFile describe_file");
}

// A flush that fails fails the cut: the message names the slice and the
// error, and no slice of the run is left.
TEST_F(Knitslice, AFailedFlushNamesTheSliceAndLeavesNoSlice)
{
    std::string original = pattern_bytes(5000);
    write_file(root + "/BIG.DAT", original);
    // The first flush is the journal's, which names itself.
    for (int flush = 1; flush <= 4; flush++) {
        SCOPED_TRACE("flush " + std::to_string(flush));
        fault_plan plan;
        plan.mask = mask_of(CALL_FlushFileBuffers);
        plan.failing_call = flush;
        install_faulty_platform(plan);
        run_result run = knitslice({"-s", "2309", root + "/BIG.DAT", out});
        fault_record record = remove_faulty_platform();
        ASSERT_TRUE(record.injected) << "fewer than four flushes";
        EXPECT_EQ(run.status, 2);
        std::string slice = flush == 1 ? out + "/~KSCUT.TMP"
                                       : out + "/BIG.D0" + std::to_string(flush - 2);
        EXPECT_NE(run.output.find("Error flushing " + slice + " = 29\n"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("is cut into"), std::string::npos) << run.output;
        EXPECT_TRUE(names_in(out).empty());
        EXPECT_TRUE(read_file(root + "/BIG.DAT") == original);
    }
}

// knitslice in-process onto a removable drive A:, whose "disk" is changed
// for a blank one before each key is read: the full disks are kept aside.
class KnitsliceOnDisks : public ScratchDrives {
protected:
    std::string full_disks;  // every slice taken out of the drive

    void SetUp() override
    {
        ScratchDrives::SetUp();
        full_disks = root + "/full";
        fs::create_directories(full_disks);
        map_removable_drive();
    }

    // A blank disk in the drive, the one taken out kept aside.
    void change_disk()
    {
        for (const auto &entry : fs::directory_iterator(drive))
            fs::rename(entry.path(), full_disks + "/" + entry.path().filename().string());
    }

    run_result cut(const std::string &size, int keys, fault_plan plan, fault_record *record)
    {
        for (int key = 0; key < keys; key++)
            plan.keys.push_back({' ', [this] { change_disk(); }});
        install_faulty_platform(plan);
        run_result run = knitslice({"-s", size, sets + "/BIG.DAT", "A:"});
        *record = remove_faulty_platform();
        change_disk();
        return run;
    }
};

// Each slice is flushed before it is closed and before the next disk is
// asked for: once the user changes the disk, what was not flushed is lost.
TEST_F(KnitsliceOnDisks, EachSliceIsFlushedBeforeTheNextDiskIsAskedFor)
{
    std::string original = pattern_bytes(5000);
    write_file(sets + "/BIG.DAT", original);
    fault_record record;
    run_result run = cut("2309", 3, fault_plan(), &record);
    ASSERT_EQ(run.status, 0) << run.output;
    size_t count = 0;
    EXPECT_TRUE(join_set(full_disks, "BIG.DAT", &count) == original);
    EXPECT_EQ(count, 3u);
    std::vector<std::vector<platform_call>> outputs = output_calls(record);
    ASSERT_EQ(outputs.size(), 3u);
    for (const std::vector<platform_call> &calls : outputs)
        EXPECT_EQ(calls_text(calls),
                  "CreateFileA WriteFile SetFilePointer WriteFile FlushFileBuffers CloseHandle");
    for (const std::string &breach : unflushed_outputs(record, true))
        ADD_FAILURE() << breach;
}

std::vector<std::string> signal_log;
platform_table platform_under_log;

BOOL logged_remove_on_signal(const char *path)
{
    signal_log.push_back(std::string("remove ") + path);
    return platform_under_log.remove_on_signal(path);
}

void logged_keep_on_signal(const char *path)
{
    signal_log.push_back(std::string("keep ") + path);
    platform_under_log.keep_on_signal(path);
}

BOOL logged_beep(DWORD frequency, DWORD duration)
{
    signal_log.push_back("prompt");
    return platform_under_log.Beep(frequency, duration);
}

void logged_hold_signals(bool hold)
{
    signal_log.push_back(hold ? "hold" : "release");
    platform_under_log.hold_signals(hold);
}

// In a folder each temporary slice is listed from its creation on, and let
// go only once the set is renamed into place, all of it in one held step.
TEST_F(ScratchDrives, InAFolderEachTemporarySliceGoesOnASignalUntilTheSetStands)
{
    write_file(sets + "/BIG.DAT", pattern_bytes(5000));
    install_faulty_platform(fault_plan());
    platform_under_log = platform;
    platform.remove_on_signal = logged_remove_on_signal;
    platform.keep_on_signal = logged_keep_on_signal;
    platform.hold_signals = logged_hold_signals;
    signal_log.clear();
    run_result run = knitslice({"-s", "2309", sets + "/BIG.DAT", out});
    remove_faulty_platform();
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(signal_log.size(), 18u);
    std::string temp = signal_log[4].substr(signal_log[4].find(' ') + 1);
    ASSERT_EQ(temp.rfind(out + "/~KS", 0), 0u) << temp;
    // The journal goes on a signal too: the folder is then as it was.
    const std::string journal = out + "/~KSCUT.TMP";
    std::vector<std::string> expected = {"hold", "remove " + journal, "release"};
    for (char index : {'0', '1', '2'}) {
        temp[temp.size() - 5] = index;
        expected.insert(expected.end(), {"hold", "remove " + temp, "release"});
    }
    expected.push_back("hold");
    for (char index : {'0', '1', '2'}) {
        temp[temp.size() - 5] = index;
        expected.push_back("keep " + temp);
    }
    expected.push_back("keep " + journal);
    expected.push_back("release");
    EXPECT_EQ(signal_log, expected);
}

// A signal removes the slice being written on the disk in the drive, and
// only that one: each slice is listed from its creation until it is whole,
// and let go before the next disk is asked for.
TEST_F(KnitsliceOnDisks, OnlyTheSliceBeingWrittenGoesOnASignal)
{
    write_file(sets + "/BIG.DAT", pattern_bytes(5000));
    fault_plan plan;
    for (int key = 0; key < 3; key++)
        plan.keys.push_back({' ', [this] { change_disk(); }});
    install_faulty_platform(plan);
    platform_under_log = platform;
    platform.remove_on_signal = logged_remove_on_signal;
    platform.keep_on_signal = logged_keep_on_signal;
    platform.Beep = logged_beep;
    signal_log.clear();
    run_result run = knitslice({"-s", "2309", sets + "/BIG.DAT", "A:"});
    remove_faulty_platform();
    change_disk();
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> expected;
    for (const char *slice : {"A:BIG.D00", "A:BIG.D01", "A:BIG.D02"}) {
        expected.push_back("prompt");
        expected.push_back(std::string("remove ") + slice);
        expected.push_back(std::string("keep ") + slice);
    }
    EXPECT_EQ(signal_log, expected);
}

// A failed flush ends the cut before the next disk is asked for, and takes
// back the slice on the disk in the drive.
TEST_F(KnitsliceOnDisks, AFailedFlushEndsTheCutBeforeTheNextDisk)
{
    std::string original = pattern_bytes(5000);
    write_file(sets + "/BIG.DAT", original);
    for (int flush = 1; flush <= 3; flush++) {
        SCOPED_TRACE("flush " + std::to_string(flush));
        fs::remove_all(full_disks);
        fs::create_directories(full_disks);
        fault_plan plan;
        plan.mask = mask_of(CALL_FlushFileBuffers);
        plan.failing_call = flush;
        fault_record record;
        run_result run = cut("2309", 3, plan, &record);
        ASSERT_TRUE(record.injected) << "fewer than three flushes";
        EXPECT_EQ(run.status, 2);
        std::string slice = "BIG.D0" + std::to_string(flush - 1);
        EXPECT_NE(run.output.find("Error flushing A:" + slice + " = 29\n"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("disk #" + std::to_string(flush + 1)), std::string::npos)
            << run.output;
        // The disks taken out earlier keep their slices; the one in the drive is blank.
        EXPECT_EQ(names_in(full_disks).size(), (size_t)flush - 1);
    }
}

std::deque<uint64_t> scripted_room;

// The room on each disk in turn, as the script gives it.
BOOL scripted_free_space(const char *, uint64_t *free_to_caller)
{
    if (scripted_room.empty())
        return FALSE;
    *free_to_caller = scripted_room.front();
    scripted_room.pop_front();
    return TRUE;
}

// A disk needs room for a header and one byte: 309 bytes are refused and
// the disk asked for again, 310 take a slice of one data byte.
TEST_F(KnitsliceOnDisks, ADiskTakesASliceFromRoomForAHeaderAndOneByte)
{
    std::string original = pattern_bytes(2);
    write_file(sets + "/BIG.DAT", original);
    scripted_room = {309, 310, 310};
    fault_plan plan;
    for (int key = 0; key < 3; key++)
        plan.keys.push_back({' ', [this] { change_disk(); }});
    install_faulty_platform(plan);
    platform.GetDiskFreeSpaceExA = scripted_free_space;
    run_result run = knitslice({"-s", "1000", sets + "/BIG.DAT", "A:"});
    remove_faulty_platform();
    change_disk();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "Please insert disk #1 in drive A:. Press any key when ready.\n"
                          "The disk in A: has room for 309 bytes; a slice needs at least 310.\n"
                          "Please insert disk #1 in drive A:. Press any key when ready.\n"
                          "A:BIG.D00  1 data bytes\n"
                          "Please insert disk #2 in drive A:. Press any key when ready.\n"
                          "A:BIG.D01  1 data bytes, last\n" +
                              sets + "/BIG.DAT is cut into 2 slices.\n");
    EXPECT_EQ(names_in(full_disks), (std::vector<std::string>{"BIG.D00", "BIG.D01"}));
    size_t count = 0;
    EXPECT_TRUE(join_set(full_disks, "BIG.DAT", &count) == original);
    EXPECT_TRUE(scripted_room.empty());
}

// A set holds 100 slices: the hundredth disk is the last one asked for, and
// a file that needs 101 even of full-size slices is refused before the
// first disk is.
TEST_F(KnitsliceOnDisks, OneHundredDisksAreCutAndAHundredAndFirstIsNeverAskedFor)
{
    for (size_t size : {100, 101}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, one a disk");
        fs::remove_all(full_disks);
        fs::create_directories(full_disks);
        std::string original = pattern_bytes(size);
        write_file(sets + "/BIG.DAT", original);
        fault_record record;
        run_result run = cut("310", 101, fault_plan(), &record);
        EXPECT_EQ(run.output.find("disk #101"), std::string::npos) << run.output;
        if (size == 100) {
            EXPECT_NE(run.output.find("Please insert disk #100 "), std::string::npos) << run.output;
            EXPECT_EQ(run.status, 0) << run.output;
            size_t count = 0;
            EXPECT_TRUE(join_set(full_disks, "BIG.DAT", &count) == original);
            EXPECT_EQ(count, 100u);
        } else {
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.output, sets + "/BIG.DAT needs 101 slices of 310 bytes; a set holds at "
                                         "most 100. The smallest size that fits is 311 (-s 311).\n");
            for (const call_event &event : record.events) {
                EXPECT_NE(event.call, CALL_Beep) << "a disk was asked for";
                EXPECT_NE(event.call, CALL_read_key) << "a key was awaited";
            }
            EXPECT_TRUE(names_in(full_disks).empty());
        }
    }
}

// A set carries at most 4294967295 bytes: a file one byte larger is refused
// before anything is written, one of just that size is cut (its first read
// is failed here, so that the 4 GiB are not read in a test).
TEST_F(Knitslice, TheLargestFileIsCutAndOneByteMoreIsRefused)
{
    for (uint64_t size : {4294967295ull, 4294967296ull}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        std::string file = root + "/BIG.DAT";
        ASSERT_TRUE(write_file(file, ""));
        std::error_code error;
        fs::resize_file(file, size, error);  // sparse: no room taken
        ASSERT_FALSE(error) << error.message();
        fault_plan plan;
        plan.mask = mask_of(CALL_ReadFile);
        plan.failing_call = 1;
        install_faulty_platform(plan);
        run_result run = knitslice({"-s", "2g", file, out});
        fault_record record = remove_faulty_platform();
        EXPECT_EQ(run.status, 2);
        if (size == 4294967295ull) {
            EXPECT_TRUE(record.injected) << "the file was never read:\n" << run.output;
            EXPECT_EQ(run.output.rfind("Error reading " + file + " for " + out + "/BIG.D00 = 30\n", 0),
                      0u)
                << run.output;
        } else {
            EXPECT_FALSE(record.injected);
            EXPECT_EQ(run.output, file + " holds 4294967296 bytes; a slice set carries at most "
                                         "4294967295.\n");
        }
        EXPECT_TRUE(names_in(out).empty());
        fs::remove(file);
    }
}

TEST_F(Knitslice, EveryAllocationFailedInTurnEndsWithTwoAndNothingWritten)
{
    write_file(root + "/BIG.DAT", pattern_bytes(1000));
    for (bool persistent : {false, true}) {
        int allocations = 0;
        for (int allocation = 1;; allocation++) {
            // The run with no failure left a whole set.
            std::error_code ignored;
            fs::remove_all(out, ignored);
            fs::create_directories(out);
            fault_plan plan;
            plan.mask = mask_of(CALL_allocate_zeroed);
            plan.failing_call = allocation;
            plan.persistent = persistent;
            install_faulty_platform(plan);
            run_result run = knitslice({"-s", "600", root + "/BIG.DAT", out});
            fault_record record = remove_faulty_platform();
            if (!record.injected)
                break;
            allocations++;
            SCOPED_TRACE(std::string(persistent ? "from allocation " : "allocation ") +
                         std::to_string(allocation));
            EXPECT_EQ(run.status, 2);
            EXPECT_NE(run.output.find("Error allocating"), std::string::npos) << run.output;
            EXPECT_TRUE(names_in(out).empty());
            EXPECT_EQ(record.unreleased_blocks, 0);
        }
        EXPECT_GT(allocations, 0);
    }
}

// The largest size is taken: a small file in one slice.
TEST_F(Knitslice, TheLargestSliceSizeIsTaken)
{
    write_file(root + "/BIG.DAT", pattern_bytes(1000));
    run_result run = knitslice({"-s", "4294967295", root + "/BIG.DAT", out});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(names_in(out), std::vector<std::string>{"BIG.D00"});
}

// A link at a slice's name is replaced, not written through: neither the
// target of a symbolic link nor a file sharing a hard link changes.
TEST_F(Knitslice, ForceReplacesLinksAtSliceNamesNeverWhatTheyLeadTo)
{
    std::string original = pattern_bytes(5000);
    write_file(root + "/BIG.DAT", original);
    write_file(root + "/precious.txt", "precious");
    write_file(root + "/shared.txt", "shared");
    ASSERT_EQ(symlink("../precious.txt", (out + "/BIG.D01").c_str()), 0);
    ASSERT_EQ(link((root + "/shared.txt").c_str(), (out + "/BIG.D02").c_str()), 0);
    run_result run = knitslice({"-f", "-s", "2309", root + "/BIG.DAT", out});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(read_file(root + "/precious.txt"), "precious");
    EXPECT_EQ(read_file(root + "/shared.txt"), "shared");
    EXPECT_FALSE(fs::is_symlink(out + "/BIG.D01"));
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"BIG.D00", "BIG.D01", "BIG.D02"}));
    size_t count = 0;
    EXPECT_TRUE(join_set(out, "BIG.DAT", &count) == original);
}

// A forced run that cannot replace one old slice (held open by another
// program) leaves the old set exactly as it was, and nothing else.
TEST_F(Knitslice, AFailedForcedRunLeavesTheOldSetWhole)
{
    write_file(root + "/NEW.DAT", pattern_bytes(5000));
    ASSERT_EQ(knitslice({"-s", "2309", root + "/NEW.DAT", out}).status, 0);
    std::vector<std::string> names = names_in(out);
    ASSERT_EQ(names, (std::vector<std::string>{"NEW.D00", "NEW.D01", "NEW.D02"}));
    std::vector<std::string> old_bytes;
    for (const std::string &name : names)
        old_bytes.push_back(read_file(out + "/" + name));
    write_file(root + "/NEW.DAT", std::string(5000, 'n'));

    HANDLE held = platform.CreateFileA((out + "/NEW.D02").c_str(), GENERIC_READ, 0, NULL,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    run_result run = knitslice({"-f", "-s", "2309", root + "/NEW.DAT", out});
    platform.CloseHandle(held);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(out + "/NEW.D02"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" = 32\n"), std::string::npos) << run.output;
    EXPECT_EQ(names_in(out), names);
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_TRUE(read_file(out + "/" + names[i]) == old_bytes[i]) << names[i];
}

// Standard output that cannot be written (a full device) ends the run with
// 2, a message on standard error, and no slice left.
TEST_F(Knitslice, AnOutputErrorEndsWithTwoAndLeavesNoSlice)
{
    write_file(root + "/BIG.DAT", pattern_bytes(5000));
    std::string error;
    int status = run_with_stdout_full(run_knitslice,
                                      {"knitslice", "-s", "2309", root + "/BIG.DAT", out}, &error);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(error, "knitslice: standard output cannot be written; no set is made.\n");
    EXPECT_TRUE(names_in(out).empty());
}

// Standard output that takes every slice's line and fails at the last
// line, or at its last byte: the set is taken back, and the folder is as it
// was, an old set that -f would replace included, with 2. With room for
// the whole last line the set stands. A file not of the set is in the
// folder each time.
TEST_F(Knitslice, AnOutputThatFailsAtTheLastLineEndsWithTwoAndLeavesTheFolderAsItWas)
{
    std::string original = pattern_bytes(5000);
    write_file(root + "/BIG.DAT", original);
    const std::string slice_lines = out + "/BIG.D00  2000 data bytes\n" + out +
                                    "/BIG.D01  2000 data bytes\n" + out +
                                    "/BIG.D02  1000 data bytes, last\n";
    const std::string last_line = root + "/BIG.DAT is cut into 3 slices.\n";
    const std::string failed = "knitslice: standard output cannot be written; no set is made.\n";
    struct row {
        const char *label;
        size_t room;
        bool force;  // over an old set
        int status;
    } rows[] = {
        {"room for the slice lines", slice_lines.size(), false, 2},
        {"room for the slice lines, over an old set", slice_lines.size(), true, 2},
        {"room for all but the last byte", slice_lines.size() + last_line.size() - 1, false, 2},
        {"room for all but the last byte, over an old set",
         slice_lines.size() + last_line.size() - 1, true, 2},
        {"room for every line", slice_lines.size() + last_line.size(), false, 0},
        {"room for every line, over an old set", slice_lines.size() + last_line.size(), true, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        empty_out();
        write_file(out + "/OTHER.TXT", "not of the set");
        if (r.force) {
            for (const char *name : {"BIG.D00", "BIG.D01", "BIG.D02"})
                write_file(out + "/" + name, std::string("old ") + name);
        }
        std::vector<std::string> names = names_in(out);
        std::map<std::string, std::string> before = folder_contents(out);
        std::vector<std::string> args = {"knitslice", "-s", "2309", root + "/BIG.DAT", out};
        if (r.force)
            args.insert(args.begin() + 1, "-f");
        std::string written, error;
        int status = run_with_stdout_room(run_knitslice, args, r.room, &written, &error);
        ASSERT_NE(status, -1) << error;
        EXPECT_EQ(status, r.status);
        if (r.status != 0) {
            // Every slice's line, and of the last line at most the room left.
            EXPECT_EQ(written.substr(0, slice_lines.size()), slice_lines);
            EXPECT_EQ(written, (slice_lines + last_line).substr(0, written.size()));
            EXPECT_EQ(error, failed);
            EXPECT_EQ(names_in(out), names);
            EXPECT_TRUE(folder_contents(out) == before) << "a file in the folder is not as it was";
        } else {
            EXPECT_EQ(written, slice_lines + last_line);
            EXPECT_EQ(error, "");
            EXPECT_EQ(names_in(out), (std::vector<std::string>{"BIG.D00", "BIG.D01", "BIG.D02",
                                                               "OTHER.TXT"}));
            size_t count = 0;
            EXPECT_TRUE(join_set(out, "BIG.DAT", &count) == original);
            EXPECT_EQ(read_file(out + "/OTHER.TXT"), "not of the set");
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- progress

namespace {

uint64_t slow_clock_ms = 0;

// Each look at the clock finds 300 ms gone: four chunks of a slice take
// less than the second after which the line shows, five take more.
uint64_t slow_clock() { return slow_clock_ms += 300; }
bool a_terminal() { return true; }

unsigned terminal_columns = 80;
unsigned scripted_columns() { return terminal_columns; }

}  // namespace

// At 80 columns and at 20, where the line's full form would wrap.
TEST_F(Knitslice, ProgressOnATerminalLeavesTheScreenAsWithoutIt)
{
    // 4 MiB in slices of 1 MiB data: four chunks of the file each.
    write_file(root + "/BIG.DAT", pattern_bytes(4u << 20));
    std::string size = std::to_string((1u << 20) + 309);
    run_result plain = knitslice({"-s", size, root + "/BIG.DAT", out});
    ASSERT_EQ(plain.status, 0) << plain.output;

    for (unsigned width : {80u, 20u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        fs::remove_all(out);
        fs::create_directories(out);
        // Standard output and standard error into one file, as on a terminal.
        fflush(stdout);
        fflush(stderr);
        FILE *console = tmpfile();
        ASSERT_NE(console, nullptr);
        int saved_out = dup(1), saved_err = dup(2);
        dup2(fileno(console), 1);
        dup2(fileno(console), 2);
        setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        platform_table saved = platform;
        platform.stderr_is_terminal = a_terminal;
        platform.GetTickCount64 = slow_clock;
        terminal_columns = width;
        platform.stderr_columns = scripted_columns;
        std::vector<std::string> argv_text = {"knitslice", "-s", size, root + "/BIG.DAT", out};
        std::vector<char *> argv;
        for (std::string &word : argv_text)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        int status = run_knitslice((int)argv_text.size(), argv.data());
        platform = saved;
        fflush(stdout);
        fflush(stderr);
        setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        dup2(saved_out, 1);
        dup2(saved_err, 2);
        close(saved_out);
        close(saved_err);
        std::string text;
        rewind(console);
        for (int c; (c = fgetc(console)) != EOF;)
            text += (char)c;
        fclose(console);

        EXPECT_EQ(status, 0);
        // The line was drawn, and for more than the first slice: the line of
        // text after each slice keeps the copy's timing.
        EXPECT_NE(text.find("\rSlice 01: "), std::string::npos) << text;
        EXPECT_NE(text.find("\rSlice 03: "), std::string::npos) << text;
        // What stays on the screen is exactly what a run without a terminal prints.
        EXPECT_EQ(terminal_screen(text, width), terminal_screen(plain.output, width)) << text;
    }
}
