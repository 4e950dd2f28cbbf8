// program_test.cpp -- the real program, run as a user runs it, in a
// pseudo-terminal: sets made by our writer, restored and compared.
//
// Every scenario runs against each build through a runner: the native
// program, and the 32- and 64-bit KNITPACK.EXE, each under a Wine of its
// bits. Under Wine the program sees host paths as Z:\..., puts '\' between
// folder and name, and finds drive A: made a floppy drive of Wine's own; its
// standard output is read through a pipe, since Wine's console redraws the
// terminal character by character, while the terminal still types its keys
// and shows its bells.
#include <gtest/gtest.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/banner.h"
#include "tests/support/basics.h"
#include "tests/support/process.h"
#include "tests/support/slice_writer.h"
#include "tests/support/usage_text.h"
#include "tests/support/wine.h"

namespace {

namespace fs = std::filesystem;

const int RUN_TIMEOUT_MS = 30000;
const int PROMPT_TIMEOUT_MS = 10000;


enum runner_kind { NATIVE, WINE32, WINE64, MEMCHECK };

// How one build is started and how it sees the host.
struct program_runner {
    std::vector<std::string> command;  // what comes before the program's arguments
    std::vector<std::string> env;      // added to every run's environment
    char separator = '/';
    bool under_wine = false;
    const wine_setup *wine = nullptr;
    std::string skip_reason;           // why this build cannot run here
};

// valgrind as it is found now: named by KNITPACK_VALGRIND (empty: not to be
// used), else on PATH.
std::string find_valgrind(std::string *why_not)
{
    const char *named = getenv("KNITPACK_VALGRIND");
    std::string found = named != nullptr ? named : find_on_path("valgrind");
    if (named != nullptr && found.empty())
        *why_not = "KNITPACK_VALGRIND is set and empty: valgrind is not to be used";
    else if (named != nullptr && !is_program(found))
        *why_not = "KNITPACK_VALGRIND names " + found + ", which is no program";
    else if (found.empty())
        *why_not = "valgrind is not installed (no valgrind on PATH; Debian package valgrind)";
    return found;
}

program_runner make_runner(runner_kind kind)
{
    program_runner runner;
    if (kind == NATIVE) {
        runner.command = {KNITPACK_PROGRAM};
        return runner;
    }
    if (kind == MEMCHECK) {
        // Any memory error or any byte not freed makes the exit status 99,
        // and valgrind's report lands in the output the scenario compares.
        std::string valgrind = find_valgrind(&runner.skip_reason);
        if (runner.skip_reason.empty() && access(KNITPACK_PLAIN_PROGRAM, X_OK) != 0)
            runner.skip_reason = std::string("there is no build without sanitizers at ") +
                                 KNITPACK_PLAIN_PROGRAM + " (the test plain_build makes it)";
        runner.command = {valgrind, "--quiet", "--error-exitcode=99", "--leak-check=full",
                          "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
                          KNITPACK_PLAIN_PROGRAM};
        return runner;
    }
    runner.under_wine = true;
    runner.separator = '\\';
    int bits = kind == WINE32 ? 32 : 64;
    runner.skip_reason = why_not_runnable(bits, "KNITPACK.EXE");
    if (!runner.skip_reason.empty())
        return runner;
    runner.wine = &shared_wine_setup(bits);
    runner.command = {runner.wine->loader, windows_exe(bits, "KNITPACK.EXE")};
    runner.env = wine_environment(*runner.wine);
    return runner;
}

// One exchange at a prompt: wait for the text, then type the keys.
struct exchange {
    std::string wait_for;
    std::string keys;
    std::function<void()> before_keys;  // e.g. change the disk in the drive
};

struct program_result {
    int status = -1;
    std::string output;    // the program's text without the banner
    std::string terminal;  // under Wine: its bells, and what the terminal is left showing
};

// The terminal shows each line end as "\r\n"; so does a Windows program's
// text-mode output.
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

std::string without_bells(const std::string &text)
{
    std::string rest = text;
    rest.erase(std::remove(rest.begin(), rest.end(), '\a'), rest.end());
    return rest;
}

std::string bells_of(const std::string &text)
{
    return std::string((size_t)std::count(text.begin(), text.end(), '\a'), '\a');
}

// What Wine's terminal is left showing, after its bells. A slow run (a
// loaded machine, 32-bit Wine) may draw the progress line there and erase
// it; Wine's console draws each character between escapes that hide and
// show the cursor, and a blank as an erase to the line's end and a step
// right, so the text is read through those, and a line drawn and erased
// leaves nothing. Any other escape is kept as it came, to be seen.
std::string wine_terminal_remains(const std::string &terminal)
{
    std::vector<std::string> rows(1);
    size_t row = 0, column = 0;
    std::string bells, other_escapes;
    for (size_t i = 0; i < terminal.size(); i++) {
        char c = terminal[i];
        if (c == '\a') {
            bells += c;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            rows.resize(++row + 1);
            column = 0;
        } else if (c == '\x1b' && i + 1 < terminal.size() && terminal[i + 1] == '[') {
            size_t end = i + 2;
            while (end < terminal.size() && !isalpha((unsigned char)terminal[end]))
                end++;
            if (end == terminal.size()) {
                other_escapes += terminal.substr(i);
                break;
            }
            std::string parameters = terminal.substr(i + 2, end - i - 2);
            char final = terminal[end];
            if (final == 'K' && (parameters.empty() || parameters == "0")) {
                if (rows[row].size() > column)
                    rows[row].resize(column);
            } else if (final == 'C' && parameters.find_first_not_of("0123456789") == std::string::npos) {
                column += parameters.empty() ? 1 : (size_t)atoi(parameters.c_str());
            } else if (parameters != "?25" || (final != 'l' && final != 'h')) {
                other_escapes += terminal.substr(i, end + 1 - i);
            }
            i = end;
        } else {
            if (rows[row].size() <= column)
                rows[row].resize(column + 1, ' ');
            rows[row][column++] = c;
        }
    }
    std::string remains = bells + other_escapes;
    for (std::string &line : rows) {
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty())
            remains += line + "\n";
    }
    return remains;
}

void replace_all(std::string *text, const std::string &from, const std::string &to)
{
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
        text->replace(at, from.size(), to);
}

bool wait_until_raw(process *child)
{
    return process_wait_until_raw(child, PROMPT_TIMEOUT_MS);
}

class Program : public ::testing::TestWithParam<runner_kind> {
protected:
    program_runner runner;
    std::string root;

    void SetUp() override
    {
        runner = make_runner(GetParam());
        if (!runner.skip_reason.empty())
            GTEST_SKIP() << runner.skip_reason;
        root = make_scratch_folder("program");
        ASSERT_FALSE(root.empty());
    }

    void TearDown() override { remove_scratch_folder(root); }

    std::string folder(const std::string &name)
    {
        std::string path = root + "/" + name;
        fs::create_directories(path);
        return path;
    }

    // A host path as the program is given it and names it.
    std::string shown(const std::string &host_path) const
    {
        return runner.under_wine ? windows_path(host_path) : host_path;
    }

    // A name inside a host folder, as the program names it.
    std::string shown_in(const std::string &host_folder, const std::string &name) const
    {
        return shown(host_folder) + runner.separator + name;
    }

    // The host folder that drive A:, a removable drive, shows, made empty:
    // native runs name any folder in the environment, Wine has one of its own.
    std::string removable_drive_a(std::vector<std::string> *env)
    {
        std::string drive = runner.under_wine ? wine_drive_a(*runner.wine) : root + "/floppy";
        std::error_code ignored;
        fs::remove_all(drive, ignored);
        fs::create_directories(drive);
        if (!runner.under_wine) {
            env->push_back("KNITPACK_DRIVE_A=" + drive);
            env->push_back("KNITPACK_DRIVE_A_TYPE=removable");
        }
        return drive;
    }

    // The text a run must show, bells included; under Wine the bells are
    // looked for on the terminal, the rest in the program's output.
    void expect_output(const program_result &result, const std::string &expected) const
    {
        if (!runner.under_wine) {
            // A slow run (a loaded machine, valgrind) may show the progress
            // line, drawn and erased; its own tests check it.
            EXPECT_EQ(without_progress(result.output), expected);
            return;
        }
        EXPECT_EQ(result.output, without_bells(expected));
        EXPECT_EQ(result.terminal, bells_of(expected)) << "the terminal should be left showing nothing, "
                                                          "and have rung only the bells";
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

    std::vector<std::string> command_line(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = runner.command;
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    std::vector<std::string> environment(const std::vector<std::string> &env) const
    {
        std::vector<std::string> all = runner.env;
        all.insert(all.end(), env.begin(), env.end());
        return all;
    }

    program_result run(const std::vector<std::string> &args, const std::string &cwd = "",
                       const std::vector<std::string> &env = {},
                       const std::vector<exchange> &exchanges = {})
    {
        process_options options;
        options.argv = command_line(args);
        options.env = environment(env);
        options.cwd = cwd;
        options.terminal = true;
        options.input = INPUT_TERMINAL;
        options.output = runner.under_wine ? OUTPUT_PIPE : OUTPUT_TERMINAL;
        process child;
        program_result result;
        if (!process_start(&child, options)) {
            ADD_FAILURE() << child.error;
            return result;
        }
        size_t seen = 0;
        for (const exchange &step : exchanges) {
            std::string wanted = runner.under_wine ? without_bells(step.wait_for) : step.wait_for;
            if (!process_wait_for(&child, terminal_text(wanted), PROMPT_TIMEOUT_MS, seen)) {
                ADD_FAILURE() << "never saw: " << step.wait_for << "\noutput:\n"
                              << normalized_text(program_output(child));
                break;
            }
            seen = program_output(child).size();
            // Type only once the wait has begun: a key typed earlier would be
            // echoed by the terminal itself, before the program reads it.
            if (!wait_until_raw(&child))
                ADD_FAILURE() << "the terminal never entered raw mode";
            if (step.before_keys)
                step.before_keys();
            EXPECT_TRUE(process_send(&child, step.keys));
        }
        result.status = process_wait_exit(&child, RUN_TIMEOUT_MS);
        if (result.status == -1)
            ADD_FAILURE() << child.error;
        result.output = normalized_text(program_output(child));
        if (runner.under_wine)
            result.terminal = wine_terminal_remains(child.terminal_output);
        process_finish(&child);
        if (!strip_banner(&result.output))
            ADD_FAILURE() << "no banner in:\n" << result.output;
        return result;
    }

    // The program with no controlling terminal: standard input is a pipe
    // holding `input`, then its end. The banner is checked and taken off
    // unless the run prints none.
    program_result run_without_terminal(const std::vector<std::string> &args,
                                        const std::string &input,
                                        const std::vector<std::string> &env = {},
                                        bool with_banner = true)
    {
        process_options options;
        options.argv = command_line(args);
        options.env = environment(env);
        options.input_bytes = input;
        process_result run = run_process(options, RUN_TIMEOUT_MS);
        if (!run.error.empty())
            ADD_FAILURE() << run.error;
        program_result result;
        result.status = run.status;
        result.output = normalized_text(run.output);
        if (with_banner && !strip_banner(&result.output))
            ADD_FAILURE() << "no banner in:\n" << result.output;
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

TEST_P(Program, WildcardArgumentGivesUsageAndStatusOne)
{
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
    EXPECT_EQ(result.output, version_text("KNITPACK"));
}

TEST_P(Program, FolderRestoreJoinsSlicesAcrossChunkEdgesWithTimes)
{
    std::string sets = folder("sets"), out = folder("out");
    original_file original = make_original("BIG.DAT", 131072 + 65537 + 0 + 4321);
    write_set(sets, plan_slice_set(original, {131072, 65537, 0, 4321}));

    program_result result = run({shown(sets), shown(out)});
    EXPECT_EQ(result.status, 0) << result.output;
    expect_output(result, "BIG.DAT Successfully restored to " + shown(out) + "\n");
    expect_times(out + "/BIG.DAT", original);  // before reading, which may move the access time
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content) << "restored bytes differ";
}

TEST_P(Program, SetOfMoreThanTenSlicesRestoresInIndexOrder)
{
    std::string sets = folder("sets"), out = folder("out");
    original_file original = make_original("MANY.BIN", 12 * 1000 + 7);
    write_set(sets, plan_even_slice_set(original, 1000));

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
        original_file original = make_original(r.original, 5000);
        write_set(sets, plan_even_slice_set(original, 2048));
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

    program_result result = run({}, sets);
    EXPECT_EQ(result.status, 0) << result.output;
    expect_output(result, "HERE.DAT Successfully restored to " + shown(sets) + "\n");
    EXPECT_TRUE(read_file(sets + "/HERE.DAT") == original.content);
}

TEST_P(Program, ReadOnlyAttributeIsGivenToTheRestoredFile)
{
    std::string sets = folder("sets"), out = folder("out");
    original_file original = make_original("LOCKED.DAT", 100);
    original.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
    write_set(sets, plan_even_slice_set(original, 60));

    program_result result = run({shown(sets), shown(out)});
    EXPECT_EQ(result.status, 0) << result.output;
    struct stat status;
    ASSERT_EQ(stat((out + "/LOCKED.DAT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0222, 0u);
    expect_times(out + "/LOCKED.DAT", original);
}

TEST_P(Program, MissingFirstSliceIsReportedInEachSourceForm)
{
    std::string empty = folder("empty"), out = folder("out");
    std::string odd = folder("odd");
    folder("odd/BIG.D00");  // the first match is a folder, which cannot be opened
    std::string partial = folder("partial");
    write_set(partial, plan_even_slice_set(make_original("BIG.DAT", 3000), 1000));
    fs::remove(partial + "/BIG.D00");
    std::string not_found = "Could not find the first file of a slice set in ";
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
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_P(Program, MissingMiddleSliceEndsWithItsNameAndKeepsWhatWasJoined)
{
    std::string sets = folder("sets"), out = folder("out");
    original_file original = make_original("BIG.DAT", 3000);
    write_set(sets, plan_even_slice_set(original, 1000));
    fs::remove(sets + "/BIG.D01");

    program_result result = run({shown(sets), shown(out)});
    EXPECT_EQ(result.status, 247);
    expect_output(result, "The file, " + shown_in(sets, "BIG.D01") + ", could not be opened.\n");
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content.substr(0, 1000));
}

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

// A first slice one byte short of a header is refused before anything is
// created, in each source form; one of exactly a header is read as one.
TEST_P(Program, FirstSliceOfAHeaderLessOneByteIsRefusedInEachSourceForm)
{
    original_file original = make_original("BIG.DAT", 3000);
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
        std::string sets = folder("sets" + std::to_string(n)), out = folder("out" + std::to_string(n));
        n++;
        std::vector<planned_slice> slices = plan_slice_set(original, data_sizes);
        slices[0].truncate_to = r.first_size;
        write_set(sets, slices);
        ASSERT_EQ(fs::file_size(sets + "/BIG.D00"), r.first_size);
        std::string source = r.source.empty() ? shown(sets) : shown_in(sets, r.source);
        program_result result = run({source, shown(out)});
        SCOPED_TRACE(r.form + ", first slice of " + std::to_string(r.first_size) + " bytes");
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

TEST_P(Program, MalformedSlicesEndTheRestoreWithAClearMessage)
{
    original_file original = make_original("BIG.DAT", 3000);
    struct row {
        std::string label;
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
             s[1].data += s[2].data;
             s[1].last_slice = 0;
             s[2].data.clear();
             s[2].last_slice = 0;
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
             s[2].last_slice = 0;
             s.push_back(s[2]);
             s[3].name = "BIG.D03";
             s[3].last_slice = 1;
             s[3].data = "extra";
         },
         246, "SETS/BIG.D03 holds 5 data bytes, but the set lacks only 0 of its 3000 bytes.\n"},
        {"total of 0 with data in the first slice",
         [](std::vector<planned_slice> &s) {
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
             s[2].attributes ^= FILE_ATTRIBUTE_ARCHIVE;
         },
         0, "BIG.DAT Successfully restored to OUT\n"},
    };
    int n = 0;
    for (const row &r : rows) {
        std::string sets = folder("sets" + std::to_string(n)), out = folder("out" + std::to_string(n));
        n++;
        std::vector<planned_slice> slices = plan_even_slice_set(original, 1000);
        r.damage(slices);
        write_set(sets, slices);
        program_result result = run({shown(sets), shown(out)});
        std::string expected = r.expected;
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
    fs::resize_file(slice, fs::file_size(slice) + (1ull << 32));  // sparse: no blocks written

    program_result result = run({shown(sets), shown(out)});
    EXPECT_EQ(result.status, 246);
    expect_output(result, shown_in(sets, "BIG.D01") +
                              " holds 4294968296 data bytes, but the set lacks only 1000 of its "
                              "2000 bytes.\n");
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content.substr(0, 1000));
}

// The set ends with the slice marked last, also when the total was reached
// earlier: that slice's times and attributes finish the file.
TEST_P(Program, HeaderOnlyLastSliceFinishesTheFileWithItsTimesAndAttributes)
{
    struct row {
        std::string label;
        size_t size;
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
        original.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
        write_set(sets, plan_slice_set(original, r.data_sizes));

        program_result result = run({shown(sets), shown(out)});
        SCOPED_TRACE(r.label);
        EXPECT_EQ(result.status, 0);
        expect_output(result, "DONE.DAT Successfully restored to " + shown(out) + "\n");
        expect_times(out + "/DONE.DAT", original);
        struct stat status;
        ASSERT_EQ(stat((out + "/DONE.DAT").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0222, 0u) << "the read-only attribute was not given";
        EXPECT_TRUE(read_file(out + "/DONE.DAT") == original.content);
    }
}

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
        std::string out = folder("out" + std::to_string(n++));
        ASSERT_TRUE(write_file(out + "/BIG.DAT", "precious"));
        program_result result = run_without_terminal({shown(sets), shown(out)}, r.input);
        std::string expected = "OUT_FILE already exists.  Overwrite? (Y/N): " + r.after_question;
        replace_all(&expected, "OUT_FILE", shown_in(out, "BIG.DAT"));
        replace_all(&expected, " OUT\n", " " + shown(out) + "\n");
        SCOPED_TRACE("input '" + r.input + "'");
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.output, expected);  // no bell: there is no terminal to ring
        EXPECT_EQ(read_file(out + "/BIG.DAT") == original.content, r.replaced);
    }
}

TEST_P(Program, WithoutATerminalAnEndedInputStopsAtTheDiskPromptAndKeepsTheData)
{
    std::vector<std::string> env;
    std::string drive = removable_drive_a(&env), out = folder("out");
    original_file original = make_original("BIG.DAT", 1500);
    std::vector<planned_slice> slices = plan_even_slice_set(original, 1000);
    write_set(drive, slices);
    fs::remove(drive + "/BIG.D01");
    const std::string disk1 = "Please insert disk #1 in drive A:. Press any key when ready.\n";
    const std::string disk2 = "Please insert disk #2 in drive A:. Press any key when ready.\n";
    const std::string ended = "\nNo key can be read: console input has ended.\n";

    program_result first = run_without_terminal({"A:", shown(out)}, "", env);
    EXPECT_EQ(first.status, 253);
    EXPECT_EQ(first.output, disk1 + ended);  // nothing was found, so no usage text follows
    EXPECT_FALSE(fs::exists(out + "/BIG.DAT"));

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
    backup.last_write_time.dwHighDateTime--;
    write_set(older, plan_even_slice_set(backup, 1000));
    auto insert = [&](const std::string &from, const std::string &name) {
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
        if (r.drive_empty_at_start) {
            fs::remove_all(drive);
        } else {
            insert(0)();
        }
        const std::string disk1 = "Please insert disk #1 in drive A:. Press any key when ready.\n\a";
        const std::string disk2 = "Please insert disk #2 in drive A:. Press any key when ready.\n\a";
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
        slice.data = original.content.substr(i * 10, 10);
        slices.push_back(slice);
    }
    write_set(drive, slices);

    program_result result = run_without_terminal({"A:", shown(out)}, std::string(101, 'k'), env);
    std::string expected;
    for (int disk = 1; disk <= 100; disk++)
        expected += "Please insert disk #" + std::to_string(disk) +
                    " in drive A:. Press any key when ready.\n";
    expected += "The set needs more than 100 slices; slice names end at 99.\n";
    EXPECT_EQ(result.status, 247);
    EXPECT_EQ(result.output, expected);
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content);
}

INSTANTIATE_TEST_SUITE_P(On, Program, ::testing::Values(NATIVE, WINE32, WINE64, MEMCHECK),
                         [](const ::testing::TestParamInfo<runner_kind> &info) {
                             return std::string(info.param == NATIVE   ? "Native"
                                                : info.param == WINE32 ? "Wine32"
                                                : info.param == WINE64 ? "Wine64"
                                                                       : "Memcheck");
                         });

}  // namespace
