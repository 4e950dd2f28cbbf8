// restore_oracle_test.cpp -- the oracle the fuzzer and fault injection
// judge by: it calls a set whole only when it is, and each of its rules
// both passes a right outcome and names a wrong one. The outcomes are made
// here by hand, without the program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/basics.h"
#include "tests/support/restore_oracle.h"
#include "tests/support/slice_writer.h"

namespace {

// Public: the cases' steps reach the folders and the original.
class RestoreOracle : public ::testing::Test {
public:
    // `sets` holds the slices and `out` is the destination folder. They are kept apart so that the
    // slices do not count among the destination's other files.
    std::string root, sets, out;
    original_file original;

    // A fatal failure here makes the test framework skip the test body, so the cases can rely on
    // both folders being there.
    void SetUp() override
    {
        root = make_scratch_folder("oracle", true);
        ASSERT_FALSE(root.empty());
        sets = root + "/sets";
        out = root + "/out";
        ASSERT_EQ(mkdir(sets.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        original.name = "BIG.DAT";
        // Since 7 is odd, the 250 values are all different modulo 256. A part taken from the wrong
        // place therefore differs at its very first byte: byte 0 is 3, byte 100 is 191.
        for (size_t i = 0; i < 250; i++)
            original.content.push_back((char)(i * 7 + 3));
        // Three different times, so that one used in place of another shows; a case below passes
        // the creation time as the last-write time for that purpose.
        original.creation_time = filetime_from_unix(1200000000, 0);
        original.last_write_time = filetime_from_unix(1300000000, 1234500);
        original.last_access_time = filetime_from_unix(1300000100, 7000);
    }

    void TearDown() override { remove_scratch_folder(root); }

    // Three slices of 100, 100 and 50 bytes, changed as the case says.
    void write_set(const std::function<void(std::vector<planned_slice> &)> &change)
    {
        // The sizes add up to the original's 250 bytes. The change works on the plan before
        // anything is written, so it may add, drop or edit slices; a null one leaves the plan as
        // it is.
        std::vector<planned_slice> slices = plan_slice_set(original, {100, 100, 50});
        if (change)
            change(slices);
        std::string error;
        ASSERT_TRUE(write_slices(sets, slices, &error)) << error;
    }

    // The file as a right restore leaves it.
    void restore_by_hand(const std::string &content, const FILETIME &last_write)
    {
        // The name must be the one in slice 00's header, or the oracle would look for the restored
        // file elsewhere.
        std::string path = out + "/BIG.DAT";
        ASSERT_TRUE(write_file(path, content));
        // utimensat takes the last-access time first and the last-write time second. It comes
        // after the writing, which would otherwise move the last-write time again.
        struct timespec times[2] = {timespec_of(original.last_access_time),
                                    timespec_of(last_write)};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
};

// One set and the verdict expected of it; `change` turns the planned three slices into the case's
// set.
struct model_case {
    const char *name;
    std::function<void(std::vector<planned_slice> &)> change;
    const char *why_not;  // empty: the set is whole
};

TEST_F(RestoreOracle, CallsASetWholeOnlyWhenItIsOneSetsWithItsLastSlice)
{
    // Each case bends one rule. A last_slice of 2 is not the mark 1, so the search goes on to
    // slice 03, and a slice cut to 300 bytes is 9 short of a header.
    const model_case cases[] = {
        {"as written", nullptr, ""},
        {"another last-access time", [](auto &s) { s[1].last_access_time.dwLowDateTime++; }, ""},
        {"other attributes", [](auto &s) { s[2].attributes = FILE_ATTRIBUTE_READONLY; }, ""},
        {"the total reached before the slice marked last, which holds nothing",
         [](auto &s) {
             // Slice 02 brings the data to 250 without ending the set, so one more slice is
             // allowed, provided it is marked last.
             s[2].last_slice = 0;
             s.push_back(s[2]);
             s[3].name = "BIG.D03";
             // The copy still carries slice 02's 50 bytes; left in, they would make 300 of 250 and
             // break another rule.
             s[3].data.clear();
             s[3].last_slice = 1;
         },
         ""},
        {"the total reached, then two header-only slices, the second marked last",
         [](auto &s) {
             s[2].last_slice = 0;
             s.push_back(s[2]);
             s[3].name = "BIG.D03";
             s[3].data.clear();
             // Slice 04 copies the emptied slice 03. It is never reached, because slice 03 is
             // refused for lacking the mark.
             s.push_back(s[3]);
             s[4].name = "BIG.D04";
             s[4].last_slice = 1;
         },
         "slice 03 follows the whole data but is not marked last"},
        {"a missing middle slice", [](auto &s) { s.erase(s.begin() + 1); }, "slice 01 is missing"},
        {"another name", [](auto &s) { s[1].file_name = "OTHER.DAT"; },
         "slice 01 is of another set: its file name differs"},
        {"another size", [](auto &s) { s[2].total_size = 251; },
         "slice 02 is of another set: its size differs"},
        {"another creation and last-write time",
         [](auto &s) {
             // Two fields at once, to see the names joined by "and" and the plural "differ".
             s[1].creation_time.dwLowDateTime++;
             s[1].last_write_time.dwLowDateTime++;
         },
         "slice 01 is of another set: its creation time and last-write time differ"},
        {"no slice marked last", [](auto &s) { s[2].last_slice = 2; }, "slice 03 is missing"},
        {"marked last too early", [](auto &s) { s[1].last_slice = 1; },
         "slice 01 is marked last with only 200 of 250 bytes"},
        {"more data than the total",
         [](auto &s) {
             // Changed in every slice, so that none seems to be of another set; then 200 + 50
             // bytes exceed the 249 at slice 02.
             for (auto &slice : s)
                 slice.total_size = 249;
         },
         "slice 02 holds more data than the set lacks"},
        {"a header cut short", [](auto &s) { s[1].truncate_to = 300; },
         "slice 01's header is cut short"},
        {"a name without end", [](auto &s) { s[0].terminate_name = false; },
         "slice 00's name has no end"},
    };
    for (const model_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is made anew for each case: a BIG.D03 left by an earlier one would spoil the
        // case that expects slice 03 to be missing.
        remove_scratch_folder(sets);
        ASSERT_EQ(mkdir(sets.c_str(), 0700), 0);
        write_set(c.change);
        set_model model = model_slice_set(sets + "/BIG.D00");
        // The whole text is compared, so the slice's number and the reason must both be right; for
        // a whole set it must be empty.
        EXPECT_EQ(model.why_not, c.why_not);
        EXPECT_EQ(model.whole, std::string(c.why_not).empty());
        if (model.whole) {
            // Compared inside EXPECT_TRUE, so a failure does not print the binary content.
            EXPECT_TRUE(model.data == original.content);
        }
    }
}

// `run` stands in for the program: it leaves the files as an outcome would, while status and
// answered_yes are simply told to the oracle.
struct outcome_case {
    const char *name;
    std::function<void(std::vector<planned_slice> &)> set_change;
    bool older_file;  // a file at the destination before the run
    std::function<void(RestoreOracle *)> run;
    int status;
    bool answered_yes;
    // The start of one rule it must name, {sets} and {out} standing for
    // the folders; empty: it must name none.
    std::string complaint;
};

// Each case sets up the folders, takes the scene, acts out the run and then asks for the verdict.
// Most wrong outcomes are a right one with a single thing spoilt.
TEST_F(RestoreOracle, NamesEveryBrokenRuleAndNoKeptOne)
{
    auto restore = [](RestoreOracle *t) {
        t->restore_by_hand(t->original.content, t->original.last_write_time);
    };
    auto nothing = [](RestoreOracle *) {};
    // Writes a piece of the original without setting its times, which the oracle checks only after
    // exit 0. The inner lambda copies from and length, because they are gone once the outer one
    // returns.
    auto part = [](size_t from, size_t length) {
        return [from, length](RestoreOracle *t) {
            ASSERT_TRUE(write_file(t->out + "/BIG.DAT", t->original.content.substr(from, length)));
        };
    };
    const outcome_case cases[] = {
        {"restored", nullptr, false, restore, 0, false, ""},
        {"refused, nothing written", nullptr, false, nothing, 249, false, ""},
        {"stopped after a part of the data", nullptr, false, part(0, 100), 246, false, ""},
        {"replaced after a yes", nullptr, true, restore, 0, true, ""},
        {"the older file kept without a yes", nullptr, true, nothing, 249, false, ""},
        {"success with a short file", nullptr, false,
         [](RestoreOracle *t) {
             // One byte short of 250, with the right times. This also breaks the rule on length,
             // and such further complaints are allowed.
             t->restore_by_hand(t->original.content.substr(0, 249), t->original.last_write_time);
         },
         0, false, "exit 0, but the restored file holds 249 bytes"},
        {"success with another last-write time", nullptr, false,
         [](RestoreOracle *t) {
             t->restore_by_hand(t->original.content, t->original.creation_time);
         },
         0, false, "exit 0, but the restored file's last-write time"},
        {"success with a writable file from a read-only original",
         [](auto &s) { s[2].attributes |= FILE_ATTRIBUTE_READONLY; }, false, restore, 0, false,
         "exit 0, but the restored file is writable"},
        {"success without a file", nullptr, false, nothing, 0, false,
         "exit 0, but no file was restored"},
        {"success for a set without its last slice", [](auto &s) { s.pop_back(); }, false,
         restore, 0, false, "exit 0, but the set is not whole: slice 02 is missing"},
        {"a failure leaving bytes that are not the set's", nullptr, false, part(100, 100), 246,
         false, "exit 246, and {out}/BIG.DAT holds bytes that are not the set's data"},
        {"the older file replaced without a yes", nullptr, true, restore, 0, false,
         "the file that was at {out}/BIG.DAT was changed"},
        {"the older file removed without a yes", nullptr, true,
         [](RestoreOracle *t) { ASSERT_EQ(unlink((t->out + "/BIG.DAT").c_str()), 0); }, 249,
         false, "the file that was at {out}/BIG.DAT is gone"},
        {"a slice changed", nullptr, false,
         [](RestoreOracle *t) { ASSERT_TRUE(write_file(t->sets + "/BIG.D01", "cut")); }, 246,
         false, "{sets}/BIG.D01 was changed"},
        {"another file in the destination folder touched", nullptr, false,
         [](RestoreOracle *t) { ASSERT_TRUE(write_file(t->out + "/NOTES.TXT", "changed")); }, 249,
         false, "{out}/NOTES.TXT was changed"},
        {"an exit status the program never gives", nullptr, false, nothing, 2, false,
         "exit status 2 is none of the program's"},
    };
    for (const outcome_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are emptied, since a BIG.DAT left by the previous case would count as an
        // older file.
        remove_scratch_folder(sets);
        remove_scratch_folder(out);
        ASSERT_EQ(mkdir(sets.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        write_set(c.set_change);
        // Present in every case before the scene is taken, so each outcome is also held to the
        // rule on other files.
        ASSERT_TRUE(write_file(out + "/NOTES.TXT", "a neighbour"));
        if (c.older_file) {
            ASSERT_TRUE(write_file(out + "/BIG.DAT", "an older file"));
        }
        // Must come after all the set-up and before the run, since whatever is there now counts as
        // the state to be kept.
        restore_scene scene = take_scene(sets + "/BIG.D00", out);
        // Checks the case itself: the file name comes from slice 00, so the older file is found
        // even when the set lacks its last slice.
        ASSERT_EQ(scene.had_dest, c.older_file);
        c.run(this);
        std::vector<std::string> broken = check_restore(scene, c.status, c.answered_yes);

        std::string all;
        for (const std::string &rule : broken)
            all += "\n" + rule;
        // A right outcome must bring no complaint at all, while a wrong one need only have its own
        // rule among those named.
        if (c.complaint.empty()) {
            EXPECT_TRUE(broken.empty()) << all;
            continue;
        }
        // The braces are escaped because a regular expression would take them for a repeat count.
        std::string expected = std::regex_replace(
            std::regex_replace(c.complaint, std::regex("\\{sets\\}"), sets),
            std::regex("\\{out\\}"), out);
        bool named = false;
        // rfind from position 0 can match only at the very start, so this asks whether the rule
        // begins with the expected text.
        for (const std::string &rule : broken)
            named = named || rule.rfind(expected, 0) == 0;
        EXPECT_TRUE(named) << "expected: " << expected << "\nnamed:" << all;
    }
}

}  // namespace
