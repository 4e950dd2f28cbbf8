// program_keys_disks_test.cpp -- the real program's keys without a terminal,
// and removable mode asking for each disk up to its limit.
#include "tests/programs/program_runner.h"

namespace {

// The question about an existing file takes its answer from piped input. "y" replaces the file;
// "n" and an input with no byte in it both end with status 249, but only the ended input gets a
// message saying that no key can be read.
TEST_P(Program, WithoutATerminalKeysComeFromStandardInputAndItsEndIsNoAnswer)
{
    std::string sets = folder("sets");
    original_file original = make_original("BIG.DAT", 1500);
    write_set(sets, plan_even_slice_set(original, 1000));
    struct row {
        std::string input;
        int status;
        std::string after_question;
        bool replaced;
    } rows[] = {
        {"y", 0, "\nBIG.DAT Successfully restored to OUT\n", true},
        {"n", 249, "\n", false},
        {"", 249, "\nNo key can be read: console input has ended. OUT_FILE is left as it was.\n",
         false},
    };
    int n = 0;
    for (const row &r : rows) {
        // Each row needs a folder of its own: the "y" row replaces the file, and the next row must
        // again start from "precious".
        std::string out = folder("out" + std::to_string(n++));
        ASSERT_TRUE(write_file(out + "/BIG.DAT", "precious"));
        program_result result = run_without_terminal({shown(sets), shown(out)}, r.input);
        std::string expected = "OUT_FILE already exists.  Overwrite? (Y/N): " + r.after_question;
        // The placeholders stand for paths known only at run time. The second pattern takes in the
        // space before OUT and the newline after it, so it matches just the end of the success
        // line.
        replace_all(&expected, "OUT_FILE", shown_in(out, "BIG.DAT"));
        replace_all(&expected, " OUT\n", " " + shown(out) + "\n");
        SCOPED_TRACE("input '" + r.input + "'");
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.output, expected);  // no bell: there is no terminal to ring
        // One comparison serves the three rows: the file equals the original only where the row
        // expects it to be replaced.
        EXPECT_EQ(read_file(out + "/BIG.DAT") == original.content, r.replaced);
    }
}

// The same ended input gives two results, depending on how far the run got: 253 with no file made
// when disk #1 was never confirmed, 247 with the data kept once a slice has been restored.
TEST_P(Program, WithoutATerminalAnEndedInputStopsAtTheDiskPromptAndKeepsTheData)
{
    std::vector<std::string> env;
    std::string drive = removable_drive_a(&env), out = folder("out");
    original_file original = make_original("BIG.DAT", 1500);
    std::vector<planned_slice> slices = plan_even_slice_set(original, 1000);
    write_set(drive, slices);
    // Slices 00 and 01 hold 1000 and 500 bytes. With 01 gone from the drive, only the first 1000
    // bytes can be restored.
    fs::remove(drive + "/BIG.D01");
    const std::string disk1 = "Please insert disk #1 in drive A:. Press any key when ready.\n";
    const std::string disk2 = "Please insert disk #2 in drive A:. Press any key when ready.\n";
    const std::string ended = "\nNo key can be read: console input has ended.\n";

    program_result first = run_without_terminal({"A:", shown(out)}, "", env);
    EXPECT_EQ(first.status, 253);
    EXPECT_EQ(first.output, disk1 + ended);  // nothing was found, so no usage text follows
    // The second run uses the same folder and relies on this too: a file left here would bring up
    // the overwrite question, and that would use up its only key.
    EXPECT_FALSE(fs::exists(out + "/BIG.DAT"));

    // The single "k" answers the prompt for disk #1, slice 00 is restored, and the input ends at
    // the prompt for disk #2.
    program_result later = run_without_terminal({"A:", shown(out)}, "k", env);
    EXPECT_EQ(later.status, 247);
    EXPECT_EQ(later.output, disk1 + disk2 + ended);
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content.substr(0, 1000));
}

// One slice per disk: the test swaps the "disk" (the drive folder's
// contents) between prompts, as a user swaps floppies.
TEST_P(Program, RemovableModeAsksForEachDiskAndRecognisesAWrongOrEmptyDisk)
{
    std::vector<std::string> env;
    std::string drive = removable_drive_a(&env), stock = folder("stock"), out = folder("out");
    original_file original = make_original("BIG.DAT", 2500);
    std::vector<planned_slice> slices = plan_even_slice_set(original, 1000);
    write_set(stock, slices);
    auto insert = [&](int index) {
        // The index is copied because the closure runs after insert() has returned and its
        // parameter is gone. The folders and slices are taken by reference, as they live until the
        // test ends. An index of -1 leaves an empty disk.
        return [&, index]() {
            std::error_code ignored;
            fs::remove_all(drive, ignored);
            // The folder is made anew because eject() may have removed it along with its contents.
            fs::create_directories(drive);
            if (index >= 0)
                fs::copy_file(stock + "/" + slices[index].name, drive + "/" + slices[index].name);
        };
    };
    // Unlike insert(-1), this removes the drive's folder itself, so there is nothing to list. The
    // program is expected to report it in the same words as a disk without a slice.
    auto eject = [&]() {
        std::error_code ignored;
        fs::remove_all(drive, ignored);
    };
    // Each prompt is followed by its bell on the terminal.
    const std::string disk1 = "Please insert disk #1 in drive A:. Press any key when ready.\n\a";
    const std::string disk2 = "Please insert disk #2 in drive A:. Press any key when ready.\n\a";
    const std::string disk3 = "Please insert disk #3 in drive A:. Press any key when ready.\n\a";
    // Disks are counted from 1 and slices from 0, so slice 02 in the drive is reported as Disk #3
    // while slice 01 is wanted as Disk #2.
    const std::string wrong = "\nYou need to insert Disk #2.  You inserted Disk #3.\n";
    const std::string empty = "\nThe current disk in A: does not have a slice file on it.\n";
    insert(-1)();
    // Each step holds the text to wait for, the key to send and the change of disk that goes with
    // it. The keys differ in kind on purpose: the arrow key sends three bytes that must count as
    // one key, or the leftover ones would answer the prompt for disk #3 too early.
    std::vector<exchange> steps = {
        {disk1, "a", insert(0)},
        {disk2, " ", insert(2)},          // the wrong disk
        {wrong + disk2, "\r", eject},     // then no disk at all
        {empty + disk2, "\x1b[B", insert(1)},
        {disk3, "z", insert(2)},
    };
    program_result result = run({"A:", shown(out)}, "", env, steps);
    EXPECT_EQ(result.status, 0);
    expect_output(result, disk1 + disk2 + wrong + disk2 + empty + disk2 + disk3 +
                              "BIG.DAT Successfully restored to " + shown(out) + "\n");
    expect_times(out + "/BIG.DAT", original);
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content);
}

// A disk of another backup of the same file holds a slice of the right name
// and index; it is a wrong disk all the same, asked for again.
TEST_P(Program, RemovableModeTakesADiskOfAnotherSetAsAWrongDisk)
{
    std::vector<std::string> env;
    std::string drive = removable_drive_a(&env), stock = folder("stock"), older = folder("older");
    std::string out = folder("out");
    original_file original = make_original("BIG.DAT", 2500);
    write_set(stock, plan_even_slice_set(original, 1000));
    original_file backup = original;  // the same file, backed up a day earlier
    // One unit of the high half is 2^32 steps of 100 ns, about 429 seconds. Name, size and content
    // stay equal, so only this time tells the two sets apart.
    backup.last_write_time.dwHighDateTime--;
    write_set(older, plan_even_slice_set(backup, 1000));
    auto insert = [&](const std::string &from, const std::string &name) {
        // The folder and the name are copied into the closure: the name is a temporary built from
        // a literal and is gone before the step runs.
        return [&, from, name]() {
            std::error_code ignored;
            fs::remove_all(drive, ignored);
            fs::create_directories(drive);
            fs::copy_file(from + "/" + name, drive + "/" + name);
        };
    };
    const std::string disk1 = "Please insert disk #1 in drive A:. Press any key when ready.\n\a";
    const std::string disk2 = "Please insert disk #2 in drive A:. Press any key when ready.\n\a";
    const std::string disk3 = "Please insert disk #3 in drive A:. Press any key when ready.\n\a";
    const std::string other =
        "\nA:BIG.D01 is from another set: its last-write time differs from the first slice's.\n";
    // Slice 01 of the older set is refused at disk #2, the same number is asked for again, and
    // slice 01 of the right set then lets the run go on to disk #3.
    std::vector<exchange> steps = {
        {disk1, "a", insert(stock, "BIG.D00")},
        {disk2, "b", insert(older, "BIG.D01")},
        {other + disk2, "c", insert(stock, "BIG.D01")},
        {disk3, "d", insert(stock, "BIG.D02")},
    };
    program_result result = run({"A:", shown(out)}, "", env, steps);
    EXPECT_EQ(result.status, 0);
    expect_output(result, disk1 + disk2 + other + disk2 + disk3 + "BIG.DAT Successfully restored to " +
                              shown(out) + "\n");
    // Both sets hold the same bytes, so the content check below could not tell them apart; the
    // file's times can.
    expect_times(out + "/BIG.DAT", original);
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content);
}

// The drive is read only once the first disk is in, and a folder below its
// root gets a separator before the slice names, as on a fixed drive.
TEST_P(Program, RemovableModeFindsTheSetOnceDiskOneIsInAlsoInAFolderBelowTheRoot)
{
    struct row {
        std::string subfolder;  // on every disk; empty: the root
        bool drive_empty_at_start;
    } rows[] = {{"", true}, {"SETS", false}, {"SETS", true}};
    original_file original = make_original("BIG.DAT", 1500);
    for (const row &r : rows) {
        std::vector<std::string> env;
        std::string drive = removable_drive_a(&env), stock = folder("stock");
        // The name differs for each row, so no row finds the file restored by an earlier one and
        // meets the overwrite question.
        std::string out = folder("out" + r.subfolder + (r.drive_empty_at_start ? "-empty" : ""));
        std::vector<planned_slice> slices = plan_even_slice_set(original, 1000);
        write_set(stock, slices);
        std::string on_disk = r.subfolder.empty() ? drive : drive + "/" + r.subfolder;
        auto insert = [&](int index) {
            return [&, index]() {
                std::error_code ignored;
                fs::remove_all(drive, ignored);
                fs::create_directories(on_disk);
                fs::copy_file(stock + "/" + slices[index].name, on_disk + "/" + slices[index].name);
            };
        };
        // Here "empty" means that the drive's folder does not exist when the program starts.
        // Otherwise slice 00 is already in place before the first prompt, which must still appear.
        if (r.drive_empty_at_start) {
            fs::remove_all(drive);
        } else {
            insert(0)();
        }
        const std::string disk1 = "Please insert disk #1 in drive A:. Press any key when ready.\n\a";
        const std::string disk2 = "Please insert disk #2 in drive A:. Press any key when ready.\n\a";
        // The source is given without a separator at its end, as in "A:" or "A:", separator,
        // "SETS". In the second form the program has to add one before the slice name.
        std::string source = r.subfolder.empty() ? "A:" : std::string("A:") + runner.separator + r.subfolder;
        program_result result =
            run({source, shown(out)}, "", env, {{disk1, "a", insert(0)}, {disk2, "b", insert(1)}});
        SCOPED_TRACE(source + (r.drive_empty_at_start ? ", drive empty at the start" : ""));
        EXPECT_EQ(result.status, 0);
        expect_output(result, disk1 + disk2 + "BIG.DAT Successfully restored to " + shown(out) + "\n");
        EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content);
    }
}

// Slice names end at 99: after slice 99 the set can go no further, so the
// run ends before it asks for a disk #101 that could hold nothing.
TEST_P(Program, RemovableModeEndsBeforeAskingForDiskOneHundredAndOne)
{
    std::vector<std::string> env;
    std::string drive = removable_drive_a(&env), out = folder("out");
    std::vector<planned_slice> slices;
    original_file original = make_original("BIG.DAT", 1000);
    for (uint32_t i = 0; i < 100; i++) {  // all on one disk, none marked last
        planned_slice slice = plan_slice_header(original, i, 101, 1001);
        // Ten bytes a slice: slice 00 holds bytes 0 to 9 and slice 99 bytes 990 to 999, so the
        // hundred slices together carry the whole original.
        slice.data = original.content.substr(i * 10, 10);
        slices.push_back(slice);
    }
    write_set(drive, slices);

    // A hundred keys answer the hundred prompts and one is left over. The run therefore cannot end
    // for lack of input, and a prompt for disk #101 would show up in the output.
    program_result result = run_without_terminal({"A:", shown(out)}, std::string(101, 'k'), env);
    std::string expected;
    for (int disk = 1; disk <= 100; disk++)
        expected += "Please insert disk #" + std::to_string(disk) +
                    " in drive A:. Press any key when ready.\n";
    expected += "The set needs more than 100 slices; slice names end at 99.\n";
    EXPECT_EQ(result.status, 247);
    EXPECT_EQ(result.output, expected);
    // The run fails with 247, yet what the hundred slices held stays in the file.
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content);
}

}  // namespace
