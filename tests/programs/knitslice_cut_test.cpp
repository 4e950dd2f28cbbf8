// knitslice_cut_test.cpp -- knitslice run in-process: its sizes and names, its
// limits at both edges, and every refusal before anything is written.
#include "tests/programs/knitslice_in_process.h"

namespace {

// Runs each text through parse_slice_size and checks both the verdict and the output argument. The
// rows sit at the edges: 4194303k is 4294966272 and still fits in 32 bits, while 4194304k is
// exactly 2^32 and is refused. A size of 0 parses as valid here, since the need for room beyond
// the header is judged elsewhere.
TEST(ParseSliceSize, BytesOrSuffixesOf1024InEitherCaseUpToTheLargest)
{
    // The size column counts only in SIZE_VALID rows; the zeros in the other rows are never
    // compared. A malformed text outranks an overlong one: twenty nines followed by x is
    // SIZE_NOT_A_SIZE, although its digits alone would be too large.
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
        // A marker value that no row expects, so that a write to size on a refused text shows up.
        uint64_t size = 12345;
        EXPECT_EQ(parse_slice_size(r.text, &size), r.parsed) << "'" << r.text << "'";
        // On refusal the caller's variable must keep its old value. For 18446744073709552616,
        // arithmetic that wrapped at 64 bits would leave 1000 here and pass for a small valid
        // size.
        EXPECT_EQ(size, r.parsed == SIZE_VALID ? r.size : 12345u) << r.text;
    }
}

// Each slice spends 309 bytes on its header, so a size of 310 carries one data byte and 1309
// carries 1000. An empty file still takes one slice, because its header has to be stored
// somewhere.
TEST(SlicesNeeded, CountsHeaderAndDataAndNamesTheSmallestSizeThatFits)
{
    EXPECT_EQ(slices_needed(0, 310), 1u);
    EXPECT_EQ(slices_needed(1, 310), 1u);
    EXPECT_EQ(slices_needed(2, 310), 2u);
    EXPECT_EQ(slices_needed(1000, 1309), 1u);
    EXPECT_EQ(slices_needed(1001, 1309), 2u);
    // The slice size is passed as a 64-bit value: 2^40 cut down to 32 bits would be 0, with no
    // room even for the header.
    EXPECT_EQ(slices_needed(4294967295u, 1ull << 40), 1u);
    // The totals surround the limit of 100 slices. At size 310, 100 bytes make exactly 100 slices,
    // while 101 bytes would make 101, so the smallest fitting size becomes 311, with two data
    // bytes a slice and 51 slices.
    for (uint32_t total : {1u, 99u, 100u, 101u, 1000000u, 4294967295u}) {
        uint64_t fits = smallest_fitting_size(total);
        EXPECT_LE(slices_needed(total, fits), 100u) << total;
        // 310 is the smallest size with any room for data, so there is no usable size below it to
        // compare with. Above it, one byte less must overflow the set, which proves that the
        // answer is the smallest and not merely one that fits.
        if (fits > 310) {
            EXPECT_GT(slices_needed(total, fits - 1), 100u) << total;
        }
    }
}

// A null result means that the name is accepted; anything else is a refusal. Accepted lengths run
// from 2 to 271 characters, and both ends are tried from either side. The device name and the
// colon are refused although their lengths are fine.
TEST(HeaderNameProblem, LengthAndTheFileNameRule)
{
    EXPECT_EQ(header_name_problem("BI"), nullptr);
    EXPECT_EQ(header_name_problem(std::string(271, 'n').c_str()), nullptr);
    EXPECT_NE(header_name_problem(std::string(272, 'n').c_str()), nullptr);
    EXPECT_NE(header_name_problem("B"), nullptr);
    EXPECT_NE(header_name_problem("CON.TXT"), nullptr);
    EXPECT_NE(header_name_problem("A:B.DAT"), nullptr);
}

// Cuts 5000 bytes at size 2309, which leaves 2000 data bytes a slice and so gives 2000, 2000 and
// 1000. The result is checked from the outside in: printed lines, file names, joined content, the
// first header's fields, then the seal of each slice.
TEST_F(Knitslice, CutsIntoTheFolderWithHeadersTheRestoreExpects)
{
    std::string original = pattern_bytes(5000);
    write_file(root + "/BIG.DAT", original);
    // The first entry is the access time and the second the write time. They differ so that
    // swapped header fields are noticed, and their nanoseconds are multiples of 100, so nothing is
    // lost in the header's 100-nanosecond units.
    struct timespec times[2] = {{1234567890, 987654300}, {1111111111, 222222200}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root + "/BIG.DAT").c_str(), times, 0), 0);
    // Made read-only only after the content is written; the header must then carry the read-only
    // bit.
    chmod((root + "/BIG.DAT").c_str(), 0444);
    // Taken before the cut, because reading the file can move its access time. Comparing with stat
    // rather than with the times set above also allows for a file system that stores them more
    // coarsely.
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
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    uint64_t write_time = ((uint64_t)header.last_write_time.dwHighDateTime << 32) |
                          header.last_write_time.dwLowDateTime;
    // Converts Unix time to 100-nanosecond units counted from 1601; the constant is the distance
    // from 1601 to 1970. With the write time set above, 11111111110000000 + 2222222 +
    // 116444736000000000 gives 127555847112222222.
    EXPECT_EQ(write_time, (uint64_t)before.st_mtim.tv_sec * 10000000u + before.st_mtim.tv_nsec / 100 +
                              116444736000000000ull);
    uint64_t access_time = ((uint64_t)header.last_access_time.dwHighDateTime << 32) |
                           header.last_access_time.dwLowDateTime;
    EXPECT_EQ(access_time, (uint64_t)before.st_atim.tv_sec * 10000000u + before.st_atim.tv_nsec / 100 +
                               116444736000000000ull);
    // Each slice sealed by one set, for its own place and data.
    slice_seal seals[3];
    // Sum of the data bytes in the slices already checked: 0, 2000, then 4000. Headers are left
    // out, since a seal records its place in the original file, not in the slice files.
    uint32_t offset = 0;
    for (size_t i = 0; i < 3; i++) {
        std::string slice = read_file(out + "/BIG.D0" + std::to_string(i));
        const unsigned char *bytes = (const unsigned char *)slice.data();
        // Stops the test at a seal that is not intact, as the comparisons below would then mean
        // nothing.
        ASSERT_EQ(read_seal(bytes, &seals[i]), SEAL_INTACT) << "slice " << i;
        EXPECT_EQ(seals[i].slice_index, i);
        EXPECT_EQ(seals[i].data_offset, offset);
        // The checksum starts from 0 for each slice and covers only the bytes after the header, so
        // a slice can be checked without its neighbours.
        EXPECT_EQ(seals[i].data_checksum,
                  checksum_data(0, bytes + SLICE_HEADER_SIZE, slice.size() - SLICE_HEADER_SIZE));
        EXPECT_TRUE(same_set_identity(seals[i], seals[0]));
        offset += (uint32_t)(slice.size() - SLICE_HEADER_SIZE);
    }
}

// Runs with neither a size nor a destination, so the slice lands in the current folder and the
// printed name has no path. The last two characters of EMPTY.TXT give way to the index, which
// makes EMPTY.T00.
TEST_F(Knitslice, EmptyFileGivesOneHeaderOnlySliceMarkedLastInTheCurrentFolder)
{
    write_file(out + "/EMPTY.TXT", "");
    // The current folder belongs to the whole process, so it is put back straight after the run,
    // before any check could end the test early and leave later tests in the wrong folder.
    std::string here = fs::current_path().string();
    fs::current_path(out);
    run_result run = knitslice({"EMPTY.TXT"});
    fs::current_path(here);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "EMPTY.T00  0 data bytes, last\nEMPTY.TXT is cut into 1 slice.\n");
    std::string slice = read_file(out + "/EMPTY.T00");
    // Exactly a header and no data. This has to hold before decoding, which reads the header's
    // bytes from the string.
    ASSERT_EQ(slice.size(), SLICE_HEADER_SIZE);
    slice_header header = decode_slice_header((const unsigned char *)slice.data());
    EXPECT_EQ(header.last_slice, 1);
    EXPECT_EQ(header.total_size, 0u);
    // Only the archive bit: unlike the read-only file in the test above, this one is writable.
    EXPECT_EQ(header.attributes, 0x20u);
}

TEST_F(Knitslice, HelpAndVersionEndWithZero)
{
    run_result help = knitslice({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 matches only at the start, so this pins the usage line and leaves the
    // rest of the help text free to change.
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
    // These files exist so that the rows using them are refused for their names, not for being
    // missing.
    write_file(root + "/B", "x");
    write_file(root + "/CON.TXT", "x");
    write_file(root + "/NAME. ", "x");
    write_file(root + "/TAB\tNAME", "x");
    fs::create_directories(root + "/FOLDER.DAT");
    std::string big = root + "/BIG.DAT";
    // One refused command line. prepare, when set, plants an obstacle in the emptied destination
    // before the run. Status 1 goes with a faulty command line and repeats the usage lines; status
    // 2 goes with a file, name or destination that cannot be used.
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
        // Each row starts with an empty destination, so an obstacle planted for one row cannot
        // cause the refusal in the next.
        std::error_code ignored;
        fs::remove_all(out, ignored);
        fs::create_directories(out);
        if (r.prepare)
            r.prepare();
        // Listed after prepare, so that a planted file or folder counts as part of what must
        // remain. In the 10309 rows the file needs three slices and the obstacle sits at the
        // second or third, so finding no BIG.D00 afterwards shows that all places are checked
        // before the first is written.
        std::vector<std::string> before = names_in(out);
        std::vector<std::string> args;
        // Copied, not referenced, because the placeholders are replaced in it. ROOT is replaced as
        // a prefix, so ROOT/B becomes the folder's path plus /B; OUT is replaced only when it is
        // the whole argument.
        for (std::string arg : r.args) {
            if (arg.rfind("ROOT", 0) == 0)
                arg = root + arg.substr(4);
            if (arg == "OUT")
                arg = out;
            args.push_back(arg);
        }
        std::string expected = r.expected;
        // Replaces four characters and keeps the slash. The search restarts at the beginning each
        // time, so it ends only if the path of root does not itself contain ROOT/; the same holds
        // for OUT/ below.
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
    // With 2000 data bytes a slice, 3000 bytes need two slices, enough to show the digits counting
    // up.
    std::string original = pattern_bytes(3000);
    write_file(root + "/AB", original);
    run_result run = knitslice({"-s", "2309", root + "/AB", out});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"00", "01"}));
    size_t count = 0;
    EXPECT_TRUE(join_set(out, "AB", &count) == original);
}

// Takes the size that the refusal suggests and feeds it back in. At 500 a slice has 191 data bytes
// and the file would need 158 slices; at 609 it has 300, and 30000 / 300 is exactly 100.
TEST_F(Knitslice, TheSizeNamedForTooManySlicesMakesExactlyOneHundred)
{
    write_file(root + "/BIG.DAT", pattern_bytes(30000));
    run_result refused = knitslice({"-s", "500", root + "/BIG.DAT", out});
    ASSERT_EQ(refused.status, 2);
    size_t at = refused.output.find("(-s ");
    ASSERT_NE(at, std::string::npos) << refused.output;
    // Cuts out the text between the four characters "(-s " and the closing bracket.
    std::string size = refused.output.substr(at + 4, refused.output.find(')', at) - at - 4);
    EXPECT_EQ(size, "609");
    run_result run = knitslice({"-s", size, root + "/BIG.DAT", out});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(names_in(out).size(), 100u);
    // The highest name that two index digits can give, which is why a set ends at 100 slices.
    EXPECT_EQ(names_in(out).back(), "BIG.D99");
    size_t count = 0;
    EXPECT_TRUE(join_set(out, "BIG.DAT", &count) == read_file(root + "/BIG.DAT"));
    EXPECT_EQ(count, 100u);
}

// The old files differ in length from the new slices on purpose: BIG.D00 is longer than the 2309
// bytes that replace it, so old bytes left at its end would show in the size, and BIG.D01 is
// shorter than its successor.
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
    // Once without -f and once with it. The index 00 is already the end of SCAN0100, so the very
    // first slice name is the file's own.
    for (std::vector<std::string> args : {std::vector<std::string>{"-s", "2k", out + "/SCAN0100", out},
                                          std::vector<std::string>{"-f", out + "/SCAN0100", out}}) {
        run_result run = knitslice(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, out + "/SCAN0100 is " + out +
                                  "/SCAN0100 itself: a slice cannot take its place. Cut it into "
                                  "another folder.\n");
        // SCAN0101 must not appear either: the clash is found before any slice is written.
        EXPECT_EQ(names_in(out), std::vector<std::string>{"SCAN0100"});
        EXPECT_TRUE(read_file(out + "/SCAN0100") == original);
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
        // Created empty first, because resize_file works only on a file that exists.
        ASSERT_TRUE(write_file(file, ""));
        std::error_code error;
        fs::resize_file(file, size, error);  // sparse: no room taken
        ASSERT_FALSE(error) << error.message();
        fault_plan plan;
        // Only ReadFile calls are counted towards the failure, so the first read fails however
        // many other platform calls come before it.
        plan.mask = mask_of(CALL_ReadFile);
        plan.failing_call = 1;
        install_faulty_platform(plan);
        run_result run = knitslice({"-s", "2g", file, out});
        fault_record record = remove_faulty_platform();
        EXPECT_EQ(run.status, 2);
        // At the limit the run must get as far as reading, which the injected failure proves. One
        // byte more must be refused on the size alone, so the fault is never reached.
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
        // Holds for both sizes: the slice whose first read failed must not be left behind either.
        EXPECT_TRUE(names_in(out).empty());
        fs::remove(file);
    }
}

// The largest size is taken: a small file in one slice.
TEST_F(Knitslice, TheLargestSliceSizeIsTaken)
{
    write_file(root + "/BIG.DAT", pattern_bytes(1000));
    // The largest size the option accepts; 4294967296 is among the refusals above.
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
    // A relative link target is resolved from the link's own folder, so this leads to precious.txt
    // in root, one level above out.
    ASSERT_EQ(symlink("../precious.txt", (out + "/BIG.D01").c_str()), 0);
    // Both names now share one file, so truncating BIG.D02 in place would empty shared.txt as
    // well. At 2000 data bytes a slice the 5000 bytes reach BIG.D02, so both links stand where a
    // slice must go.
    ASSERT_EQ(link((root + "/shared.txt").c_str(), (out + "/BIG.D02").c_str()), 0);
    run_result run = knitslice({"-f", "-s", "2309", root + "/BIG.DAT", out});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(read_file(root + "/precious.txt"), "precious");
    EXPECT_EQ(read_file(root + "/shared.txt"), "shared");
    // is_symlink looks at the name itself without following it, so this shows that the link was
    // replaced by a file of its own.
    EXPECT_FALSE(fs::is_symlink(out + "/BIG.D01"));
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"BIG.D00", "BIG.D01", "BIG.D02"}));
    size_t count = 0;
    EXPECT_TRUE(join_set(out, "BIG.DAT", &count) == original);
}

}  // namespace
