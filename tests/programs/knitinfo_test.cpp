// knitinfo_test.cpp -- knitinfo run in-process on sets made by our writer:
// what it shows of a whole set, and its verdict on each way a set can fail
// to be whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "knitinfo/knitinfo.h"
#include "tests/support/basics.h"
#include "tests/support/fault_modes.h"
#include "tests/support/usage_text.h"
#include "tests/support/slice_writer.h"

namespace {

namespace fs = std::filesystem;

// What one run gives back: its exit status and all it wrote to standard output. Standard error is
// not part of it.
struct run_result {
    int status;
    std::string output;
};

// Runs the program in this process. The arguments are taken by value, so argv can point at
// writable strings that live until the call returns. The count passed on adds the program name but
// not the closing null pointer.
run_result knitinfo(std::vector<std::string> args)
{
    std::vector<char *> argv;
    std::string program = "knitinfo";
    argv.push_back(&program[0]);
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    int status = run_knitinfo((int)args.size() + 1, argv.data());
    return {status, ::testing::internal::GetCapturedStdout()};
}

// Makes an original with fixed times and attributes, which set_lines spells out as text. A change
// to one needs the same change in the other.
original_file make_original(size_t size)
{
    original_file original;
    original.name = "BIG.DAT";
    // i * 31 alone would repeat every 256 bytes. Adding i / 97 shifts the pattern as it goes on:
    // byte 97 is 3007 + 1 = 3008, stored as 0xC0.
    for (size_t i = 0; i < size; i++)
        original.content.push_back((char)(i * 31 + i / 97));
    original.attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
    original.creation_time = filetime_from_unix(900000000, 0);
    // The second argument is in nanoseconds and a FILETIME counts steps of 100, so 987654300 is
    // shown as .9876543.
    original.last_access_time = filetime_from_unix(1234567890, 987654300);
    original.last_write_time = filetime_from_unix(1111111111, 222222200);
    return original;
}

// The part of the output above the slice lines, for make_original(3000). The size is fixed in the
// text, so sets of another size can't be compared with it. The name must be passed as it is shown,
// with its escapes.
std::string set_lines(const std::string &name)
{
    return "Set:         " + name + "\n"
           "Size:        3000 bytes\n"
           "Created:     1998-07-09T16:00:00.0000000Z\n"
           "Last access: 2009-02-13T23:31:30.9876543Z\n"
           "Last write:  2005-03-18T01:58:31.2222222Z\n"
           "Attributes:  0x00000021 (read-only, archive)\n"
           "Seal:        none: the set carries no seal, and its data is not checked\n"
           "Slices:\n";
}

const std::string SET_LINES = set_lines("BIG.DAT");

// Gives each test a scratch folder of its own, in which real slice files are written for knitinfo
// to read.
class Knitinfo : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        root = make_scratch_folder("knitinfo");
        ASSERT_FALSE(root.empty());
    }

    void TearDown() override
    {
        // TearDown runs even after the check in SetUp has failed, and then there is no folder to
        // remove.
        if (!root.empty())
            remove_scratch_folder(root);
    }

    // Writes the slices into a new folder under root and returns its path. A failed write is
    // reported but does not stop the test, since gtest's fatal checks can't be used in a function
    // that returns a value.
    std::string write_set(const std::string &name, const std::vector<planned_slice> &slices)
    {
        std::string folder = root + "/" + name;
        fs::create_directories(folder);
        std::string error;
        EXPECT_TRUE(write_slices(folder, slices, &error)) << error;
        return folder;
    }
};

TEST(FormatFiletime, Iso8601InUtcToAHundredNanoseconds)
{
    // Ticks are 100 nanoseconds counted from 1601, and 116444736000000000 of them reach 1970. One
    // tick less must borrow through every field, back to the last moment of 1969. The other rows
    // try a leap day in a century year, the last year of four digits and the largest signed value,
    // whose year has five.
    struct row {
        uint64_t ticks;
        const char *text;
    } rows[] = {
        {0, "1601-01-01T00:00:00.0000000Z"},
        {116444736000000000ull, "1970-01-01T00:00:00.0000000Z"},
        {116444736000000000ull + 1234567890ull * 10000000 + 9876543,
         "2009-02-13T23:31:30.9876543Z"},
        {116444736000000000ull + 951782400ull * 10000000, "2000-02-29T00:00:00.0000000Z"},
        {116444736000000000ull - 1, "1969-12-31T23:59:59.9999999Z"},
        {2650467743999999999ull, "9999-12-31T23:59:59.9999999Z"},
        {0x7FFFFFFFFFFFFFFFull, "30828-09-14T02:48:05.4775807Z"},
    };
    for (const row &r : rows) {
        // The longest row is 29 characters, so the buffer needs room for at least 30 with the
        // final null.
        char text[FILETIME_TEXT_SIZE];
        // A FILETIME holds its low half first, so the 64-bit count is split in that order.
        FILETIME time = {(DWORD)r.ticks, (DWORD)(r.ticks >> 32)};
        format_filetime(time, text);
        EXPECT_STREQ(text, r.text) << r.ticks;
    }
}

TEST_F(Knitinfo, WholeSetShowsItsFieldsAndSlicesInEachSourceForm)
{
    std::string sets = write_set("sets", plan_even_slice_set(make_original(3000), 1000));
    const std::string expected = SET_LINES +
                                 "  BIG.D00  1000 data bytes\n"
                                 "  BIG.D01  1000 data bytes\n"
                                 "  BIG.D02  1000 data bytes, last\n"
                                 "Whole: 3 slices hold all 3000 bytes.\n";
    // The folder is given with and without a slash, then the first slice, then the original's
    // name. The last leads to BIG.D00 by putting 00 in place of its final two characters.
    for (const std::string &source : std::vector<std::string>{sets, sets + "/", sets + "/BIG.D00", sets + "/BIG.DAT"}) {
        SCOPED_TRACE(source);
        run_result run = knitinfo({source});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, expected);
    }
    // A later slice's name starts the set at its first slice, as the restore does.
    run_result later = knitinfo({sets + "/BIG.D02"});
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(later.output, expected);
}

TEST_F(Knitinfo, EmptyOriginalInOneHeaderOnlyLastSliceIsWhole)
{
    // With nothing to divide there is still one slice, a header without data. The total of 0 is
    // reached at once, and the mark makes the set whole.
    std::string sets = write_set("sets", plan_even_slice_set(make_original(0), 1000));
    run_result run = knitinfo({sets});
    EXPECT_EQ(run.status, 0);
    // Only the end of the output is looked for, because SET_LINES gives a size of 3000 and would
    // not fit this set.
    EXPECT_NE(run.output.find("  BIG.D00  0 data bytes, last\nWhole: 1 slice holds all 0 bytes.\n"),
              std::string::npos)
        << run.output;
}

// Each row damages a good plan of three slices, writes it and compares the whole output. The
// slices before the faulty one must still be listed, which shows that they are taken in order and
// that the run ends at the first fault.
TEST_F(Knitinfo, VerdictNamesTheFirstProblem)
{
    original_file original = make_original(3000);
    const std::string slice0 = "  BIG.D00  1000 data bytes\n";
    const std::string slice1 = "  BIG.D01  1000 data bytes\n";
    // This line lacks ", last", so it fits only the rows where the third slice has lost its mark
    // or carries another value than 1.
    const std::string slice2 = "  BIG.D02  1000 data bytes\n";
    struct row {
        std::string label;
        // Changes the plan before it is written, so headers, data and file lengths can all be made
        // wrong without touching bytes on disk.
        std::function<void(std::vector<planned_slice> &)> damage;
        int status;
        // Left empty, it means the output of the undamaged set.
        std::string expected;  // SETS/ stands for the set's folder
    } rows[] = {
        {"a missing slice", [](std::vector<planned_slice> &s) { s.erase(s.begin() + 1); }, 1,
         SET_LINES + slice0 + "Not whole: SETS/BIG.D01 is missing.\n"},
        {"another set's name",
         [](std::vector<planned_slice> &s) { s[1].file_name = "OTHER.DAT"; }, 1,
         SET_LINES + slice0 +
             "Not whole: SETS/BIG.D01 is from another set: its file name differs from the first "
             "slice's.\n"},
        {"another set's size", [](std::vector<planned_slice> &s) { s[2].total_size = 3001; }, 1,
         SET_LINES + slice0 + slice1 +
             "Not whole: SETS/BIG.D02 is from another set: its size differs from the first "
             "slice's.\n"},
        {"another day's backup: creation time",
         [](std::vector<planned_slice> &s) { s[1].creation_time.dwLowDateTime ^= 1; }, 1,
         SET_LINES + slice0 +
             "Not whole: SETS/BIG.D01 is from another set: its creation time differs from the "
             "first slice's.\n"},
        {"another day's backup: last-write time",
         [](std::vector<planned_slice> &s) { s[1].last_write_time.dwHighDateTime++; }, 1,
         SET_LINES + slice0 +
             "Not whole: SETS/BIG.D01 is from another set: its last-write time differs from the "
             "first slice's.\n"},
        {"access time and attributes may differ",
         [](std::vector<planned_slice> &s) {
             // Access time and attributes are not compared between slices. The values shown stay
             // those of the first slice, which is why the undamaged output is expected here.
             s[1].last_access_time.dwLowDateTime++;
             s[2].attributes = FILE_ATTRIBUTE_ARCHIVE;
         },
         0, ""},
        {"a later slice shorter than a header",
         [](std::vector<planned_slice> &s) { s[1].truncate_to = 308; }, 1,
         SET_LINES + slice0 + "Not whole: SETS/BIG.D01 has a bad header: it is shorter than a header's 309 bytes.\n"},
        {"the first slice shorter than a header",
         [](std::vector<planned_slice> &s) { s[0].truncate_to = 20; }, 1,
         "Not whole: SETS/BIG.D00 has a bad header: it is shorter than a header's 309 bytes.\n"},
        {"a name field without its end",
         [](std::vector<planned_slice> &s) { s[2].terminate_name = false; }, 1,
         SET_LINES + slice0 + slice1 + "Not whole: SETS/BIG.D02 has a bad header: its name field has no end.\n"},
        {"a name the restore refuses",
         [](std::vector<planned_slice> &s) {
             // All three slices get the name, so they agree with each other and only the rule on
             // names can refuse the set. The fields are still shown before the verdict.
             for (planned_slice &slice : s)
                 slice.file_name = "A:EVIL";
         },
         1, set_lines("A:EVIL") + "Not whole: SETS/BIG.D00 has a bad header: its name cannot be a file name.\n"},
        {"the total reached without a slice marked last",
         [](std::vector<planned_slice> &s) { s[2].last_slice = 0; }, 1,
         SET_LINES + slice0 + slice1 + slice2 +
             "Not whole: all 3000 bytes are there, but no slice is marked last.\n"},
        {"the total reached, then a header-only slice not marked last",
         [](std::vector<planned_slice> &s) {
             // The mark is cleared before the copy is made, so the added slice is unmarked too.
             // The total is reached at BIG.D02, and what follows it must be marked last.
             s[2].last_slice = 0;
             planned_slice tail = s[2];
             // name is the slice's file on disk, while file_name is the name inside its header.
             // Only the first changes, so the slice still belongs to the set.
             tail.name = "BIG.D03";
             tail.data.clear();
             s.push_back(tail);
         },
         1,
         SET_LINES + slice0 + slice1 + slice2 + "  BIG.D03  0 data bytes\n" +
             "Not whole: SETS/BIG.D03 is not marked as the last slice, but the set's 3000 "
             "bytes were all there before it.\n"},
        // After the total exactly one header-only slice may follow: the
        // restore stops at the first one, so a later one marked last is
        // never reached.
        {"the total reached, then two header-only slices, the second marked last",
         [](std::vector<planned_slice> &s) {
             // The data is moved before it is cleared below. BIG.D01 then holds 2000 bytes and
             // completes the 3000, BIG.D02 is the one header-only slice allowed after that, and
             // the verdict falls there without a look at BIG.D03.
             s[1].data += s[2].data;
             s[1].last_slice = 0;
             s[2].data.clear();
             s[2].last_slice = 0;
             planned_slice tail = s[2];
             tail.name = "BIG.D03";
             tail.last_slice = 1;
             s.push_back(tail);
         },
         1,
         SET_LINES + slice0 + "  BIG.D01  2000 data bytes\n" + "  BIG.D02  0 data bytes\n" +
             "Not whole: SETS/BIG.D02 is not marked as the last slice, but the set's 3000 "
             "bytes were all there before it.\n"},
        {"the total reached, then a header-only slice marked last",
         [](std::vector<planned_slice> &s) {
             // The mark moves from the third slice to an empty fourth, which ends the set properly
             // and is counted, hence 4 slices.
             s[2].last_slice = 0;
             planned_slice tail = s[2];
             tail.name = "BIG.D03";
             tail.data.clear();
             tail.last_slice = 1;
             s.push_back(tail);
         },
         0,
         SET_LINES + slice0 + slice1 + slice2 + "  BIG.D03  0 data bytes, last\n" +
             "Whole: 4 slices hold all 3000 bytes.\n"},
        {"marked 2 is not marked last",
         [](std::vector<planned_slice> &s) { s[2].last_slice = 2; }, 1,
         SET_LINES + slice0 + slice1 + slice2 +
             "Not whole: all 3000 bytes are there, but no slice is marked last.\n"},
        {"a slice marked last before the total",
         [](std::vector<planned_slice> &s) { s[1].last_slice = 1; }, 1,
         SET_LINES + slice0 + "  BIG.D01  1000 data bytes, last\n" +
             "Not whole: SETS/BIG.D01 is marked as the last slice, but the set holds only 2000 "
             "of 3000 bytes.\n"},
        {"data beyond the total",
         [](std::vector<planned_slice> &s) { s[2].data += "extra"; }, 1,
         SET_LINES + slice0 + slice1 + "  BIG.D02  1005 data bytes, last\n" +
             "Not whole: SETS/BIG.D02 holds 1005 data bytes, but the set lacks only 1000 of its 3000 bytes.\n"},
        {"data after the total was reached",
         [](std::vector<planned_slice> &s) {
             s[2].last_slice = 0;
             planned_slice tail = s[2];
             tail.name = "BIG.D03";
             // One byte is enough, as the set lacks 0 by then. The slice is marked last, yet the
             // verdict is about its data, so the mark does not excuse the surplus.
             tail.data = "x";
             tail.last_slice = 1;
             s.push_back(tail);
         },
         1,
         SET_LINES + slice0 + slice1 + slice2 + "  BIG.D03  1 data bytes, last\n" +
             "Not whole: SETS/BIG.D03 holds 1 data bytes, but the set lacks only 0 of its 3000 bytes.\n"},
    };
    // Numbers the folders, so that no row finds a slice left by an earlier one, such as BIG.D03.
    int n = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        // The plan is made anew for each row, because damage changes it in place.
        std::vector<planned_slice> slices = plan_even_slice_set(original, 1000);
        r.damage(slices);
        std::string sets = write_set("set" + std::to_string(n++), slices);
        run_result run = knitinfo({sets});
        std::string expected = r.expected.empty()
                                   ? SET_LINES + slice0 + slice1 + "  BIG.D02  1000 data bytes, last\n" +
                                         "Whole: 3 slices hold all 3000 bytes.\n"
                                   : r.expected;
        // Replaces the four letters and keeps the slash. The loop ends when no SETS/ is left, so
        // the folder's own path must not contain it.
        for (size_t at; (at = expected.find("SETS/")) != std::string::npos;)
            expected.replace(at, 4, sets);
        EXPECT_EQ(run.status, r.status);
        EXPECT_EQ(run.output, expected);
    }
}

TEST_F(Knitinfo, MoreThanOneHundredSlicesAreNeeded)
{
    original_file original = make_original(3000);
    std::vector<planned_slice> slices = plan_even_slice_set(original, 10);  // 300 slices
    // Keeps BIG.D00 to BIG.D99, which hold 1000 of the 3000 bytes. No two digits can name the next
    // slice, so the verdict speaks of the limit and not of a missing file.
    slices.resize(100);
    std::string sets = write_set("sets", slices);
    run_result run = knitinfo({sets});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("  BIG.D99  10 data bytes\n"
                              "Not whole: the set needs more than 100 slices; slice names end at 99.\n"),
              std::string::npos)
        << run.output;
}

// The other side of the limit: a hundred slices, the last marked last.
TEST_F(Knitinfo, OneHundredSlicesAreWhole)
{
    original_file original = make_original(3000);
    // 3000 bytes at 30 each fill exactly the names 00 to 99, and the last one carries the mark.
    std::string sets = write_set("sets", plan_even_slice_set(original, 30));  // 100 slices
    run_result run = knitinfo({sets});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("  BIG.D99  30 data bytes, last\n"
                              "Whole: 100 slices hold all 3000 bytes.\n"),
              std::string::npos)
        << run.output;
}

// Only the low half of the size would make this slice 1000 data bytes,
// which is just what the set lacks.
TEST_F(Knitinfo, SliceOfFourGibibytesOrMoreIsDataBeyondTheTotal)
{
    original_file original = make_original(3000);
    std::string sets = write_set("sets", plan_even_slice_set(original, 1000));
    std::error_code error;
    // Lengthening the file leaves its header and first 1000 bytes as they were, so only the length
    // is wrong: 4294967296 + 309 + 1000, less the header's 309, is the 4294968296 in the message.
    // The error_code form does not throw, which lets the test be skipped where such a file can't
    // be made.
    fs::resize_file(sets + "/BIG.D02", (1ull << 32) + 309 + 1000, error);
    if (error)
        GTEST_SKIP() << "cannot make a sparse file of 4 GiB here: " << error.message();
    run_result run = knitinfo({sets});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("Not whole: " + sets + "/BIG.D02 holds 4294968296 data bytes, but "
                              "the set lacks only 1000 of its 3000 bytes.\n"),
              std::string::npos)
        << run.output;
}

TEST_F(Knitinfo, NoSetOrAUsageErrorEndsWithTwo)
{
    // The folder must exist, so that the message is about the names in it and not about the
    // folder.
    fs::create_directories(root + "/empty");
    const std::string usage = "Usage: knitinfo SOURCE\nknitinfo --help tells more.\n";
    // No argument and an empty one are treated alike. X is a single character, too short to have
    // two digits put at its end.
    struct row {
        std::vector<std::string> args;
        std::string expected;  // ROOT/ stands for the test's folder
    } rows[] = {
        {{}, "Name the slice set: its folder, its first slice or the original name.\n" + usage},
        {{""}, "Name the slice set: its folder, its first slice or the original name.\n" + usage},
        {{"-v"}, "-v is not an option of knitinfo.\n" + usage},
        {{"a", "b"}, "knitinfo takes one SOURCE.\n" + usage},
        {{"ROOT/empty"}, "There is no slice set in ROOT/empty: no name there ends in 00.\n"},
        {{"ROOT/empty/BIG.DAT"},
         "There is no slice set for ROOT/empty/BIG.DAT: ROOT/empty/BIG.D00 does not exist.\n"},
        {{"X"}, "X cannot name a slice set: a slice's name ends in two digits.\n"},
    };
    for (const row &r : rows) {
        std::vector<std::string> args;
        // In an argument the placeholder counts only at the start. substr(4) keeps the slash, so
        // ROOT/empty becomes the scratch folder followed by /empty.
        for (std::string arg : r.args)
            args.push_back(arg.rfind("ROOT/", 0) == 0 ? root + arg.substr(4) : arg);
        std::string expected = r.expected;
        // The expected text may hold the placeholder more than once, as the BIG.DAT row does, so
        // it is replaced until none is left.
        for (size_t at; (at = expected.find("ROOT/")) != std::string::npos;)
            expected.replace(at, 4, root);
        SCOPED_TRACE(expected);
        run_result run = knitinfo(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, expected);
    }
    // Asking for help or the version is no usage error and ends with 0, where the rows above end
    // with 2.
    run_result help = knitinfo({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("Usage: knitinfo SOURCE\n", 0), 0u);
    run_result version = knitinfo({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, version_text("KNITINFO"));
}

// Whole means knitpack would restore the set here, and no file system here
// takes a name of more than 255 bytes: the header's field holds up to 271.
TEST_F(Knitinfo, NameLongerThanAFileSystemTakesIsNotWhole)
{
    // The longest name accepted, the first one refused, and the longest that the header can carry.
    struct row {
        size_t length;
        int status;
    } rows[] = {{255, 0}, {256, 1}, {271, 1}};
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.length) + " bytes");
        original_file original = make_original(3000);
        // The ending takes 4 of the bytes, so a length of 255 means 251 times N and then .DAT.
        original.name = std::string(r.length - 4, 'N') + ".DAT";
        std::vector<planned_slice> slices = plan_even_slice_set(original, 1000);
        // The files on disk get short names, BIG.D00 to BIG.D02, since slices named after a name
        // that is too long could not be created. The long name then stands only in the headers.
        for (size_t i = 0; i < slices.size(); i++)
            slices[i].name = slice_name_for("BIG.DAT", (uint32_t)i);
        std::string sets = write_set("sets" + std::to_string(r.length), slices);
        run_result run = knitinfo({sets});
        EXPECT_EQ(run.status, r.status);
        std::string verdict =
            r.status == 0 ? "Whole: 3 slices hold all 3000 bytes.\n"
                          : "Not whole: the name in " + sets + "/BIG.D00 is " +
                                std::to_string(r.length) +
                                " bytes long; no file here can have a name of more than 255 "
                                "bytes.\n";
        // The fields come first and the verdict last, whatever it is. Each end of the output is
        // compared by itself, and the lines between are left unchecked.
        EXPECT_EQ(run.output.substr(0, set_lines(original.name).size()), set_lines(original.name));
        // Taking the smaller size keeps the start position from wrapping below zero when the
        // output is shorter than the verdict. The comparison then fails in the normal way.
        EXPECT_EQ(run.output.substr(run.output.size() - std::min(run.output.size(), verdict.size())),
                  verdict);
    }
}

TEST_F(Knitinfo, ControlBytesInAHeaderNameAreShownEscaped)
{
    original_file original = make_original(3000);
    // A slice size of 3000 puts the whole original into one slice, so a single header carries the
    // name.
    std::vector<planned_slice> slices = plan_even_slice_set(original, 3000);
    // 1B and 07 are the escape and bell bytes, which a terminal would take as a command to set its
    // title. The name is refused, but it is shown twice over in text form before that matters:
    // set_lines expects \x1B and \x07 spelled out.
    slices[0].file_name = "BIG\x1b]0;owned\x07.DAT";
    std::string sets = write_set("sets", slices);
    run_result run = knitinfo({sets});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, set_lines("BIG\\x1B]0;owned\\x07.DAT") + "Not whole: " + sets +
                              "/BIG.D00 has a bad header: its name cannot be a file name.\n");
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
}

// C1 controls, as UTF-8 (C2 80 to C2 9F) and as lone bytes, pass the name
// rules but act on a terminal as C0 ones do: shown escaped as well.
TEST_F(Knitinfo, C1ControlsInAHeaderNameAreShownEscaped)
{
    original_file original = make_original(3000);
    std::vector<planned_slice> slices = plan_even_slice_set(original, 3000);
    // The literal is split after 9b because a hex escape takes in every hex digit that follows,
    // and the 2 or the 1 would join it. C2 80 and C2 9F are the ends of the escaped range. C2 A0
    // lies just past it and C3 A9 is a letter, so both come out unchanged.
    slices[0].file_name = "B\xc2\x9b" "2J\x9b" "1m\xc2\x80\xc2\x9f\xc2\xa0\xc3\xa9.DAT";
    std::string sets = write_set("sets", slices);
    run_result run = knitinfo({sets});
    EXPECT_EQ(run.output.rfind(set_lines("B\\xC2\\x9B2J\\x9B1m\\xC2\\x80\\xC2\\x9F\xc2\xa0\xc3\xa9.DAT"), 0),
              0u)
        << run.output;
}

// Names taken from the file system -- the folder given, the slice path --
// are shown escaped in every message, as header names are.
TEST_F(Knitinfo, ControlBytesInPathsAreShownEscaped)
{
    std::string folder = "S\x1b]0;x\x07";
    std::vector<planned_slice> slices = plan_even_slice_set(make_original(3000), 1000);
    // Leaving out the last slice gives a verdict that must name a path, and so the folder with its
    // control bytes.
    slices.pop_back();
    std::string sets = write_set(folder, slices);
    run_result run = knitinfo({sets});
    EXPECT_EQ(run.status, 1);
    std::string shown = root + "/S\\x1B]0;x\\x07";
    EXPECT_NE(run.output.find("Not whole: " + shown + "/BIG.D02 is missing.\n"), std::string::npos)
        << run.output;
    // An empty folder takes the other route, on which the folder itself is named because no set
    // was found.
    fs::create_directories(root + "/E\x1b[2J");
    run_result none = knitinfo({root + "/E\x1b[2J"});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.output, "There is no slice set in " + root + "/E\\x1B[2J: no name there ends in 00.\n");
}

// The error that searched_error reports. GetLastError has no parameters, so each row passes its
// value through this variable.
DWORD search_error = 0;
// Fails as the real search does, by its return value, and leaves the find data unfilled.
HANDLE failing_search(const char *, WIN32_FIND_DATAA *) { return INVALID_HANDLE_VALUE; }
DWORD searched_error(void) { return search_error; }

// A search of the folder that fails for another reason than finding
// nothing is named with its error and what that means; one that finds
// nothing is no slice set. 206 is what Windows gives for a pattern past
// MAX_PATH.
TEST_F(Knitinfo, AFailedSearchOfTheFolderNamesItsError)
{
    std::string folder = root + "/E";
    fs::create_directories(folder);
    std::string none = "There is no slice set in " + folder + ": no name there ends in 00.\n";
    std::string failed = "The folder " + folder + " cannot be searched = ";
    // The first two errors mean that nothing was found and give the same text as an empty folder.
    // The others are named by number, with a meaning where knitinfo has one: 1392 stands alone.
    struct row {
        DWORD error;
        std::string output;
    } rows[] = {
        {ERROR_FILE_NOT_FOUND, none},
        {18, none},
        {ERROR_ACCESS_DENIED, failed + "5 (access denied).\n"},
        {ERROR_PATH_NOT_FOUND, failed + "3 (folder not found).\n"},
        {ERROR_FILENAME_EXCED_RANGE, failed + "206 (name too long).\n"},
        {ERROR_NOT_READY, failed + "21 (drive not ready).\n"},
        {1392, failed + "1392\n"},
    };
    // The table is shared by the whole program, so it is copied here and put back after the loop.
    // The checks between are non-fatal ones: a fatal one would return early and leave the failing
    // search in place for later tests.
    platform_table saved = platform;
    platform.FindFirstFileA = failing_search;
    platform.GetLastError = searched_error;
    for (const row &r : rows) {
        SCOPED_TRACE(r.error);
        search_error = r.error;
        run_result run = knitinfo({folder});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, r.output);
    }
    platform = saved;
}

// A verdict that cannot be written is no verdict: 2, and a message on
// standard error.
TEST_F(Knitinfo, AnOutputErrorEndsWithTwo)
{
    // The set is whole and would end with 0, so the 2 can come only from the failed output.
    std::string sets = write_set("sets", plan_even_slice_set(make_original(3000), 1000));
    std::string error;
    // Here the program name is passed as the first argument, which the knitinfo helper above adds
    // by itself.
    int status = run_with_stdout_full(run_knitinfo, {"knitinfo", sets}, &error);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(error, "knitinfo: standard output cannot be written.\n");
}

// knitinfo with its calls failed in each mode: it only reads, so it writes,
// removes and stamps nothing; it leaks nothing, leaves nothing open, and
// says "Whole" only when every slice was opened, measured and read.
TEST_F(Knitinfo, AFailedCallNeverWritesAndNeverPassesForWhole)
{
    original_file original = make_original(3000);
    std::vector<planned_slice> slices = plan_even_slice_set(original, 1000);
    std::string sets = write_set("sets", slices);
    // The slices' bytes as they were before any fault, for the comparison at the end of the test.
    std::vector<std::string> before;
    for (const planned_slice &slice : slices)
        before.push_back(read_file(sets + "/" + slice.name));
    // Taken before the first run, and every later run must come back to exactly this set.
    std::set<int> descriptors = open_descriptors();
    // The calls that open, measure and read a slice. If one of them fails, the set may not be
    // called whole, while a failure elsewhere does not by itself rule that out.
    const call_mask READS = mask_of(CALL_CreateFileA) | mask_of(CALL_GetFileSize) |
                            mask_of(CALL_ReadFile);
    const call_mask WRITES = mask_of(CALL_WriteFile) | mask_of(CALL_FlushFileBuffers) |
                             mask_of(CALL_DeleteFileA) | mask_of(CALL_SetFileAttributesA) |
                             mask_of(CALL_SetFileTime);
    for (const injection_mode &mode : INJECTION_MODES) {
        // Runs knitinfo again and again within one mode, with a different call failing each time,
        // and counts the runs in which one did.
        int failed_runs = fail_each_call_in_turn(mode, [&](const fault_plan &plan) {
            install_faulty_platform(plan);
            run_result run = knitinfo({sets});
            // The faulty platform is taken off before anything is checked, and before either
            // return, so it can't affect the checks or outlast the run.
            fault_record record = remove_faulty_platform();
            if (!record.injected)
                return record;
            SCOPED_TRACE(std::string(mode.name) + ": call " + std::to_string(plan.failing_call) +
                         " (" + record.injected_call + ")\n" + run.output);
            bool read_failed = false;
            for (const call_event &event : record.events) {
                // Looks at every call marked as failed, not just at the injected one, and
                // remembers a failure to the end of the loop.
                read_failed = read_failed || (event.failed && (READS & mask_of(event.call)) != 0);
                // An attempt to write is enough to fail the test, whether or not the call
                // succeeded.
                EXPECT_EQ(WRITES & mask_of(event.call), 0u) << call_name(event.call);
            }
            EXPECT_TRUE(output_calls(record).empty()) << "a file opened for writing";
            // Each status has its own proof: 0 needs "Whole: " and no failed read, 1 needs "Not
            // whole: ", and anything else must be 2 with some reason given.
            if (run.status == 0) {
                EXPECT_FALSE(read_failed) << "whole, though a slice was not read";
                EXPECT_NE(run.output.find("Whole: "), std::string::npos);
            } else if (run.status == 1) {
                EXPECT_NE(run.output.find("Not whole: "), std::string::npos);
            } else {
                EXPECT_EQ(run.status, 2);
                EXPECT_FALSE(run.output.empty()) << "no reason given";
            }
            EXPECT_EQ(record.unreleased_blocks, 0) << "memory leaked";
            EXPECT_EQ(record.foreign_releases, 0);
            // Comparing the whole sets finds a handle left open, and also one closed that was not
            // knitinfo's own.
            EXPECT_EQ(open_descriptors(), descriptors) << "a handle was left open";
            return record;
        });
        // Without this, a mode in which no call was made to fail would pass with nothing checked.
        EXPECT_GE(failed_runs, 3) << mode.name << ": fewer runs than slices";
    }
    // Compares the files themselves after all modes, which would also show a change made by a call
    // that is not in WRITES.
    for (size_t i = 0; i < slices.size(); i++)
        EXPECT_TRUE(read_file(sets + "/" + slices[i].name) == before[i]) << slices[i].name;
}

}  // namespace
