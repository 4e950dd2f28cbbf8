// program_test.cpp -- the real program, run as a user runs it, in a
// pseudo-terminal: sets made by our writer, restored and compared.
//
// Every scenario runs against each build through a runner: the native
// program, and the 64-bit KNITPACK.EXE under Wine. Under Wine the program
// sees host paths as Z:\..., puts '\' between folder and name, and finds
// drive A: made a floppy drive of Wine's own; its standard output is read
// through a pipe, since Wine's console redraws the terminal character by
// character, while the terminal still types its keys and shows its bells.
#include <gtest/gtest.h>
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

#ifndef KNITPACK_WIN64_EXE
#error "KNITPACK_WIN64_EXE must name the 64-bit Windows build"
#endif

namespace {

namespace fs = std::filesystem;

// Builds slice sets in a scratch folder, runs the program on them and compares exit status, text
// and restored bytes with what the scenario expects. make_runner turns a runner kind into a
// command, an environment and a path style; the fixture holds the result, so a scenario is written
// once with host paths and shown() renames them for the build. run() answers prompts through a
// terminal, while run_without_terminal() hands over its input up front, and both strip the banner
// before the text is compared. A runner that cannot work here skips its tests in SetUp, before a
// scratch folder is made.
const int RUN_TIMEOUT_MS = 30000;
// Bounds the wait for one prompt, and separately the wait for raw mode after it. RUN_TIMEOUT_MS
// starts to count once the exchanges are over.
const int PROMPT_TIMEOUT_MS = 10000;


// MEMCHECK is a native program run by valgrind: it keeps '/' and under_wine false, so the
// scenarios treat it just like NATIVE.
enum runner_kind { NATIVE, WINE64, MEMCHECK };

// How one build is started and how it sees the host.
struct program_runner {
    std::vector<std::string> command;  // what comes before the program's arguments
    std::vector<std::string> env;      // added to every run's environment
    char separator = '/';
    bool under_wine = false;
    // Points at the shared setup and does not own it. It stays null for the native kinds, and also
    // for Wine when the executable is not built; SetUp then skips the test before anything follows
    // the pointer.
    const wine_setup *wine = nullptr;
    // Empty means the runner can be used. Otherwise command may be empty or incomplete and must
    // not be started.
    std::string skip_reason;           // why this build cannot run here
};

// valgrind as it is found now: named by KNITPACK_VALGRIND (empty: not to be
// used), else on PATH.
std::string find_valgrind(std::string *why_not)
{
    // A variable that is set wins even when it is empty; PATH is searched only when it is not set
    // at all. That lets a user turn valgrind off on a machine that has it.
    const char *named = getenv("KNITPACK_VALGRIND");
    std::string found = named != nullptr ? named : find_on_path("valgrind");
    if (named != nullptr && found.empty())
        *why_not = "KNITPACK_VALGRIND is set and empty: valgrind is not to be used";
    else if (named != nullptr && !is_program(found))
        *why_not = "KNITPACK_VALGRIND names " + found + ", which is no program";
    else if (found.empty())
        *why_not = "valgrind is not installed (no valgrind on PATH; Debian package valgrind)";
    // The path comes back even when it names no program, so the caller has to judge by why_not and
    // not by the returned text.
    return found;
}

// Picks the command for one kind. A missing tool or build is no failure here: the reason goes into
// skip_reason and SetUp turns it into a skipped test.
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
        // Looked at only when valgrind was found, so that the first reason is not overwritten. The
        // build without sanitizers is needed because valgrind and the address sanitizer cannot
        // both watch one process.
        if (runner.skip_reason.empty() && access(KNITPACK_PLAIN_PROGRAM, X_OK) != 0)
            runner.skip_reason = std::string("there is no build without sanitizers at ") +
                                 KNITPACK_PLAIN_PROGRAM + " (the test memcheck_build makes it)";
        // --quiet keeps valgrind's own start and end lines out of the output, which is compared
        // exactly. The two leak-kinds options make blocks that are still reachable at exit count
        // as errors too, which valgrind does not do by default.
        runner.command = {valgrind, "--quiet", "--error-exitcode=99", "--leak-check=full",
                          "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
                          KNITPACK_PLAIN_PROGRAM};
        return runner;
    }
    runner.under_wine = true;
    runner.separator = '\\';
    std::string exe = KNITPACK_WIN64_EXE;
    std::string missing = why_not_built(exe, "windows_build_win64");
    if (!missing.empty()) {
        runner.skip_reason = "KNITPACK.EXE for 64-bit Windows is not built: " + missing;
        return runner;
    }
    // Asked for only once the executable is known to exist. The runner keeps the address, so the
    // setup has to outlive it.
    runner.wine = &shared_wine_setup();
    if (!runner.wine->skip_reason.empty()) {
        runner.skip_reason = runner.wine->skip_reason;
        return runner;
    }
    runner.command = {runner.wine->loader, exe};
    runner.env = wine_environment(*runner.wine);
    return runner;
}

// One exchange at a prompt: wait for the text, then type the keys.
struct exchange {
    // Written with plain '\n' and with the bells in place; run() adapts it to what the build
    // really sends.
    std::string wait_for;
    // Sent byte for byte: "\r" is Enter, and "\x1b[A" is the three-byte sequence of an arrow key.
    std::string keys;
    std::function<void()> before_keys;  // e.g. change the disk in the drive
};

// A status of -1 means no exit status was had, for example because the program did not start;
// run() has then already reported a failure.
struct program_result {
    int status = -1;
    std::string output;    // the program's text without the banner
    std::string terminal;  // under Wine: what reached the terminal beside it
};

// The terminal shows each line end as "\r\n"; so does a Windows program's
// text-mode output.
std::string terminal_text(const std::string &text)
{
    // Used for the text run() waits for, which is matched against raw output: "a\nb" becomes
    // "a\r\nb". Finished output goes the other way, through normalized_text.
    std::string shown;
    for (char c : text) {
        if (c == '\n')
            shown += '\r';
        shown += c;
    }
    return shown;
}

// Takes out the bell characters and keeps the order of the rest, for output that reaches the test
// through Wine's pipe without them.
std::string without_bells(const std::string &text)
{
    std::string rest = text;
    rest.erase(std::remove(rest.begin(), rest.end(), '\a'), rest.end());
    return rest;
}

// Keeps nothing but the bells, so a text with two of them gives "\a\a" wherever they stood.
std::string bells_of(const std::string &text)
{
    return std::string((size_t)std::count(text.begin(), text.end(), '\a'), '\a');
}

// Fills the placeholders of the expected texts. `from` must not be empty, since an empty text is
// found at every position and the loop would not end.
void replace_all(std::string *text, const std::string &from, const std::string &to)
{
    // The search goes on behind the inserted text, so a folder name that happens to contain the
    // placeholder is not replaced again.
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
        text->replace(at, from.size(), to);
}

// Polls the terminal until both line editing and echo are off, the sign that the program is
// waiting for a single key. With 10000 ms and pauses of 5 ms it makes 2000 tries; a mode that
// cannot be read counts as not ready yet.
bool wait_until_raw(process *child)
{
    for (int tries = 0; tries < PROMPT_TIMEOUT_MS / 5; tries++) {
        struct termios mode;
        if (process_terminal_mode(child, &mode) && (mode.c_lflag & (ICANON | ECHO)) == 0)
            return true;
        usleep(5000);
    }
    return false;
}

// Fixture of the scenarios, with the runner kind as its parameter. googletest makes a new object
// for each test, so the runner and the scratch folder are not carried over from one to the next.
class Program : public ::testing::TestWithParam<runner_kind> {
protected:
    program_runner runner;
    std::string root;

    void SetUp() override
    {
        runner = make_runner(GetParam());
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so root stays empty.
        if (!runner.skip_reason.empty())
            GTEST_SKIP() << runner.skip_reason;
        root = make_scratch_folder("program");
        ASSERT_FALSE(root.empty());
    }

    // googletest calls it after a skip or a failed SetUp as well, when root may still be empty.
    void TearDown() override { remove_scratch_folder(root); }

    // Makes a folder under root together with its missing parents and returns the host path. One
    // that exists already is kept, and a nested name such as "odd/BIG.D00" works too.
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
        // An empty name gives the folder with its separator at the end, which the tests use to
        // pass a folder written that way.
        return shown(host_folder) + runner.separator + name;
    }

    // The host folder that drive A:, a removable drive, shows, made empty:
    // native runs name any folder in the environment, Wine has one of its own.
    std::string removable_drive_a(std::vector<std::string> *env)
    {
        // Wine's drive folder belongs to the shared setup and not to root, so files of an earlier
        // test may still lie in it; hence the emptying below.
        std::string drive = runner.under_wine ? wine_drive_a(*runner.wine) : root + "/floppy";
        std::error_code ignored;
        // Errors are dropped because the folder need not exist yet. create_directories is called
        // without an error code, so a real failure there throws.
        fs::remove_all(drive, ignored);
        fs::create_directories(drive);
        if (!runner.under_wine) {
            // The native program learns of the drive through these variables alone, so the caller
            // has to pass env on to its run.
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
            EXPECT_EQ(result.output, expected);
            return;
        }
        // Text and bells arrive by two roads here, so their order is lost: the test can tell how
        // many bells rang, but not after which line.
        EXPECT_EQ(result.output, without_bells(expected));
        EXPECT_EQ(result.terminal, bells_of(expected)) << "the terminal should show only the bells";
    }

    // Makes the same bytes on every call with the same size, and a shorter file is the beginning
    // of a longer one. Tests may therefore compare a partial restore with a prefix of the content.
    static original_file make_original(const std::string &name, size_t size)
    {
        original_file original;
        original.name = name;
        original.content.resize(size);
        // The start value must not be zero: shifts and exclusive-ors of zero give zero again, and
        // the file would hold nothing else.
        uint32_t state = 2463534242u;
        for (size_t i = 0; i < size; i++) {  // xorshift: no run repeats at a chunk's distance
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            original.content[i] = (char)state;
        }
        // The nanoseconds of the other two times are multiples of 100, so a FILETIME holds them
        // without loss: 987654300 ns are 9876543 steps. The creation time is not compared by
        // expect_times.
        original.creation_time = filetime_from_unix(900000000, 0);
        original.last_access_time = filetime_from_unix(1234567890, 987654300);
        original.last_write_time = filetime_from_unix(1111111111, 222222200);
        return original;
    }

    // A failed ASSERT leaves this function but not the test that called it, which goes on with the
    // set half written and the failure recorded.
    static void write_set(const std::string &where, const std::vector<planned_slice> &slices)
    {
        std::string error;
        ASSERT_TRUE(write_slices(where, slices, &error)) << error;
    }

    // The runner's command comes first, so the program sees args alone as its arguments, whether
    // valgrind or Wine's loader starts it.
    std::vector<std::string> command_line(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = runner.command;
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Joins the runner's variables with those of one test; the test's come last.
    std::vector<std::string> environment(const std::vector<std::string> &env) const
    {
        std::vector<std::string> all = runner.env;
        all.insert(all.end(), env.begin(), env.end());
        return all;
    }

    // Runs the program in a terminal, works through the exchanges in order, then waits for the
    // exit and collects the text. Problems are recorded with ADD_FAILURE instead of ending the
    // test, so the caller still gets a result and can show more of what went wrong.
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
        // Output before this offset has been dealt with. The next search starts there, so a prompt
        // that is asked again is not mistaken for its first showing.
        size_t seen = 0;
        for (const exchange &step : exchanges) {
            // Under Wine the bells go to the terminal and are missing from the piped output, so
            // waiting for them there would run into the timeout.
            std::string wanted = runner.under_wine ? without_bells(step.wait_for) : step.wait_for;
            if (!process_wait_for(&child, terminal_text(wanted), PROMPT_TIMEOUT_MS, seen)) {
                ADD_FAILURE() << "never saw: " << step.wait_for << "\noutput:\n"
                              << normalized_text(program_output(child));
                // Later exchanges build on this one, so they are dropped. The wait for the exit
                // below still takes place and gathers the status and the remaining output.
                break;
            }
            seen = program_output(child).size();
            // Type only once the wait has begun: a key typed earlier would be
            // echoed by the terminal itself, before the program reads it.
            if (!wait_until_raw(&child))
                ADD_FAILURE() << "the terminal never entered raw mode";
            // The disk changes after the prompt is seen and before the key is sent, so the program
            // is still waiting and finds the new disk when it wakes.
            if (step.before_keys)
                step.before_keys();
            EXPECT_TRUE(process_send(&child, step.keys));
        }
        result.status = process_wait_exit(&child, RUN_TIMEOUT_MS);
        if (result.status == -1)
            ADD_FAILURE() << child.error;
        // Whatever is needed from the child is copied out before process_finish ends its use.
        result.output = normalized_text(program_output(child));
        if (runner.under_wine)
            result.terminal = child.terminal_output;
        process_finish(&child);
        // Strips the banner in place, so the scenarios state only what follows it. A missing
        // banner is a failure by itself, and the output is then compared as it is.
        if (!strip_banner(&result.output))
            ADD_FAILURE() << "no banner in:\n" << result.output;
        return result;
    }

    // The program with no controlling terminal: standard input is a pipe
    // holding `input`, then its end.
    program_result run_without_terminal(const std::vector<std::string> &args,
                                        const std::string &input,
                                        const std::vector<std::string> &env = {})
    {
        process_options options;
        options.argv = command_line(args);
        options.env = environment(env);
        // There is no waiting for prompts: the whole input is given at the start. An empty string
        // means that the first read already meets the end.
        options.input_bytes = input;
        process_result run = run_process(options, RUN_TIMEOUT_MS);
        if (!run.error.empty())
            ADD_FAILURE() << run.error;
        program_result result;
        result.status = run.status;
        result.output = normalized_text(run.output);
        if (!strip_banner(&result.output))
            ADD_FAILURE() << "no banner in:\n" << result.output;
        return result;
    }

    // Both sides are compared as FILETIME values, the unit the set's times are given in. stat
    // itself does not move the access time, but reading the file can, so a test that needs both
    // checks the times first.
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
    // The usage text must be the whole output. Status 1 also sets a refused command line apart
    // from a set that is not found, which ends with 253.
    program_result result = run({"BIG.D*"});
    EXPECT_EQ(result.status, 1);
    expect_output(result, USAGE_TEXT);
}

TEST_P(Program, FolderRestoreJoinsSlicesAcrossChunkEdgesWithTimes)
{
    std::string sets = folder("sets"), out = folder("out");
    // The lengths probe the joins at multiples of 65536: 131072 is exactly two of them, 65537 is
    // one byte more than one, 0 is a slice without data and 4321 a short tail, 200930 bytes
    // together.
    original_file original = make_original("BIG.DAT", 131072 + 65537 + 0 + 4321);
    write_set(sets, plan_slice_set(original, {131072, 65537, 0, 4321}));

    program_result result = run({shown(sets), shown(out)});
    EXPECT_EQ(result.status, 0) << result.output;
    expect_output(result, "BIG.DAT Successfully restored to " + shown(out) + "\n");
    expect_times(out + "/BIG.DAT", original);  // before reading, which may move the access time
    // Compared inside EXPECT_TRUE so that a mismatch does not print two hundred thousand raw
    // bytes, as EXPECT_EQ would.
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content) << "restored bytes differ";
}

TEST_P(Program, SetOfMoreThanTenSlicesRestoresInIndexOrder)
{
    std::string sets = folder("sets"), out = folder("out");
    // 12007 bytes in pieces of 1000 make 13 slices, indexes 0 to 12, the last with 7 bytes. Going
    // past index 9 shows that both digits of the slice name are used.
    original_file original = make_original("MANY.BIN", 12 * 1000 + 7);
    write_set(sets, plan_even_slice_set(original, 1000));

    // Both folders are given with a separator at the end, and the message must repeat the
    // destination in that same form.
    program_result result = run({shown_in(sets, ""), shown_in(out, "")});
    EXPECT_EQ(result.status, 0) << result.output;
    expect_output(result, "MANY.BIN Successfully restored to " + shown_in(out, "") + "\n");
    EXPECT_TRUE(read_file(out + "/MANY.BIN") == original.content);
}

TEST_P(Program, FileFormBySliceNameAndByOriginalName)
{
    std::string sets = folder("sets");
    original_file original = make_original("REPORT.TXT", 5000);
    write_set(sets, plan_even_slice_set(original, 2048));

    for (const std::string name : {"REPORT.T00", "REPORT.TXT"}) {
        // The last letter of the name keeps the folders apart: "out0" for REPORT.T00 and "outT"
        // for REPORT.TXT. In a shared folder the second run would find the first one's file and
        // stop to ask about it.
        std::string out = folder("out" + name.substr(name.size() - 1));
        program_result result = run({shown_in(sets, name), shown(out)});
        SCOPED_TRACE(name);
        EXPECT_EQ(result.status, 0) << result.output;
        expect_output(result, "REPORT.TXT Successfully restored to " + shown(out) + "\n");
        EXPECT_TRUE(read_file(out + "/REPORT.TXT") == original.content);
    }
}

TEST_P(Program, NoArgumentsRestoreFromTheCurrentFolderIntoIt)
{
    std::string sets = folder("sets");
    original_file original = make_original("HERE.DAT", 3000);
    write_set(sets, plan_even_slice_set(original, 1024));

    // Without arguments the current folder is both source and destination, so the restored file
    // lands beside its slices and the message gives the folder's full path.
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
    // Read-only has to clear the write bits of owner, group and others alike, not just the
    // owner's.
    EXPECT_EQ(status.st_mode & 0222, 0u);
    // The times must be right on the read-only file too, so the attribute may not get in the way
    // of setting them.
    expect_times(out + "/LOCKED.DAT", original);
}

TEST_P(Program, MissingFirstSliceIsReportedInEachSourceForm)
{
    std::string empty = folder("empty"), out = folder("out");
    std::string odd = folder("odd");
    folder("odd/BIG.D00");  // the first match is a folder, which cannot be opened
    std::string not_found = "Could not find the first file of a slice set in ";
    // The wording depends on how far the search came. A folder without a usable first slice, or a
    // name whose first slice cannot be opened, brings the usage text as well. With nothing found,
    // an original name and a slice name each get a sentence of their own, without it.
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
    };
    for (const row &r : rows) {
        program_result result = run({r.source, shown(out)});
        SCOPED_TRACE(r.source);
        EXPECT_EQ(result.status, 253);
        expect_output(result, r.expected);
    }
    // The rows share one destination, so this covers all five runs: a failed search must not leave
    // even an empty file behind.
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_P(Program, MissingMiddleSliceEndsWithItsNameAndKeepsWhatWasJoined)
{
    std::string sets = folder("sets"), out = folder("out");
    original_file original = make_original("BIG.DAT", 3000);
    write_set(sets, plan_even_slice_set(original, 1000));
    // Leaves slices 0 and 2 of three. The program has to stop at the gap; joining the third slice
    // straight after the first would give a file with a hole in its content.
    fs::remove(sets + "/BIG.D01");

    program_result result = run({shown(sets), shown(out)});
    EXPECT_EQ(result.status, 247);
    expect_output(result, "The file, " + shown_in(sets, "BIG.D01") + ", could not be opened.\n");
    // The first slice was written before the gap was met, and its 1000 bytes stay.
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content.substr(0, 1000));
}

TEST_P(Program, NameThatIsNotAPlainFileNameIsRefusedBeforeAnythingIsCreated)
{
    original_file original = make_original("BIG.DAT", 10);
    int n = 0;
    for (const std::string name : {"../BIG.DAT", "..\\BIG.DAT", "sub/BIG.DAT", "", ".."}) {
        std::string tag = std::to_string(n++);
        // The destination lies one level down, as "out0/inner", so a file written through
        // "../BIG.DAT" would land in a folder this test owns and can look into.
        std::string sets = folder("sets" + tag), out = folder("out" + tag + "/inner");
        std::vector<planned_slice> slices = plan_even_slice_set(original, 100);
        // Changes the original name stored in the slice, not the slice's own name on disk, so the
        // set is still found and the refusal comes from the stored name.
        slices[0].file_name = name;
        write_set(sets, slices);

        program_result result = run({shown(sets), shown(out)});
        SCOPED_TRACE("name '" + name + "'");
        EXPECT_EQ(result.status, 249);
        // 123 is ERROR_INVALID_NAME, the answer Windows gives to a malformed name.
        expect_output(result, "Error opening " + shown_in(out, name) + " = 123\n");
        EXPECT_TRUE(fs::is_empty(out));
        // The parent must hold "inner" and nothing else, which shows that no name climbed out of
        // the destination.
        EXPECT_EQ(std::distance(fs::directory_iterator(root + "/out" + tag), {}), 1);
    }
}

TEST_P(Program, MissingDestinationFolderIsReportedWithTheError)
{
    std::string sets = folder("sets");
    write_set(sets, plan_even_slice_set(make_original("BIG.DAT", 10), 100));
    program_result result = run({shown(sets), shown(root + "/nowhere")});
    EXPECT_EQ(result.status, 249);
    // 3 is ERROR_PATH_NOT_FOUND: the folder is missing, not just the file.
    expect_output(result, "Error opening " + shown_in(root + "/nowhere", "BIG.DAT") + " = 3\n");
}

TEST_P(Program, ExistingDestinationIsReplacedOnlyAfterYes)
{
    std::string sets = folder("sets");
    original_file original = make_original("BIG.DAT", 2000);
    write_set(sets, plan_even_slice_set(original, 700));
    // Only y and Y replace the file. An n ends with status 249 and no message, while other keys,
    // Enter included, end with the same status and error 80, ERROR_FILE_EXISTS. The two escape
    // sequences show that a special key made of several bytes is not taken for a yes.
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
        // A folder for each row, so a file replaced by one answer is not what the next row starts
        // from.
        std::string out = folder("out" + std::to_string(n++));
        ASSERT_TRUE(write_file(out + "/BIG.DAT", "precious", r.read_only ? 0400 : 0644));
        std::string question = shown_in(out, "BIG.DAT") + " already exists.  Overwrite? (Y/N): ";
        program_result result = run({shown(sets), shown(out)}, "", {}, {{question, r.keys, nullptr}});
        // The bell sounds once the question stands on the terminal.
        std::string expected = question + "\a" + r.after_question;
        // The table is built before the folders exist, so it carries placeholders that are filled
        // in here for the row at hand.
        replace_all(&expected, "OUT_FOLDER", shown(out));
        replace_all(&expected, "OUT_FILE", shown_in(out, "BIG.DAT"));
        SCOPED_TRACE("keys " + r.keys);
        EXPECT_EQ(result.status, r.status);
        expect_output(result, expected);
        EXPECT_EQ(read_file(out + "/BIG.DAT") == original.content, r.replaced);
        // Differing from the original is not enough: the old content must be whole, neither cut
        // short nor partly overwritten.
        if (!r.replaced) {
            EXPECT_EQ(read_file(out + "/BIG.DAT"), "precious");
        }
    }
}

TEST_P(Program, MalformedSlicesEndTheRestoreWithAClearMessage)
{
    original_file original = make_original("BIG.DAT", 3000);
    struct row {
        std::string label;
        // Changes the planned slices before they are written, so one thing is wrong in an
        // otherwise regular set.
        std::function<void(std::vector<planned_slice> &)> damage;
        // 252 stands for a first slice whose header cannot be read, 246 for trouble inside a later
        // slice and 247 for a next slice that cannot be had. 0 marks a departure that is accepted.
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
             // A hundred slices of 10 bytes bring 1000 of the 3000 bytes, and none is marked last.
             // After index 99 the set still lacks 2000 bytes, and a two-digit name cannot give the
             // next slice.
             std::vector<planned_slice> hundred;
             for (uint32_t i = 0; i < 100; i++) {
                 // Copying the first slice keeps the set's total and names as they were; the slice
                 // name, the data and the last mark are what changes.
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
        {"slice with more data than the set lacks",
         [](std::vector<planned_slice> &s) { s[2].data += "extra"; }, 246,
         "SETS/BIG.D02 holds 1005 data bytes, but the set lacks only 1000 of its 3000 bytes.\n"},
    };
    int n = 0;
    for (const row &r : rows) {
        std::string sets = folder("sets" + std::to_string(n)), out = folder("out" + std::to_string(n));
        n++;
        // Planned afresh for each row, since damage alters the slices. 3000 bytes give three
        // slices of 1000, so the indexes 0 to 2 used in the table exist.
        std::vector<planned_slice> slices = plan_even_slice_set(original, 1000);
        r.damage(slices);
        write_set(sets, slices);
        program_result result = run({shown(sets), shown(out)});
        std::string expected = r.expected;
        replace_all(&expected, "SETS/", shown_in(sets, ""));
        // The space before and the line end after keep the match to the placeholder itself, so the
        // same letters elsewhere in a message are left alone.
        replace_all(&expected, " OUT\n", " " + shown(out) + "\n");
        SCOPED_TRACE(r.label);
        EXPECT_EQ(result.status, r.status);
        expect_output(result, expected);
    }
}

TEST_P(Program, ZeroTotalRestoresAnEmptyFile)
{
    std::string sets = folder("sets"), out = folder("out");
    // With a total of 0 there are no bytes to copy, yet the destination must still be created, so
    // that an empty original comes back as an empty file.
    write_set(sets, plan_even_slice_set(make_original("EMPTY.DAT", 0), 100));
    program_result result = run({shown(sets), shown(out)});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::exists(out + "/EMPTY.DAT"));
    EXPECT_EQ(fs::file_size(out + "/EMPTY.DAT"), 0u);
}

TEST_P(Program, WithoutATerminalKeysComeFromStandardInputAndItsEndIsNoAnswer)
{
    std::string sets = folder("sets");
    original_file original = make_original("BIG.DAT", 1500);
    write_set(sets, plan_even_slice_set(original, 1000));
    // An ended input is neither yes nor no: the file stays, the status is 249 as for n, but the
    // message says why no answer came.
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
        // The key waits in the pipe before the question is asked, so no exchange is needed.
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
    // Drive A: keeps slice 0 alone, so the first disk is accepted and the program has to ask for
    // the second.
    fs::remove(drive + "/BIG.D01");
    const std::string disk1 = "Please insert disk #1 in drive A:. Press any key when ready.\n";
    const std::string disk2 = "Please insert disk #2 in drive A:. Press any key when ready.\n";
    const std::string ended = "\nNo key can be read: console input has ended.\n";

    // The input is empty, so the very first prompt gets no key. Status 253 is that of a set that
    // was not found.
    program_result first = run_without_terminal({"A:", shown(out)}, "", env);
    EXPECT_EQ(first.status, 253);
    EXPECT_EQ(first.output, disk1 + ended);  // nothing was found, so no usage text follows
    EXPECT_FALSE(fs::exists(out + "/BIG.DAT"));

    // The one key serves disk #1, and the prompt for disk #2 then meets the end of input. By that
    // time 1000 bytes are restored, and they are kept.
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
    // Returns an action for an exchange to run later. index is captured by value because the
    // parameter is gone by then; the rest are locals of the test and outlive the run. An index of
    // -1 leaves an empty disk in the drive.
    auto insert = [&](int index) {
        return [&, index]() {
            std::error_code ignored;
            fs::remove_all(drive, ignored);
            fs::create_directories(drive);
            if (index >= 0)
                fs::copy_file(stock + "/" + slices[index].name, drive + "/" + slices[index].name);
        };
    };
    // Removes the drive's folder itself, unlike insert(-1), which leaves an empty one: no disk, as
    // against a disk without files.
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
    // An action belongs to the prompt being answered. Indexes count from 0 and disks from 1, so
    // insert(2) at the prompt for disk #2 puts in disk #3 and brings the `wrong` text next. The
    // keys vary to show that a letter, a space, Enter and an arrow key all count as a key.
    std::vector<exchange> steps = {
        {disk1, "a", insert(0)},
        {disk2, " ", insert(2)},          // the wrong disk
        {wrong + disk2, "\r", eject},     // then no disk at all
        {empty + disk2, "\x1b[B", insert(1)},
        {disk3, "z", insert(2)},
    };
    program_result result = run({"A:", shown(out)}, "", env, steps);
    EXPECT_EQ(result.status, 0);
    // The prompt for disk #2 comes three times, twice after a complaint. The program asks again
    // until the right disk is in and does not give up the restore.
    expect_output(result, disk1 + disk2 + wrong + disk2 + empty + disk2 + disk3 +
                              "BIG.DAT Successfully restored to " + shown(out) + "\n");
    expect_times(out + "/BIG.DAT", original);
    // The wrong disk's data must not have been joined in: the 2500 bytes are those of slices 0, 1
    // and 2 in order.
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content);
}

// Runs each scenario once per kind, and a kind that cannot run here is skipped without touching
// the others.
INSTANTIATE_TEST_SUITE_P(On, Program, ::testing::Values(NATIVE, WINE64, MEMCHECK),
                         [](const ::testing::TestParamInfo<runner_kind> &info) {
                             // googletest allows letters, digits and underscores in these names
                             // and wants them distinct. They end the test's full name, as in
                             // On/Program.ZeroTotalRestoresAnEmptyFile/Wine64, so a filter can
                             // pick one build.
                             return std::string(info.param == NATIVE   ? "Native"
                                                : info.param == WINE64 ? "Wine64"
                                                                       : "Memcheck");
                         });

}  // namespace
