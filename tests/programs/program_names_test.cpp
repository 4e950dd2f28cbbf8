// program_names_test.cpp -- the real program's refusals of names and
// destinations, and its question before a file is replaced.
#include "tests/programs/program_runner.h"

namespace {

// Control characters show as \xNN, so a name cannot retitle or clear the terminal.
std::string visible(const std::string &text)
{
    std::string shown;
    for (char c : text) {
        if ((unsigned char)c < 32 || c == 127) {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02X", (unsigned)(unsigned char)c);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

// The same names are refused on every platform: those Windows cannot create.
TEST_P(Program, NameThatIsNotAPlainFileNameIsRefusedBeforeAnythingIsCreated)
{
    original_file original = make_original("BIG.DAT", 10);
    int n = 0;
    for (const std::string name : {"../BIG.DAT", "..\\BIG.DAT", "sub/BIG.DAT", "", "..",
                                   "A:EVIL", "X.DAT:s", "a<b>c|d?e*f\"g",
                                   "\x1b]0;owned\x07\x1b[2J\x1b[H", "del\x7f", "CON", "lpt9.DAT",
                                   "Nul.tar.gz", "name.", "name "}) {
        std::string tag = std::to_string(n++);
        std::string sets = folder("sets" + tag), out = folder("out" + tag + "/inner");
        std::vector<planned_slice> slices = plan_even_slice_set(original, 100);
        slices[0].file_name = name;
        write_set(sets, slices);

        program_result result = run({shown(sets), shown(out)});
        SCOPED_TRACE("name '" + visible(name) + "'");
        EXPECT_EQ(result.status, 249);
        expect_output(result, "Error opening " + visible(shown_in(out, name)) + " = 123\n");
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_EQ(std::distance(fs::directory_iterator(root + "/out" + tag), {}), 1);
    }
}

// No file system here takes a name of more than 255 bytes; the header's
// field holds up to 271. Refused by the same rule knitinfo applies. Under
// Wine the host folder and a name at the limit pass Windows' 259 characters
// for a whole path, which the system itself refuses with the same error.
TEST_P(Program, NameLongerThanAFileSystemTakesIsRefusedAndOneAtTheLimitRestored)
{
    original_file original = make_original("BIG.DAT", 10);
    for (size_t length : {255, 256, 271}) {
        std::string tag = std::to_string(length);
        std::string sets = folder("sets" + tag), out = folder("out" + tag);
        std::string name = std::string(length - 4, 'N') + ".DAT";
        std::vector<planned_slice> slices = plan_even_slice_set(original, 100);
        slices[0].file_name = name;
        write_set(sets, slices);

        program_result result = run({shown(sets), shown(out)});
        SCOPED_TRACE(tag + " bytes");
        if (length == 255 && !runner.under_wine) {
            EXPECT_EQ(result.status, 0);
            expect_output(result, name + " Successfully restored to " + shown(out) + "\n");
            EXPECT_TRUE(read_file(out + "/" + name) == original.content);
        } else {
            EXPECT_EQ(result.status, 249);
            expect_output(result, "Error opening " + shown_in(out, name) + " = 206\n");
            EXPECT_TRUE(fs::is_empty(out));
        }
    }
}

// A destination that is one of the set's own slices is refused before any
// question, so even a "y" waiting on the input deletes nothing.
TEST_P(Program, DestinationThatIsASliceOfTheSetIsRefusedWithoutAQuestion)
{
    struct row {
        std::string label;
        std::string original;
        std::string header_name;  // empty: the original's
        std::string dest;         // "sets", "link" (to sets) or "out"
        std::string hard_link;    // a slice linked as out/<original>, or none
        size_t slice_bytes;       // of 2500: 1000 makes three slices, 25 a hundred
    } rows[] = {
        {"an original named like its first slice, into its own folder", "SCAN0100", "", "sets", "",
         1000},
        {"a header name equal to a later slice's", "BIG.DAT", "BIG.D02", "sets", "", 1000},
        {"a name of the set's form that no slice has", "BIG.DAT", "BIG.D07", "sets", "", 1000},
        {"a header name equal to slice 99's of 100", "BIG.DAT", "BIG.D99", "sets", "", 25},
        {"the set's own folder reached through a link", "SCAN0100", "", "link", "", 1000},
        {"a later slice's name through a link", "BIG.DAT", "BIG.D01", "link", "", 1000},
        // Every slice is looked at, from the first to the last a set can have.
        {"a hard link to the first slice", "BIG.DAT", "", "out", "BIG.D00", 1000},
        {"a hard link to a later slice", "BIG.DAT", "", "out", "BIG.D01", 1000},
        {"a hard link to slice 99 of 100", "BIG.DAT", "", "out", "BIG.D99", 25},
    };
    int n = 0;
    for (const row &r : rows) {
        std::string base = folder("case" + std::to_string(n++));
        std::string sets = folder("case" + std::to_string(n - 1) + "/sets");
        std::string out = folder("case" + std::to_string(n - 1) + "/out");
        fs::create_directory_symlink(sets, base + "/link");
        original_file original = make_original(r.original, 2500);
        std::vector<planned_slice> slices = plan_even_slice_set(original, r.slice_bytes);
        for (planned_slice &slice : slices) {
            if (!r.header_name.empty())
                slice.file_name = r.header_name;
        }
        write_set(sets, slices);
        std::vector<std::string> before;
        for (const planned_slice &slice : slices)
            before.push_back(read_file(sets + "/" + slice.name));
        if (!r.hard_link.empty())
            fs::create_hard_link(sets + "/" + r.hard_link, out + "/" + r.original);

        program_result result =
            run_without_terminal({shown(sets), shown(base + "/" + r.dest)}, "y");
        SCOPED_TRACE(r.label);
        EXPECT_EQ(result.status, 249);
        std::string dest_name = r.header_name.empty() ? r.original : r.header_name;
        EXPECT_EQ(result.output, shown_in(base + "/" + r.dest, dest_name) +
                                     " would overwrite a slice of the set it is restored from.\n");
        for (size_t i = 0; i < slices.size(); i++)
            EXPECT_TRUE(read_file(sets + "/" + slices[i].name) == before[i]) << slices[i].name;
        EXPECT_EQ(std::distance(fs::directory_iterator(sets), {}), (long)slices.size());
        EXPECT_EQ(std::distance(fs::directory_iterator(out), {}), r.hard_link.empty() ? 0 : 1);
    }
}

TEST_P(Program, MissingDestinationFolderIsReportedWithTheError)
{
    std::string sets = folder("sets");
    write_set(sets, plan_even_slice_set(make_original("BIG.DAT", 10), 100));
    program_result result = run({shown(sets), shown(root + "/nowhere")});
    EXPECT_EQ(result.status, 249);
    expect_output(result, "Error opening " + shown_in(root + "/nowhere", "BIG.DAT") + " = 3\n");
}

TEST_P(Program, ExistingDestinationIsReplacedOnlyAfterYes)
{
    std::string sets = folder("sets");
    original_file original = make_original("BIG.DAT", 2000);
    write_set(sets, plan_even_slice_set(original, 700));
    struct row {
        std::string keys;
        bool read_only;
        int status;
        std::string after_question;  // OUT_FILE stands for the existing file
        bool replaced;
    } rows[] = {
        {"y", false, 0, "\nBIG.DAT Successfully restored to OUT_FOLDER\n", true},
        {"Y", false, 0, "\nBIG.DAT Successfully restored to OUT_FOLDER\n", true},
        {"n", false, 249, "\n", false},
        {"x", false, 249, "\nError opening OUT_FILE = 80\n", false},
        {"\r", false, 249, "\nError opening OUT_FILE = 80\n", false},
        {"\x1b[A", false, 249, "\nError opening OUT_FILE = 80\n", false},
        {"\x1bOP", false, 249, "\nError opening OUT_FILE = 80\n", false},
        // A read-only file refuses the delete, so even a yes cannot replace it.
        {"y", true, 249, "\nError opening OUT_FILE = 80\n", false},
    };
    int n = 0;
    for (const row &r : rows) {
        std::string out = folder("out" + std::to_string(n++));
        ASSERT_TRUE(write_file(out + "/BIG.DAT", "precious", r.read_only ? 0400 : 0644));
        std::string question = shown_in(out, "BIG.DAT") + " already exists.  Overwrite? (Y/N): ";
        program_result result = run({shown(sets), shown(out)}, "", {}, {{question, r.keys, nullptr}});
        // The bell sounds once the question stands on the terminal.
        std::string expected = question + "\a" + r.after_question;
        replace_all(&expected, "OUT_FOLDER", shown(out));
        replace_all(&expected, "OUT_FILE", shown_in(out, "BIG.DAT"));
        SCOPED_TRACE("keys " + r.keys);
        EXPECT_EQ(result.status, r.status);
        expect_output(result, expected);
        EXPECT_EQ(read_file(out + "/BIG.DAT") == original.content, r.replaced);
        if (!r.replaced) {
            EXPECT_EQ(read_file(out + "/BIG.DAT"), "precious");
        }
    }
}

}  // namespace
