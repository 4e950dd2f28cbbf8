// program_test.cpp -- the real program, run as a user runs it, in a
// pseudo-terminal: sets made by our writer, restored and compared.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pty_driver.h"
#include "tests/support/slice_writer.h"

namespace {

namespace fs = std::filesystem;

const int RUN_TIMEOUT_MS = 30000;
const int PROMPT_TIMEOUT_MS = 10000;

const std::string USAGE =
    "\nUSAGE: KNITPACK [source folder] [destination folder]\n"
    "KNITPACK.EXE will be on the first disk of a slice set\n"
    "If a destination folder is not specified, TEMP will be used.\n"
    "If a source folder is not specified, will try to find first file in current directory.\n"
    "\nOR\n"
    "\nUSAGE: KNITPACK name_of_first_file_of_slice_set [destination folder]\n"
    "The last two characters of the first file of a slice set will be 00, i.e. BIG.D00.\n"
    "If a destination folder is not specified, TEMP will be used.\n"
    "\nOR\n"
    "\nUSAGE: KNITPACK destination_filename [destination folder]\n"
    "Destination name is original name of the sliced file, i.e. BIG.DAT.\n"
    "If a destination folder is not specified, TEMP will be used.\n"
    "\nNeither the source nor the destination may contain wildcards\n";

// One exchange at a prompt: wait for the text, then type the keys.
struct exchange {
    std::string wait_for;
    std::string keys;
    std::function<void()> before_keys;  // e.g. change the disk in the drive
};

struct program_result {
    int status = -1;
    std::string output;  // without the banner
};

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The terminal shows each line end as "\r\n".
std::string terminal_text(const std::string &text)
{
    std::string shown;
    for (char c : text) {
        if (c == '\n')
            shown += '\r';
        shown += c;
    }
    return shown;
}

bool wait_until_raw(pty_run *child)
{
    for (int tries = 0; tries < PROMPT_TIMEOUT_MS / 5; tries++) {
        struct termios mode;
        if (pty_get_attributes(child, &mode) && (mode.c_lflag & (ICANON | ECHO)) == 0)
            return true;
        usleep(5000);
    }
    return false;
}

class Program : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        char pattern[] = "/tmp/knitpack-program-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }

    std::string folder(const std::string &name)
    {
        std::string path = root + "/" + name;
        fs::create_directories(path);
        return path;
    }

    static original_file make_original(const std::string &name, size_t size)
    {
        original_file original;
        original.name = name;
        original.content.resize(size);
        uint32_t state = 2463534242u;
        for (size_t i = 0; i < size; i++) {  // xorshift: no run repeats at a chunk's distance
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            original.content[i] = (char)state;
        }
        original.creation_time = filetime_from_unix(900000000, 0);
        original.last_access_time = filetime_from_unix(1234567890, 987654300);
        original.last_write_time = filetime_from_unix(1111111111, 222222200);
        return original;
    }

    static void write_set(const std::string &where, const std::vector<planned_slice> &slices)
    {
        std::string error;
        ASSERT_TRUE(write_slices(where, slices, &error)) << error;
    }

    program_result run(const std::vector<std::string> &args, const std::string &cwd = "",
                       const std::vector<std::string> &env = {},
                       const std::vector<exchange> &exchanges = {})
    {
        pty_options options;
        options.argv.push_back(KNITPACK_PROGRAM);
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = env;
        options.cwd = cwd;
        pty_run child;
        program_result result;
        if (!pty_start(&child, options))
            return result;
        size_t seen = 0;
        for (const exchange &step : exchanges) {
            if (!pty_wait_for(&child, terminal_text(step.wait_for), PROMPT_TIMEOUT_MS, seen)) {
                ADD_FAILURE() << "never saw: " << step.wait_for << "\noutput:\n"
                              << normalized_output(child);
                break;
            }
            seen = child.output.size();
            // Type only once the wait has begun: a key typed earlier would be
            // echoed by the terminal itself, before the program reads it.
            if (!wait_until_raw(&child))
                ADD_FAILURE() << "the terminal never entered raw mode";
            if (step.before_keys)
                step.before_keys();
            pty_send(&child, step.keys);
        }
        result.status = pty_wait_exit(&child, RUN_TIMEOUT_MS);
        result.output = normalized_output(child);
        pty_finish(&child);
        // Everything after the banner's five lines.
        size_t end = std::string::npos;
        for (int line = 0; line < 6; line++) {
            end = result.output.find('\n', end + 1);
            if (end == std::string::npos)
                break;
        }
        if (result.output.rfind("\nKNITPACK 1.2", 0) != 0 || end == std::string::npos)
            ADD_FAILURE() << "no banner in:\n" << result.output;
        else
            result.output = result.output.substr(end + 1);
        return result;
    }

    // The program with no controlling terminal: standard input is a pipe
    // holding `input`, then its end.
    program_result run_without_terminal(const std::vector<std::string> &args,
                                        const std::string &input,
                                        const std::vector<std::string> &env = {})
    {
        program_result result;
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) {
            ADD_FAILURE() << "pipe failed";
            return result;
        }
        pid_t pid = fork();
        if (pid == 0) {
            setsid();  // no controlling terminal from here on
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            dup2(from_child[1], 2);
            close(to_child[1]);
            close(from_child[0]);
            for (const std::string &setting : env)
                putenv(strdup(setting.c_str()));
            std::vector<char *> argv;
            argv.push_back((char *)KNITPACK_PROGRAM);
            for (const std::string &arg : args)
                argv.push_back((char *)arg.c_str());
            argv.push_back(nullptr);
            execv(KNITPACK_PROGRAM, argv.data());
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        if (!input.empty() && write(to_child[1], input.data(), input.size()) != (ssize_t)input.size())
            ADD_FAILURE() << "could not write the input";
        close(to_child[1]);
        std::string output;
        for (;;) {
            struct pollfd poller = {from_child[0], POLLIN, 0};
            if (poll(&poller, 1, RUN_TIMEOUT_MS) <= 0) {
                ADD_FAILURE() << "no end of output; killing the program";
                kill(pid, SIGKILL);
                break;
            }
            char buffer[4096];
            ssize_t n = read(from_child[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            output.append(buffer, (size_t)n);
        }
        close(from_child[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        size_t end = std::string::npos;
        for (int line = 0; line < 6; line++) {
            end = output.find('\n', end + 1);
            if (end == std::string::npos)
                break;
        }
        result.output = end == std::string::npos ? output : output.substr(end + 1);
        return result;
    }

    static void expect_times(const std::string &path, const original_file &original)
    {
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(filetime_value(filetime_from_unix(status.st_mtim.tv_sec,
                                                     (uint32_t)status.st_mtim.tv_nsec)),
                  filetime_value(original.last_write_time));
        EXPECT_EQ(filetime_value(filetime_from_unix(status.st_atim.tv_sec,
                                                     (uint32_t)status.st_atim.tv_nsec)),
                  filetime_value(original.last_access_time));
    }
};

TEST_F(Program, WildcardArgumentGivesUsageAndStatusOne)
{
    program_result result = run({"BIG.D*"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, USAGE);
}

TEST_F(Program, FolderRestoreJoinsSlicesAcrossChunkEdgesWithTimes)
{
    std::string sets = folder("sets"), out = folder("out");
    original_file original = make_original("BIG.DAT", 131072 + 65537 + 0 + 4321);
    write_set(sets, plan_slice_set(original, {131072, 65537, 0, 4321}));

    program_result result = run({sets, out});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "BIG.DAT Successfully restored to " + out + "\n");
    expect_times(out + "/BIG.DAT", original);  // before reading, which may move the access time
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content) << "restored bytes differ";
}

TEST_F(Program, SetOfMoreThanTenSlicesRestoresInIndexOrder)
{
    std::string sets = folder("sets"), out = folder("out");
    original_file original = make_original("MANY.BIN", 12 * 1000 + 7);
    write_set(sets, plan_even_slice_set(original, 1000));

    program_result result = run({sets + "/", out + "/"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "MANY.BIN Successfully restored to " + out + "/\n");
    EXPECT_TRUE(read_file(out + "/MANY.BIN") == original.content);
}

TEST_F(Program, FileFormBySliceNameAndByOriginalName)
{
    std::string sets = folder("sets");
    original_file original = make_original("REPORT.TXT", 5000);
    write_set(sets, plan_even_slice_set(original, 2048));

    for (const std::string &source : {sets + "/REPORT.T00", sets + "/REPORT.TXT"}) {
        std::string out = folder("out" + std::to_string(source.back()));
        program_result result = run({source, out});
        SCOPED_TRACE(source);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(read_file(out + "/REPORT.TXT") == original.content);
    }
}

TEST_F(Program, NoArgumentsRestoreFromTheCurrentFolderIntoIt)
{
    std::string sets = folder("sets");
    original_file original = make_original("HERE.DAT", 3000);
    write_set(sets, plan_even_slice_set(original, 1024));

    program_result result = run({}, sets);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(read_file(sets + "/HERE.DAT") == original.content);
}

TEST_F(Program, ReadOnlyAttributeIsGivenToTheRestoredFile)
{
    std::string sets = folder("sets"), out = folder("out");
    original_file original = make_original("LOCKED.DAT", 100);
    original.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
    write_set(sets, plan_even_slice_set(original, 60));

    program_result result = run({sets, out});
    EXPECT_EQ(result.status, 0) << result.output;
    struct stat status;
    ASSERT_EQ(stat((out + "/LOCKED.DAT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0222, 0u);
    expect_times(out + "/LOCKED.DAT", original);
}

TEST_F(Program, MissingFirstSliceIsReportedInEachSourceForm)
{
    std::string empty = folder("empty"), out = folder("out");
    std::string odd = folder("odd");
    folder("odd/BIG.D00");  // the first match is a folder, which cannot be opened
    struct row {
        std::string source;
        std::string expected;
    } rows[] = {
        {empty, "Could not find the first file of a slice set in " + empty + ".\n" + USAGE},
        {odd, "Could not find the first file of a slice set in " + odd + ".\n" + USAGE},
        {odd + "/BIG.DAT", "Could not find the first file of a slice set in " + odd + "/BIG.DAT.\n" + USAGE},
        {empty + "/BIG.DAT",
         "There is no slice set corresponding to " + empty + "/BIG.DAT in " + out + ".\n"},
        {empty + "/BIG.D00",
         "In " + out + ", " + empty + "/BIG.D00 is not a valid starting file for Knitpack.\n"},
    };
    for (const row &r : rows) {
        program_result result = run({r.source, out});
        SCOPED_TRACE(r.source);
        EXPECT_EQ(result.status, 253);
        EXPECT_EQ(result.output, r.expected);
    }
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(Program, MissingMiddleSliceEndsWithItsNameAndKeepsWhatWasJoined)
{
    std::string sets = folder("sets"), out = folder("out");
    original_file original = make_original("BIG.DAT", 3000);
    write_set(sets, plan_even_slice_set(original, 1000));
    fs::remove(sets + "/BIG.D01");

    program_result result = run({sets, out});
    EXPECT_EQ(result.status, 247);
    EXPECT_EQ(result.output, "The file, " + sets + "/BIG.D01, could not be opened.\n");
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content.substr(0, 1000));
}

TEST_F(Program, NameThatIsNotAPlainFileNameIsRefusedBeforeAnythingIsCreated)
{
    original_file original = make_original("BIG.DAT", 10);
    int n = 0;
    for (const std::string name : {"../BIG.DAT", "..\\BIG.DAT", "sub/BIG.DAT", "", ".."}) {
        std::string tag = std::to_string(n++);
        std::string sets = folder("sets" + tag), out = folder("out" + tag + "/inner");
        std::vector<planned_slice> slices = plan_even_slice_set(original, 100);
        slices[0].file_name = name;
        write_set(sets, slices);

        program_result result = run({sets, out});
        SCOPED_TRACE("name '" + name + "'");
        EXPECT_EQ(result.status, 249);
        EXPECT_EQ(result.output, "Error opening " + out + "/" + name + " = 123\n");
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_EQ(std::distance(fs::directory_iterator(root + "/out" + tag), {}), 1);
    }
}

TEST_F(Program, MissingDestinationFolderIsReportedWithTheError)
{
    std::string sets = folder("sets");
    write_set(sets, plan_even_slice_set(make_original("BIG.DAT", 10), 100));
    program_result result = run({sets, root + "/nowhere"});
    EXPECT_EQ(result.status, 249);
    EXPECT_EQ(result.output, "Error opening " + root + "/nowhere/BIG.DAT = 3\n");
}

TEST_F(Program, ExistingDestinationIsReplacedOnlyAfterYes)
{
    std::string sets = folder("sets");
    original_file original = make_original("BIG.DAT", 2000);
    write_set(sets, plan_even_slice_set(original, 700));
    struct row {
        std::string keys;
        bool read_only;
        int status;
        std::string after_question;
        bool replaced;
    } rows[] = {
        {"y", false, 0, "\nBIG.DAT Successfully restored to OUT_FOLDER\n", true},
        {"Y", false, 0, "\nBIG.DAT Successfully restored to OUT_FOLDER\n", true},
        {"n", false, 249, "\n", false},
        {"x", false, 249, "\nError opening OUT_FOLDER/BIG.DAT = 80\n", false},
        {"\r", false, 249, "\nError opening OUT_FOLDER/BIG.DAT = 80\n", false},
        {"\x1b[A", false, 249, "\nError opening OUT_FOLDER/BIG.DAT = 80\n", false},
        {"\x1bOP", false, 249, "\nError opening OUT_FOLDER/BIG.DAT = 80\n", false},
        // A read-only file refuses the delete, so even a yes cannot replace it.
        {"y", true, 249, "\nError opening OUT_FOLDER/BIG.DAT = 80\n", false},
    };
    int n = 0;
    for (const row &r : rows) {
        std::string out = folder("out" + std::to_string(n++));
        write_file(out + "/BIG.DAT", "precious");
        if (r.read_only)
            fs::permissions(out + "/BIG.DAT", fs::perms::owner_read);
        std::string question = out + "/BIG.DAT already exists.  Overwrite? (Y/N): ";
        program_result result = run({sets, out}, "", {}, {{question, r.keys, nullptr}});
        // The bell sounds once the question stands on the terminal.
        std::string expected = question + "\a" + r.after_question;
        size_t at = expected.find("OUT_FOLDER");
        if (at != std::string::npos)
            expected.replace(at, 10, out);
        SCOPED_TRACE("keys " + r.keys);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.output, expected);
        EXPECT_EQ(read_file(out + "/BIG.DAT") == original.content, r.replaced);
        if (!r.replaced) {
            EXPECT_EQ(read_file(out + "/BIG.DAT"), "precious");
        }
    }
}

TEST_F(Program, MalformedSlicesEndTheRestoreWithAClearMessage)
{
    original_file original = make_original("BIG.DAT", 3000);
    struct row {
        std::string label;
        std::function<void(std::vector<planned_slice> &)> damage;
        int status;
        std::string expected;  // SETS and OUT stand for the folders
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
        {"last slice marked 2, not 1",
         [](std::vector<planned_slice> &s) { s[2].last_slice = 2; }, 0,
         "BIG.DAT Successfully restored to OUT\n"},
    };
    int n = 0;
    for (const row &r : rows) {
        std::string sets = folder("sets" + std::to_string(n)), out = folder("out" + std::to_string(n));
        n++;
        std::vector<planned_slice> slices = plan_even_slice_set(original, 1000);
        r.damage(slices);
        write_set(sets, slices);
        program_result result = run({sets, out});
        std::string expected = r.expected;
        if (expected.find("SETS") != std::string::npos)
            expected.replace(expected.find("SETS"), 4, sets);
        if (expected.find("OUT") != std::string::npos)
            expected.replace(expected.find(" OUT") + 1, 3, out);
        SCOPED_TRACE(r.label);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.output, expected);
    }
}

TEST_F(Program, ZeroTotalRestoresAnEmptyFile)
{
    std::string sets = folder("sets"), out = folder("out");
    write_set(sets, plan_even_slice_set(make_original("EMPTY.DAT", 0), 100));
    program_result result = run({sets, out});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::exists(out + "/EMPTY.DAT"));
    EXPECT_EQ(fs::file_size(out + "/EMPTY.DAT"), 0u);
}

TEST_F(Program, WithoutATerminalKeysComeFromStandardInputAndItsEndIsNoAnswer)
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
        {"", 249, "\nNo key can be read: console input has ended. OUT/BIG.DAT is left as it was.\n",
         false},
    };
    int n = 0;
    for (const row &r : rows) {
        std::string out = folder("out" + std::to_string(n++));
        write_file(out + "/BIG.DAT", "precious");
        program_result result = run_without_terminal({sets, out}, r.input);
        std::string expected = "OUT/BIG.DAT already exists.  Overwrite? (Y/N): " + r.after_question;
        for (size_t at = expected.find("OUT"); at != std::string::npos; at = expected.find("OUT", at + out.size()))
            expected.replace(at, 3, out);
        SCOPED_TRACE("input '" + r.input + "'");
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.output, expected);  // no bell: there is no terminal to ring
        EXPECT_EQ(read_file(out + "/BIG.DAT") == original.content, r.replaced);
    }
}

TEST_F(Program, WithoutATerminalAnEndedInputStopsAtTheDiskPromptAndKeepsTheData)
{
    std::string drive = folder("floppy"), out = folder("out");
    original_file original = make_original("BIG.DAT", 1500);
    std::vector<planned_slice> slices = plan_even_slice_set(original, 1000);
    write_set(drive, slices);
    fs::remove(drive + "/BIG.D01");
    std::vector<std::string> env = {"KNITPACK_DRIVE_A=" + drive, "KNITPACK_DRIVE_A_TYPE=removable"};
    const std::string disk1 = "Please insert disk #1 in drive A:. Press any key when ready.\n";
    const std::string disk2 = "Please insert disk #2 in drive A:. Press any key when ready.\n";
    const std::string ended = "\nNo key can be read: console input has ended.\n";

    program_result first = run_without_terminal({"A:", out}, "", env);
    EXPECT_EQ(first.status, 253);
    EXPECT_EQ(first.output, disk1 + ended);  // nothing was found, so no usage text follows
    EXPECT_FALSE(fs::exists(out + "/BIG.DAT"));

    program_result later = run_without_terminal({"A:", out}, "k", env);
    EXPECT_EQ(later.status, 247);
    EXPECT_EQ(later.output, disk1 + disk2 + ended);
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content.substr(0, 1000));
}

// One slice per disk: the test swaps the "disk" (the mapped folder's
// contents) between prompts, as a user swaps floppies.
TEST_F(Program, RemovableModeAsksForEachDiskAndRecognisesAWrongOrEmptyDisk)
{
    std::string drive = root + "/floppy", stock = folder("stock"), out = folder("out");
    original_file original = make_original("BIG.DAT", 2500);
    std::vector<planned_slice> slices = plan_even_slice_set(original, 1000);
    write_set(stock, slices);
    auto insert = [&](int index) {
        return [&, index]() {
            std::error_code ignored;
            fs::remove_all(drive, ignored);
            fs::create_directories(drive);
            if (index >= 0)
                fs::copy_file(stock + "/" + slices[index].name, drive + "/" + slices[index].name);
        };
    };
    auto eject = [&]() {
        std::error_code ignored;
        fs::remove_all(drive, ignored);
    };
    // Each prompt is followed by its bell on the terminal.
    const std::string disk1 = "Please insert disk #1 in drive A:. Press any key when ready.\n\a";
    const std::string disk2 = "Please insert disk #2 in drive A:. Press any key when ready.\n\a";
    const std::string disk3 = "Please insert disk #3 in drive A:. Press any key when ready.\n\a";
    const std::string wrong = "\nYou need to insert Disk #2.  You inserted Disk #3.\n";
    const std::string empty = "\nThe current disk in A: does not have a slice file on it.\n";
    insert(-1)();
    std::vector<exchange> steps = {
        {disk1, "a", insert(0)},
        {disk2, " ", insert(2)},          // the wrong disk
        {wrong + disk2, "\r", eject},     // then no disk at all
        {empty + disk2, "\x1b[B", insert(1)},
        {disk3, "z", insert(2)},
    };
    std::vector<std::string> env = {"KNITPACK_DRIVE_A=" + drive, "KNITPACK_DRIVE_A_TYPE=removable"};
    program_result result = run({"A:", out}, "", env, steps);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, disk1 + disk2 + wrong + disk2 + empty + disk2 + disk3 +
                                 "BIG.DAT Successfully restored to " + out + "\n");
    expect_times(out + "/BIG.DAT", original);
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content);
}

}  // namespace
