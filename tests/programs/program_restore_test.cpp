// program_restore_test.cpp -- the real program's usage and restores from a
// folder or a file, and the slices a set lacks, through every runner.
#include "tests/programs/program_runner.h"

namespace {

TEST_P(Program, WildcardArgumentGivesUsageAndStatusOne)
{
    // The pattern goes into argv as it stands, and run() takes the banner off before returning, so
    // the comparison below covers the whole of the remaining text.
    program_result result = run({"BIG.D*"});
    EXPECT_EQ(result.status, 1);
    expect_output(result, USAGE_TEXT);
}

TEST_P(Program, HelpAndVersionEndWithStatusZero)
{
    for (const char *help : {"--help", "-h"}) {
        program_result result = run({help});
        SCOPED_TRACE(help);
        EXPECT_EQ(result.status, 0);
        expect_output(result, USAGE_TEXT);
    }
    // Without the banner, so that scripts can read the first line.
    program_result result = run_without_terminal({"--version"}, "", {}, false);
    EXPECT_EQ(result.status, 0);
    // Called with with_banner false, run_without_terminal strips nothing, so this equality would
    // also fail if a banner were printed.
    EXPECT_EQ(result.output, version_text("KNITPACK"));
}

TEST_P(Program, FolderRestoreJoinsSlicesAcrossChunkEdgesWithTimes)
{
    std::string sets = folder("sets"), out = folder("out");
    original_file original = make_original("BIG.DAT", 131072 + 65537 + 0 + 4321);
    // The sizes add up to the original's 200930 bytes: 131072 is twice 65536, 65537 is one byte
    // more than 65536, and slice 02 carries no data at all, so the join has to go on past an empty
    // slice in the middle.
    write_set(sets, plan_slice_set(original, {131072, 65537, 0, 4321}));

    program_result result = run({shown(sets), shown(out)});
    EXPECT_EQ(result.status, 0) << result.output;
    expect_output(result, "BIG.DAT Successfully restored to " + shown(out) + "\n");
    expect_times(out + "/BIG.DAT", original);  // before reading, which may move the access time
    // Comparing inside EXPECT_TRUE keeps a failure to one short message, where EXPECT_EQ would
    // print both contents.
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content) << "restored bytes differ";
}

TEST_P(Program, SetOfMoreThanTenSlicesRestoresInIndexOrder)
{
    std::string sets = folder("sets"), out = folder("out");
    original_file original = make_original("MANY.BIN", 12 * 1000 + 7);
    // 12007 bytes at 1000 a slice make thirteen slices, 00 to 12, the last with 7 bytes, so the
    // index passes from 09 to 10 within the set.
    write_set(sets, plan_even_slice_set(original, 1000));

    // An empty name makes shown_in return the folder with its separator at the end; the success
    // message is expected to repeat the destination in that same form.
    program_result result = run({shown_in(sets, ""), shown_in(out, "")});
    EXPECT_EQ(result.status, 0) << result.output;
    expect_output(result, "MANY.BIN Successfully restored to " + shown_in(out, "") + "\n");
    EXPECT_TRUE(read_file(out + "/MANY.BIN") == original.content);
}

// Whatever index the named file ends in, the set is restored from slice 00.
TEST_P(Program, FileFormBySliceNameAndByOriginalNameStartsAtSliceZero)
{
    std::string sets = folder("sets");
    struct row {
        std::string original;
        std::string source;
    } rows[] = {
        {"REPORT.TXT", "REPORT.T00"},
        {"REPORT.TXT", "REPORT.TXT"},
        {"REPORT.TXT", "REPORT.T01"},  // a later slice's name
        {"REPORT.TXT", "REPORT.T02"},
        {"TAKE01", "TAKE01"},          // an original whose name ends in digits
        {"IMG_0001", "IMG_0001"},
    };
    int n = 0;
    for (const row &r : rows) {
        // The content is the same in every row, as make_original starts from a fixed seed; the
        // name in the message and of the file read back shows which set was restored.
        original_file original = make_original(r.original, 5000);
        // 5000 bytes at 2048 give slices of 2048, 2048 and 904 bytes, so REPORT.T02 is the last of
        // its set. The folder is shared by the rows, and the later sets are written beside the
        // earlier ones.
        write_set(sets, plan_even_slice_set(original, 2048));
        // Each row needs a fresh destination: REPORT.TXT is restored four times, and an existing
        // file would bring up the overwrite question, which this run has no keys to answer.
        std::string out = folder("out" + std::to_string(n++));
        program_result result = run({shown_in(sets, r.source), shown(out)});
        SCOPED_TRACE(r.source);
        EXPECT_EQ(result.status, 0) << result.output;
        expect_output(result, r.original + " Successfully restored to " + shown(out) + "\n");
        EXPECT_TRUE(read_file(out + "/" + r.original) == original.content);
    }
}

TEST_P(Program, NoArgumentsRestoreFromTheCurrentFolderIntoIt)
{
    std::string sets = folder("sets");
    original_file original = make_original("HERE.DAT", 3000);
    write_set(sets, plan_even_slice_set(original, 1024));

    // The empty list gives the program no arguments, and the second parameter makes the set's
    // folder its current one; the message must still name that folder by its path.
    program_result result = run({}, sets);
    EXPECT_EQ(result.status, 0) << result.output;
    expect_output(result, "HERE.DAT Successfully restored to " + shown(sets) + "\n");
    EXPECT_TRUE(read_file(sets + "/HERE.DAT") == original.content);
}

TEST_P(Program, ReadOnlyAttributeIsGivenToTheRestoredFile)
{
    std::string sets = folder("sets"), out = folder("out");
    original_file original = make_original("LOCKED.DAT", 100);
    // The attributes have to be set before the slices are planned from the original.
    original.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
    write_set(sets, plan_even_slice_set(original, 60));

    program_result result = run({shown(sets), shown(out)});
    EXPECT_EQ(result.status, 0) << result.output;
    struct stat status;
    ASSERT_EQ(stat((out + "/LOCKED.DAT").c_str(), &status), 0);
    // 0222 masks the write bits of owner, group and others: 0444 leaves 0, while 0644 would leave
    // 0200.
    EXPECT_EQ(status.st_mode & 0222, 0u);
    // The times must be right on a file that also ends up read-only.
    expect_times(out + "/LOCKED.DAT", original);
}

TEST_P(Program, MissingFirstSliceIsReportedInEachSourceForm)
{
    std::string empty = folder("empty"), out = folder("out");
    std::string odd = folder("odd");
    folder("odd/BIG.D00");  // the first match is a folder, which cannot be opened
    std::string partial = folder("partial");
    write_set(partial, plan_even_slice_set(make_original("BIG.DAT", 3000), 1000));
    // Slices 01 and 02 stay behind, so the folder holds part of a set without its start.
    fs::remove(partial + "/BIG.D00");
    std::string not_found = "Could not find the first file of a slice set in ";
    // Only the message for a set not found is followed by the usage text. BIG.DAT gets that one in
    // the odd folder, where a match exists but cannot be opened, and the "no slice set
    // corresponding" one where slice 00 is absent.
    struct row {
        std::string source;
        std::string expected;
    } rows[] = {
        {shown(empty), not_found + shown(empty) + ".\n" + USAGE_TEXT},
        {shown(odd), not_found + shown(odd) + ".\n" + USAGE_TEXT},
        {shown_in(odd, "BIG.DAT"), not_found + shown_in(odd, "BIG.DAT") + ".\n" + USAGE_TEXT},
        {shown_in(empty, "BIG.DAT"), "There is no slice set corresponding to " +
                                         shown_in(empty, "BIG.DAT") + " in " + shown(out) + ".\n"},
        {shown_in(empty, "BIG.D00"), "In " + shown(out) + ", " + shown_in(empty, "BIG.D00") +
                                         " is not a valid starting file for Knitpack.\n"},
        // A later slice is there, but the set starts at 00.
        {shown_in(partial, "BIG.D01"), "In " + shown(out) + ", " + shown_in(partial, "BIG.D01") +
                                           " is not a valid starting file for Knitpack.\n"},
        {shown_in(partial, "BIG.DAT"), "There is no slice set corresponding to " +
                                           shown_in(partial, "BIG.DAT") + " in " + shown(out) + ".\n"},
    };
    for (const row &r : rows) {
        program_result result = run({r.source, shown(out)});
        SCOPED_TRACE(r.source);
        EXPECT_EQ(result.status, 253);
        expect_output(result, r.expected);
    }
    // The rows share one destination, so this single check after the loop covers them all: a
    // failed start must create nothing.
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_P(Program, MissingMiddleSliceEndsWithItsNameAndKeepsWhatWasJoined)
{
    std::string sets = folder("sets"), out = folder("out");
    original_file original = make_original("BIG.DAT", 3000);
    write_set(sets, plan_even_slice_set(original, 1000));
    // Slice 02 is still there, so the run must stop at the gap and not join 02 straight after 00.
    fs::remove(sets + "/BIG.D01");

    program_result result = run({shown(sets), shown(out)});
    EXPECT_EQ(result.status, 247);
    expect_output(result, "The file, " + shown_in(sets, "BIG.D01") + ", could not be opened.\n");
    // The partial file stays in the destination, holding just slice 00's 1000 of the 3000 bytes.
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content.substr(0, 1000));
}

// Every scenario of the Program suite, in this file and the others, runs
// once for each runner.
INSTANTIATE_TEST_SUITE_P(On, Program, ::testing::Values(NATIVE, WINE32, WINE64, MEMCHECK),
                         [](const ::testing::TestParamInfo<runner_kind> &info) {
                             // The names become part of the test names, as in Wine32, and
                             // GoogleTest wants them unique. The last branch takes whatever is not
                             // matched above it, so a new runner_kind needs its own branch or it
                             // would be a second Memcheck.
                             return std::string(info.param == NATIVE   ? "Native"
                                                : info.param == WINE32 ? "Wine32"
                                                : info.param == WINE64 ? "Wine64"
                                                                       : "Memcheck");
                         });

}  // namespace
