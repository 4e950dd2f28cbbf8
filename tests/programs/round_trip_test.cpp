// round_trip_test.cpp -- files cut by the real knitslice, checked by
// knitinfo and restored by knitpack: every byte, both times the restore can
// set and the read-only bit come back.
//
// The cases are drawn from a fixed seed (KNITPACK_ROUND_TRIP_SEED picks
// another), which every failure names, so a failing case can be run again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/basics.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

// One row of input for round_trip: the random test builds its rows from the generator, the edge
// test lists them by hand. The label serves only the failure trace; the other fields steer the cut
// or the checks.
struct round_trip_case {
    std::string label;
    std::string name;
    size_t size;
    // Handed to knitslice as -s and counts the 309 header bytes too, so a slice carries slice_size
    // - 309 bytes of data: 310 carries one.
    uint64_t slice_size;
    bool read_only;
    size_t slices;  // 0: not checked
};

// An unset or empty variable gives the built-in seed. Other text is read as decimal: "42" gives
// 42, text with no leading number gives 0, and the cast keeps 32 bits of a larger value.
uint32_t seed_in_use()
{
    const char *text = getenv("KNITPACK_ROUND_TRIP_SEED");
    return text != nullptr && text[0] != '\0' ? (uint32_t)strtoul(text, nullptr, 10) : 20240611u;
}

class RoundTrip : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so each gets its own folder and case numbers
    // may start at 0 again.
    std::string root;

    void SetUp() override
    {
        root = make_scratch_folder("round-trip", true);
        ASSERT_FALSE(root.empty());
    }

    void TearDown() override
    {
        // TearDown runs even when the assertion in SetUp failed, and then there is no folder to
        // remove.
        if (!root.empty())
            remove_scratch_folder(root);
    }

    // Cuts, checks and restores one file; `random` fills it.
    void round_trip(const round_trip_case &c, int number, std::mt19937 &random)
    {
        SCOPED_TRACE(c.label + ": " + c.name + ", " + std::to_string(c.size) + " bytes, -s " +
                     std::to_string(c.slice_size) + (c.read_only ? ", read-only" : ""));
        std::string tag = std::to_string(number);
        // The number keeps the cases of one test apart. The set folder must start empty, as the
        // slice count below takes in whatever lies there.
        std::string from = root + "/from" + tag, set = root + "/set" + tag, out = root + "/out" + tag;
        for (const std::string &folder : {from, set, out})
            fs::create_directories(folder);
        // One draw per byte, and none for an empty file. The filling comes before the first
        // assertion, so a case that fails an assertion has still used up its draws and later cases
        // get the same bytes.
        std::string content(c.size, '\0');
        for (char &byte : content)
            byte = (char)random();
        std::string original = from + "/" + c.name;
        ASSERT_TRUE(write_file(original, content));
        // Times with a part below a second, to the 100 ns a header carries.
        struct timespec times[2] = {{1234567890 + number, 987654300}, {1111111111 + number, 222222200}};
        // The first entry is the last access, the second the last write. This must follow
        // write_file, which would move the last-write time again.
        ASSERT_EQ(utimensat(AT_FDCWD, original.c_str(), times, 0), 0);
        // Done last, since an ordinary user could not open a 0444 file for writing. Changing the
        // mode leaves both times alone.
        if (c.read_only) {
            ASSERT_EQ(chmod(original.c_str(), 0444), 0);
        }

        process_result cut = run_without_terminal(
            {KNITSLICE_PROGRAM, "-s", std::to_string(c.slice_size), original, set});
        // A failed ASSERT returns from round_trip alone; the caller's loop goes on with the next
        // case.
        ASSERT_EQ(cut.status, 0) << cut.output;
        if (c.slices != 0) {
            EXPECT_EQ((size_t)std::distance(fs::directory_iterator(set), {}), c.slices);
        }
        process_result info = run_without_terminal({KNITINFO_PROGRAM, set});
        EXPECT_EQ(info.status, 0) << info.output;
        // Exit status 0 is not enough: knitinfo also returns it for an unsealed set, as the test
        // of long names shows. Only this text proves the seal was there and checked.
        EXPECT_NE(info.output.find(" bytes; sealed: every byte checked.\n"), std::string::npos)
            << info.output;

        process_result restore = run_without_terminal({KNITPACK_PROGRAM, set, out});
        ASSERT_EQ(restore.status, 0) << restore.output;
        std::string restored = out + "/" + c.name;
        struct stat status;
        // The times are taken before read_file opens the restored file, because reading it may
        // move its last-access time.
        ASSERT_EQ(stat(restored.c_str(), &status), 0);
        EXPECT_EQ(status.st_mtim.tv_sec, times[1].tv_sec);
        EXPECT_EQ(status.st_mtim.tv_nsec, times[1].tv_nsec);
        EXPECT_EQ(status.st_atim.tv_sec, times[0].tv_sec);
        EXPECT_EQ(status.st_atim.tv_nsec, times[0].tv_nsec);
        // Read-only means that owner, group and others all lack the write bit: 0444 & 0222 is 0,
        // while 0644 & 0222 is 0200.
        EXPECT_EQ((status.st_mode & 0222) == 0, c.read_only);
        // Compared inside EXPECT_TRUE so that a mismatch prints the short message, not two strings
        // of up to several megabytes.
        EXPECT_TRUE(read_file(restored) == content) << "restored bytes differ";
    }
};

TEST_F(RoundTrip, RandomFilesAndSliceSizesComeBackWhole)
{
    uint32_t seed = seed_in_use();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (KNITPACK_ROUND_TRIP_SEED)");
    // One generator draws all twelve cases first and then the contents, so an added or removed
    // draw changes everything after it for the same seed.
    std::mt19937 random(seed);
    std::vector<round_trip_case> cases;
    for (int i = 0; i < 12; i++) {
        size_t size = random() % 400000;
        // Any size from the smallest that keeps the set within 100 slices to
        // one that holds the whole file with room to spare.
        uint64_t smallest = (size + 99) / 100 + 309;
        // Reached only by size 0, where (0 + 99) / 100 + 309 is 309 and leaves no room for data.
        // Sizes 1 to 100 already give 310.
        if (smallest < 310)
            smallest = 310;
        // For 1000 bytes the smallest is 10 + 309 = 319, which makes 100 slices of 10 bytes. The
        // draw adds 0 to 1999, and at 2318 one slice holds the file. The added 1000 also keeps the
        // divisor above zero for an empty file.
        uint64_t slice_size = smallest + random() % (size + 1000);
        cases.push_back({"random", "R" + std::to_string(i) + ".BIN", size, slice_size,
                         random() % 2 == 0, 0});
    }
    int number = 0;
    for (const round_trip_case &c : cases)
        round_trip(c, number++, random);
}

TEST_F(RoundTrip, EdgeSizesComeBackWhole)
{
    std::mt19937 random(seed_in_use());
    // The counts follow from size / (slice size - 309), rounded up, but an empty file still takes
    // one slice. In the last row 1457664 leaves 1457355 bytes of data, so two slices hold 2914710
    // of the 2915328 bytes and the remaining 618 need a third.
    const round_trip_case cases[] = {
        {"an empty file", "EMPTY.TXT", 0, 1457664, true, 1},
        {"data of exactly one chunk per slice", "CHUNK.DAT", 3 * 65536, 65536 + 309, false, 3},
        {"slices of two chunks, the last one chunk", "TWO.DAT", 5 * 65536, 2 * 65536 + 309, true, 3},
        {"the whole file of two chunks in one slice", "ONE.DAT", 2 * 65536, 2 * 65536 + 309, false, 1},
        {"a slice of one byte of data", "TINY.DAT", 1, 310, false, 1},
        {"exactly 100 slices", "HUNDRED.DAT", 100 * 777, 777 + 309, false, 100},
        {"exactly 100 slices, the last one byte", "HUNDRED.ONE", 99 * 700 + 1, 700 + 309, true, 100},
        {"the default size", "DEFAULT.DAT", 1457664 * 2, 1457664, false, 3},
    };
    int number = 0;
    for (const round_trip_case &c : cases)
        round_trip(c, number++, random);
}

// The seal has room while the name and its NUL end before it: at 249
// bytes, not at 250, where the set is made unsealed and knitslice says so.
TEST_F(RoundTrip, NamesUpTo249BytesAreSealed)
{
    struct row {
        // The whole file name in bytes, extension included.
        size_t length;
        bool sealed;
    } rows[] = {{249, true}, {250, false}, {255, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.length) + " bytes");
        std::string tag = std::to_string(r.length);
        std::string from = root + "/from" + tag, set = root + "/set" + tag, out = root + "/out" + tag;
        for (const std::string &folder : {from, set, out})
            fs::create_directories(folder);
        // The four bytes taken off come back with the extension: 245 + 4 = 249.
        std::string name = std::string(r.length - 4, 'n') + ".DAT";
        std::string content(5000, 'c');
        ASSERT_TRUE(write_file(from + "/" + name, content));
        // A slice of 2309 bytes carries 2000 of data, so the 5000 bytes make three slices.
        process_result cut =
            run_without_terminal({KNITSLICE_PROGRAM, "-s", "2309", from + "/" + name, set});
        ASSERT_EQ(cut.status, 0) << cut.output;
        std::string said = "leaves no room for a seal: the set is made unsealed";
        // Comparing two truth values checks both directions: the notice must appear for an
        // unsealed set and must be absent for a sealed one.
        EXPECT_EQ(cut.output.find(said) != std::string::npos, !r.sealed) << cut.output;
        process_result info = run_without_terminal({KNITINFO_PROGRAM, set});
        EXPECT_EQ(info.status, 0) << info.output;
        EXPECT_EQ(info.output.find("; sealed: every byte checked.\n") != std::string::npos, r.sealed)
            << info.output;
        EXPECT_EQ(info.output.find("Seal:        none: the set carries no seal") != std::string::npos,
                  !r.sealed)
            << info.output;
        // Having no seal is no error: the longer names must be restored with status 0 as well.
        process_result restore = run_without_terminal({KNITPACK_PROGRAM, set, out});
        EXPECT_EQ(restore.status, 0) << restore.output;
        EXPECT_TRUE(read_file(out + "/" + name) == content);
    }
}

// Each way a slice can disagree with its seal, done to a set knitslice
// made: knitinfo names the slice, knitpack stops with 246 naming it, and
// the file it leaves never carries the original's times.
TEST_F(RoundTrip, EachMismatchWithTheSealStopsBothPrograms)
{
    std::string from = root + "/from";
    fs::create_directories(from);
    std::string content;
    // The i / 13 term keeps the pattern from repeating every 256 bytes, as i * 7 alone would.
    for (size_t i = 0; i < 5000; i++)
        content.push_back((char)(i * 7 + i / 13));
    ASSERT_TRUE(write_file(from + "/BIG.DAT", content));
    struct timespec times[2] = {{1234567890, 0}, {1111111111, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (from + "/BIG.DAT").c_str(), times, 0), 0);
    // Two cuts of the one unchanged file: the same headers but for the seal.
    std::string other = root + "/other";
    fs::create_directories(other);
    // At 1309 a slice carries 1000 bytes, so each cut here makes five full slices, BIG.D00 to
    // BIG.D04. The damage cases rely on those names.
    ASSERT_EQ(run_without_terminal({KNITSLICE_PROGRAM, "-s", "1309", from + "/BIG.DAT", other}).status, 0);
    std::string again = root + "/again";
    fs::create_directories(again);
    ASSERT_EQ(run_without_terminal({KNITSLICE_PROGRAM, "-s", "1309", from + "/BIG.DAT", again}).status, 0);
    // The eight bytes at offset 288 are the set's identity: equal in the slices of one cut,
    // different between two cuts of the same file.
    auto identity = [](const std::string &slice) { return read_file(slice).substr(288, 8); };
    EXPECT_NE(identity(other + "/BIG.D00"), identity(again + "/BIG.D00")) << "one identity drawn twice";
    EXPECT_EQ(identity(other + "/BIG.D00"), identity(other + "/BIG.D04"));

    // Toggles a single bit and keeps the file's length, so a size check cannot notice it. The
    // offset must lie within the file.
    auto flip = [](const std::string &path, size_t at) {
        std::string bytes = read_file(path);
        bytes[at] ^= 0x04;
        write_file(path, bytes);
    };
    // The bytes a seal takes, as an unsealed slice has them.
    auto unseal = [](const std::string &path) {
        // Both replacements keep the length. The second clears offsets 287 to 308, ending right
        // before the data at 309.
        std::string bytes = read_file(path);
        bytes.replace(33, 4, 4, '\0');
        bytes.replace(287, 22, 22, '\0');
        write_file(path, bytes);
    };
    // The damage functions capture flip, unseal and the other cut's path by reference, so the rows
    // may be used only while this test's locals live.
    struct mismatch {
        std::string label;
        std::function<void(const std::string &set)> damage;
        // Not necessarily the slice that was damaged: with the seal gone from slice 00, slice 01
        // is the first to differ from it and is the one named.
        std::string slice;  // named by both programs
        std::string said;   // after the slice's path
        // Rows that leave this out get 246; the two that damage slice 00's header while keeping
        // its seal mark give 252.
        int status = 246;   // knitpack's
    } cases[] = {
        {"a bit of slice 02's data", [&](const std::string &set) { flip(set + "/BIG.D02", 309 + 500); },
         "BIG.D02", " is damaged: its data does not match its seal.\n"},
        {"the first data byte of slice 00", [&](const std::string &set) { flip(set + "/BIG.D00", 309); },
         "BIG.D00", " is damaged: its data does not match its seal.\n"},
        {"the last slice cut short",
         [&](const std::string &set) {
             std::string bytes = read_file(set + "/BIG.D04");
             write_file(set + "/BIG.D04", bytes.substr(0, bytes.size() - 1));
         },
         "BIG.D04", " is damaged: its data does not match its seal.\n"},
        {"an attribute bit of slice 01", [&](const std::string &set) { flip(set + "/BIG.D01", 1); },
         "BIG.D01", " is damaged: its header does not match its seal.\n"},
        {"the mark of slice 03", [&](const std::string &set) { flip(set + "/BIG.D03", 34); },
         "BIG.D03", " is damaged: its header does not match its seal.\n"},
        // Refused before anything is created: the name may be what changed.
        {"the checksum field of slice 00", [&](const std::string &set) { flip(set + "/BIG.D00", 302); },
         "BIG.D00", " is damaged: its header does not match its seal.\n", 252},
        {"a bit of slice 00's name", [&](const std::string &set) { flip(set + "/BIG.D00", 38); },
         "BIG.D00", " is damaged: its header does not match its seal.\n", 252},
        {"slice 01 of another cut",
         [&](const std::string &set) { fs::copy_file(other + "/BIG.D01", set + "/BIG.D01",
                                                     fs::copy_options::overwrite_existing); },
         "BIG.D01", " is from another set: its seal differs from the first slice's.\n"},
        {"slice 02 in the place of 03",
         [&](const std::string &set) { fs::copy_file(set + "/BIG.D02", set + "/BIG.D03",
                                                     fs::copy_options::overwrite_existing); },
         "BIG.D03", " is slice 02 of its set, not slice 03.\n"},
        {"slice 01 without its seal", [&](const std::string &set) { unseal(set + "/BIG.D01"); },
         "BIG.D01", " is from another set: its seal differs from the first slice's.\n"},
        {"slice 00 without its seal, the rest sealed",
         [&](const std::string &set) { unseal(set + "/BIG.D00"); },
         "BIG.D01", " is from another set: its seal differs from the first slice's.\n"},
    };
    int number = 0;
    for (const mismatch &c : cases) {
        SCOPED_TRACE(c.label);
        std::string tag = std::to_string(number++);
        std::string set = root + "/set" + tag, out = root + "/out" + tag;
        fs::create_directories(set);
        fs::create_directories(out);
        // Damage changes the slices in place, so each case needs a fresh cut.
        ASSERT_EQ(run_without_terminal({KNITSLICE_PROGRAM, "-s", "1309", from + "/BIG.DAT", set}).status, 0);
        c.damage(set);
        process_result info = run_without_terminal({KNITINFO_PROGRAM, set});
        // knitinfo returns 1 for each of these mismatches, whichever status knitpack ends with.
        EXPECT_EQ(info.status, 1) << info.output;
        EXPECT_NE(info.output.find("Not whole: " + set + "/" + c.slice + c.said), std::string::npos)
            << info.output;
        process_result restore = run_without_terminal({KNITPACK_PROGRAM, set, out});
        EXPECT_EQ(restore.status, c.status) << restore.output;
        // With 252 the output folder must stay empty; with 246 a partly restored file may remain,
        // and is looked at below.
        if (c.status == 252) {
            EXPECT_TRUE(fs::is_empty(out)) << "a file was created";
        }
        EXPECT_NE(restore.output.find(set + "/" + c.slice + c.said), std::string::npos)
            << restore.output;
        struct stat status;
        // A missing file passes too. If one was left, whole seconds are enough to tell the
        // original's time from the moment of the restore.
        if (stat((out + "/BIG.DAT").c_str(), &status) == 0) {
            EXPECT_NE(status.st_mtim.tv_sec, times[1].tv_sec) << "stamped as the original";
        }
    }
}

}  // namespace
