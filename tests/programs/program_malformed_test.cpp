// program_malformed_test.cpp -- the real program on short, malformed and
// very large slices, and on a last slice of a header only.
#include "tests/programs/program_runner.h"

namespace {

// A first slice one byte short of a header is refused before anything is
// created, in each source form; one of exactly a header is read as one.
TEST_P(Program, FirstSliceOfAHeaderLessOneByteIsRefusedInEachSourceForm)
{
    // The content is 3000 bytes because the three data-carrying slices planned below hold 1000
    // each; the final comparison with the original relies on that sum.
    original_file original = make_original("BIG.DAT", 3000);
    // With no data in slice 00, cutting it to 309 bytes removes nothing, so those rows still
    // describe an undamaged set. Had it held data, the same cut would also lose content and the
    // restore could not succeed.
    const std::vector<size_t> data_sizes = {0, 1000, 1000, 1000};  // slice 00: header only
    struct row {
        std::string form;
        std::string source;  // in the set's folder, which "" stands for
        size_t first_size;
    } rows[] = {
        {"folder", "", 308},
        {"slice name", "BIG.D00", 308},
        {"original's name", "BIG.DAT", 308},
        {"folder", "", 309},
        {"slice name", "BIG.D00", 309},
        {"original's name", "BIG.DAT", 309},
    };
    int n = 0;
    for (const row &r : rows) {
        // Each row gets folders of its own, so a file restored by one row cannot make the
        // emptiness check of a later one fail or stand in the way of its restore.
        std::string sets = folder("sets" + std::to_string(n)), out = folder("out" + std::to_string(n));
        n++;
        std::vector<planned_slice> slices = plan_slice_set(original, data_sizes);
        slices[0].truncate_to = r.first_size;
        write_set(sets, slices);
        // An assertion rather than an expectation: if the slice on disk does not have the planned
        // size, the status and message checked below would say nothing about the 308/309 boundary.
        ASSERT_EQ(fs::file_size(sets + "/BIG.D00"), r.first_size);
        std::string source = r.source.empty() ? shown(sets) : shown_in(sets, r.source);
        program_result result = run({source, shown(out)});
        SCOPED_TRACE(r.form + ", first slice of " + std::to_string(r.first_size) + " bytes");
        // The size alone picks the outcome, so the three source forms share one expectation: at
        // 308 bytes each must give the same message about slice 00, even where the source named
        // the folder or the original.
        if (r.first_size < SLICE_HEADER_SIZE) {
            EXPECT_EQ(result.status, 252);
            expect_output(result,
                          "Error reading header from " + shown_in(sets, "BIG.D00") + " = 38\n");
            EXPECT_TRUE(fs::is_empty(out)) << "something was created in " << out;
        } else {
            EXPECT_EQ(result.status, 0) << result.output;
            expect_output(result, "BIG.DAT Successfully restored to " + shown(out) + "\n");
            EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content);
        }
    }
}

// Each row damages a sound set of three 1000-byte slices and then compares the exit status and the
// output. In these rows 252 goes with a first slice whose header cannot be read, 246 with a slice
// refused for its header or its amount of data, and 247 with a set that runs on to a slice that
// cannot be had.
TEST_P(Program, MalformedSlicesEndTheRestoreWithAClearMessage)
{
    original_file original = make_original("BIG.DAT", 3000);
    struct row {
        std::string label;
        // Takes the whole set by reference, so a row may change fields, append slices or replace
        // the set altogether before it is written.
        std::function<void(std::vector<planned_slice> &)> damage;
        int status;
        std::string expected;  // SETS/ and OUT stand for the folders
    } rows[] = {
        {"first slice shorter than a header",
         [](std::vector<planned_slice> &s) { s[0].truncate_to = 100; }, 252,
         "Error reading header from SETS/BIG.D00 = 38\n"},
        {"later slice shorter than a header",
         [](std::vector<planned_slice> &s) { s[1].truncate_to = 308; }, 246,
         "Error reading header from SETS/BIG.D01 = 38\n"},
        {"name field without its NUL",
         [](std::vector<planned_slice> &s) { s[0].terminate_name = false; }, 252,
         "Error reading header from SETS/BIG.D00 = 13\n"},
        {"set marked last before its total",
         [](std::vector<planned_slice> &s) { s[1].last_slice = 1; }, 246,
         "SETS/BIG.D01 is marked as the last slice, but the set holds only 2000 of 3000 bytes.\n"},
        {"set that would need slice 100",
         [](std::vector<planned_slice> &s) {
             // A hundred slices of 10 bytes bring 1000 of the 3000 bytes that the copied headers
             // promise, and none is marked last. After slice 99 the restore therefore still lacks
             // 2000 bytes and would need a slice 100. They gather in a separate vector because
             // each one is copied from s[0].
             std::vector<planned_slice> hundred;
             for (uint32_t i = 0; i < 100; i++) {
                 planned_slice slice = s[0];
                 slice.name = slice_name_for("BIG.DAT", i);
                 slice.data = std::string(10, (char)i);
                 slice.last_slice = 0;
                 hundred.push_back(slice);
             }
             s = hundred;
         },
         247, "The set needs more than 100 slices; slice names end at 99.\n"},
        // The total is reached, but no slice marked last has said the set ends.
        {"last slice marked 2, not 1",
         [](std::vector<planned_slice> &s) { s[2].last_slice = 2; }, 247,
         "The file, SETS/BIG.D03, could not be opened.\n"},
        // Exactly one header-only slice, marked last, may follow the total.
        {"total reached, then two header-only slices, the second marked last",
         [](std::vector<planned_slice> &s) {
             // Slice 01 now holds 2000 bytes, so 1000 + 2000 reaches the total there and slices 02
             // and 03 carry nothing. The data has to be moved before slice 02 is cleared.
             s[1].data += s[2].data;
             s[1].last_slice = 0;
             s[2].data.clear();
             s[2].last_slice = 0;
             // Copied only after slice 02 was emptied and unmarked, so the new slice differs from
             // it in name and mark alone.
             s.push_back(s[2]);
             s[3].name = "BIG.D03";
             s[3].last_slice = 1;
         },
         246,
         "SETS/BIG.D02 is not marked as the last slice, but the set's 3000 bytes were all "
         "there before it.\n"},
        {"slice with more data than the set lacks",
         [](std::vector<planned_slice> &s) { s[2].data += "extra"; }, 246,
         "SETS/BIG.D02 holds 1005 data bytes, but the set lacks only 1000 of its 3000 bytes.\n"},
        {"data after the total was reached",
         [](std::vector<planned_slice> &s) {
             // Without its mark slice 02 no longer ends the set, so the restore goes on to slice
             // 03 with all 3000 bytes already there and 0 lacking.
             s[2].last_slice = 0;
             s.push_back(s[2]);
             s[3].name = "BIG.D03";
             s[3].last_slice = 1;
             s[3].data = "extra";
         },
         246, "SETS/BIG.D03 holds 5 data bytes, but the set lacks only 0 of its 3000 bytes.\n"},
        {"total of 0 with data in the first slice",
         [](std::vector<planned_slice> &s) {
             // Every slice gets the same total; changing just one would make the sizes differ
             // between slices, which is another row's case.
             for (planned_slice &slice : s)
                 slice.total_size = 0;
         },
         246, "SETS/BIG.D00 holds 1000 data bytes, but the set lacks only 0 of its 0 bytes.\n"},
        // Slices of two sets, or of two backups of one file, never join.
        {"slice of a set of another file",
         [](std::vector<planned_slice> &s) { s[1].file_name = "OTHER.DAT"; }, 246,
         "SETS/BIG.D01 is from another set: its file name differs from the first slice's.\n"},
        {"slice of a set of another size",
         [](std::vector<planned_slice> &s) { s[2].total_size = 3001; }, 246,
         "SETS/BIG.D02 is from another set: its size differs from the first slice's.\n"},
        {"slice of a backup of a file made anew",
         [](std::vector<planned_slice> &s) { s[1].creation_time.dwLowDateTime++; }, 246,
         "SETS/BIG.D01 is from another set: its creation time differs from the first slice's.\n"},
        {"slice of a backup made on another day",
         [](std::vector<planned_slice> &s) { s[2].last_write_time.dwHighDateTime++; }, 246,
         "SETS/BIG.D02 is from another set: its last-write time differs from the first slice's.\n"},
        {"slice differing in every field compared",
         [](std::vector<planned_slice> &s) {
             // All four differences must appear in one message, not just the first one found.
             s[1].file_name = "BIG.DAX";
             s[1].total_size = 2000;
             s[1].creation_time.dwHighDateTime--;
             s[1].last_write_time.dwLowDateTime--;
         },
         246,
         "SETS/BIG.D01 is from another set: its file name, size, creation time and last-write "
         "time differ from the first slice's.\n"},
        // A slicer reading the file may see these change between slices.
        {"slices differing in last-access time and attributes",
         [](std::vector<planned_slice> &s) {
             s[1].last_access_time.dwLowDateTime += 7;
             // Flipping the bit makes the attributes differ from the other slices' whether or not
             // the original had it set.
             s[2].attributes ^= FILE_ATTRIBUTE_ARCHIVE;
         },
         0, "BIG.DAT Successfully restored to OUT\n"},
    };
    int n = 0;
    for (const row &r : rows) {
        std::string sets = folder("sets" + std::to_string(n)), out = folder("out" + std::to_string(n));
        n++;
        // Planned anew for each row, so no damage carries over to the next.
        std::vector<planned_slice> slices = plan_even_slice_set(original, 1000);
        r.damage(slices);
        write_set(sets, slices);
        program_result result = run({shown(sets), shown(out)});
        std::string expected = r.expected;
        // The folder is put in as the program shows it, separator included, which is why the
        // placeholder ends in a slash.
        replace_all(&expected, "SETS/", shown_in(sets, ""));
        replace_all(&expected, " OUT\n", " " + shown(out) + "\n");
        SCOPED_TRACE(r.label);
        EXPECT_EQ(result.status, r.status);
        expect_output(result, expected);
    }
}

// A slice's size has a high half: 4 GiB more than its data, it is not the
// small slice that its low half alone would make it.
TEST_P(Program, SliceOfFourGibibytesOrMoreHoldsMoreThanTheSetLacks)
{
    std::string sets = folder("sets"), out = folder("out");
    original_file original = make_original("BIG.DAT", 2000);
    write_set(sets, plan_even_slice_set(original, 1000));
    std::string slice = sets + "/BIG.D01";
    // Slice 01 had 1000 data bytes, so it now counts 4294967296 + 1000 = 4294968296. The low 32
    // bits alone would still give 1000, exactly what the set lacks, and the slice would pass as
    // sound.
    fs::resize_file(slice, fs::file_size(slice) + (1ull << 32));  // sparse: no blocks written

    program_result result = run({shown(sets), shown(out)});
    EXPECT_EQ(result.status, 246);
    expect_output(result, shown_in(sets, "BIG.D01") +
                              " holds 4294968296 data bytes, but the set lacks only 1000 of its "
                              "2000 bytes.\n");
    // Slice 00 was written out before slice 01 was refused, so its 1000 bytes stay in the
    // destination and nothing from the oversized slice follows them.
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content.substr(0, 1000));
}

// The set ends with the slice marked last, also when the total was reached
// earlier: that slice's times and attributes finish the file.
TEST_P(Program, HeaderOnlyLastSliceFinishesTheFileWithItsTimesAndAttributes)
{
    struct row {
        std::string label;
        size_t size;
        // In the second row 1000 + 2000 reaches the total at slice 01, yet the mark is on slice
        // 02, which has no data. A restore that stopped at the total would never come to the slice
        // that ends the set.
        std::vector<size_t> data_sizes;
    } rows[] = {
        {"an empty original in one header-only slice", 0, {0}},
        {"the total reached by a slice not marked last", 3000, {1000, 2000, 0}},
    };
    int n = 0;
    for (const row &r : rows) {
        std::string sets = folder("sets" + std::to_string(n)), out = folder("out" + std::to_string(n));
        n++;
        original_file original = make_original("DONE.DAT", r.size);
        // Set before the set is planned from this original, so that the slices can carry the
        // attributes to the restored file.
        original.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
        write_set(sets, plan_slice_set(original, r.data_sizes));

        program_result result = run({shown(sets), shown(out)});
        SCOPED_TRACE(r.label);
        EXPECT_EQ(result.status, 0);
        expect_output(result, "DONE.DAT Successfully restored to " + shown(out) + "\n");
        // The times are compared before the content is read back below, since reading a file can
        // move its last-access time.
        expect_times(out + "/DONE.DAT", original);
        struct stat status;
        // If stat failed, the structure would be left unfilled and the mode check below would read
        // garbage, so the test stops here instead.
        ASSERT_EQ(stat((out + "/DONE.DAT").c_str(), &status), 0);
        // The mask covers the write bits of owner, group and others: mode 0444 gives 0 and passes,
        // while 0644 leaves 0200 and fails.
        EXPECT_EQ(status.st_mode & 0222, 0u) << "the read-only attribute was not given";
        EXPECT_TRUE(read_file(out + "/DONE.DAT") == original.content);
    }
}

}  // namespace
