// wine_console_test.cpp -- what typed keys give through the Windows backend
// under Wine, and where that backend must differ from the Linux one.
#include "tests/windows/wine_program.h"

namespace {

// ---------------------------------------------------------------- keys

struct key_case {
    const char *what;
    std::string typed;  // what a terminal sends for the key
    std::string codes;  // what the probe reports for it
};

// The Windows console probe of the build of the parameter's bits, run under
// Wine, which turns what the terminal sends into console key events, read by
// the backend with ReadConsoleInputA.
class WineConsole : public ::testing::TestWithParam<int> {
protected:
    const wine_setup *wine = nullptr;
    std::string probe;

    void SetUp() override
    {
        std::string skip = why_not_runnable(GetParam(), "console_probe.exe");
        if (!skip.empty())
            GTEST_SKIP() << skip;
        wine = &shared_wine_setup(GetParam());
        probe = windows_exe(GetParam(), "console_probe.exe");
    }

    // Starts the probe in a terminal with `args`, and reads the console input
    // mode it found ("M1f7 ", the form it prints again at the end); false,
    // with a failure, when it does not get that far.
    bool start_probe(process *run, const std::vector<std::string> &args, std::string *mode)
    {
        process_options options;
        options.argv = {wine->loader, probe};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = wine_environment(*wine);
        options.terminal = true;
        options.input = INPUT_TERMINAL;
        options.output = OUTPUT_PIPE;
        if (!process_start(run, options)) {
            ADD_FAILURE() << run->error;
            return false;
        }
        if (!process_wait_for(run, "READY M", TIMEOUT_MS)) {
            ADD_FAILURE() << run->pipe_output;
            return false;
        }
        size_t mode_at = run->pipe_output.find("READY M") + 6;
        if (!process_wait_for(run, " ", TIMEOUT_MS, mode_at)) {
            ADD_FAILURE() << run->pipe_output;
            return false;
        }
        *mode = run->pipe_output.substr(mode_at, run->pipe_output.find(' ', mode_at) + 1 - mode_at);
        return true;
    }
};

TEST_P(WineConsole, TypedKeysGiveTheirCodesAndTheInputModeIsPutBack)
{
    const key_case keys[] = {
        {"letter", "y", "K121 "},
        {"Enter", "\r", "K13 "},
        {"Tab", "\t", "K9 "},
        {"Backspace", "\x7f", "K8 "},
        {"Up", "\x1b[A", "K224 K72 "},
        {"Down", "\x1b[B", "K224 K80 "},
        {"Right", "\x1b[C", "K224 K77 "},
        {"Left", "\x1b[D", "K224 K75 "},
        {"Home", "\x1b[H", "K224 K71 "},
        {"End", "\x1b[F", "K224 K79 "},
        {"Insert", "\x1b[2~", "K224 K82 "},
        {"Delete", "\x1b[3~", "K224 K83 "},
        {"Page Up", "\x1b[5~", "K224 K73 "},
        {"Page Down", "\x1b[6~", "K224 K81 "},
        {"F1", "\x1bOP", "K0 K59 "},
        {"F5", "\x1b[15~", "K0 K63 "},
        {"F10", "\x1b[21~", "K0 K68 "},
        {"F11", "\x1b[23~", "K224 K133 "},
        {"F12", "\x1b[24~", "K224 K134 "},
    };
    int codes = 0;
    for (const key_case &key : keys)
        codes += (int)std::count(key.codes.begin(), key.codes.end(), 'K');
    process run;
    std::string mode;  // as the probe found it; it must be so again at the end
    ASSERT_TRUE(start_probe(&run, {std::to_string(codes)}, &mode));
    ASSERT_NE(mode, "M- ") << "the probe found no console";
    for (const key_case &key : keys) {
        SCOPED_TRACE(key.what);
        size_t from = run.pipe_output.size();
        EXPECT_TRUE(process_send(&run, key.typed));
        EXPECT_TRUE(process_wait_for(&run, key.codes, TIMEOUT_MS, from))
            << "got: " << run.pipe_output.substr(from);
    }
    EXPECT_TRUE(process_wait_for(&run, mode + "DONE ", TIMEOUT_MS)) << run.pipe_output;
    EXPECT_EQ(process_wait_exit(&run, TIMEOUT_MS), 0);
    process_finish(&run);
}

TEST_P(WineConsole, WithoutAConsoleKeysAreTheBytesOfStandardInputUntilItsEnd)
{
    // NUL is no character; the end of input is KEY_INPUT_ENDED, for good.
    process_options options;
    options.argv = {wine->loader, probe, "9"};
    options.env = wine_environment(*wine);
    options.input_bytes = std::string("ab\0c", 4);
    process_result result = run_process(options, TIMEOUT_MS);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "READY M- K97 K98 K99 K-1 M- DONE ");
}

// A shell may leave virtual-terminal input on, which turns Up into ESC [ A,
// three keys; the backend's raw mode reads it as one key, then puts the
// mode back as it was.
TEST_P(WineConsole, VirtualTerminalInputIsOffWhileAKeyIsRead)
{
    process run;
    std::string mode;
    ASSERT_TRUE(start_probe(&run, {"2", "vt"}, &mode));
    ASSERT_NE(mode, "M- ") << "the probe found no console";
    unsigned long bits = strtoul(mode.c_str() + 1, nullptr, 16);
    EXPECT_NE(bits & 0x200, 0u) << "virtual-terminal input did not turn on: " << mode;
    size_t from = run.pipe_output.size();
    EXPECT_TRUE(process_send(&run, "\x1b[A"));
    EXPECT_TRUE(process_wait_for(&run, "K224 K72 ", TIMEOUT_MS, from)) << "got: " << run.pipe_output.substr(from);
    EXPECT_TRUE(process_wait_for(&run, mode + "DONE ", TIMEOUT_MS)) << run.pipe_output;
    EXPECT_EQ(process_wait_exit(&run, TIMEOUT_MS), 0);
    process_finish(&run);
}

// Raw for the whole wait, not only around the read: a key arriving while
// the program waits must not meet virtual-terminal input either. The mode is
// looked at while the probe waits for each of two keys.
TEST_P(WineConsole, InputModeIsRawForTheWholeWaitForAKey)
{
    process run;
    std::string mode;
    ASSERT_TRUE(start_probe(&run, {"2", "vt", "watch"}, &mode));
    ASSERT_NE(mode, "M- ") << "the probe found no console";
    const unsigned long COOKED = 0x1 | 0x2 | 0x4 | 0x200;  // processed, line, echo, VT input
    for (const char *key : {"a", "b"}) {
        size_t from = run.pipe_output.size();
        ASSERT_TRUE(process_wait_for(&run, "W", TIMEOUT_MS, from)) << run.pipe_output;
        size_t at = run.pipe_output.find('W', from) + 1;
        ASSERT_TRUE(process_wait_for(&run, " ", TIMEOUT_MS, at)) << run.pipe_output;
        unsigned long waiting = strtoul(run.pipe_output.c_str() + at, nullptr, 16);
        EXPECT_EQ(waiting & COOKED, 0u) << "mode while waiting: " << run.pipe_output.substr(at);
        EXPECT_TRUE(process_send(&run, key));
        EXPECT_TRUE(process_wait_for(&run, std::string("K") + std::to_string((int)key[0]) + " ",
                                     TIMEOUT_MS, from));
    }
    EXPECT_TRUE(process_wait_for(&run, mode + "DONE ", TIMEOUT_MS)) << run.pipe_output;
    EXPECT_EQ(process_wait_exit(&run, TIMEOUT_MS), 0);
    process_finish(&run);
}

// GetDriveTypeA is given the root of any path: a drive's, or for a path
// without one the current directory's (Z:, fixed, under the tests). Wine
// answers for a whole path on a drive (A:\SETS) as for its root; Windows
// answers 1, no root, which only the root itself avoids.
TEST_P(WineConsole, DriveTypeIsThatOfThePathsRoot)
{
    process_options options;
    options.argv = {wine->loader, probe, "drivetype", "A:", "a:\\SETS\\BIG.D00",
                    "A:SETS", "C:\\windows", "SETS", "\\SETS\\X"};
    options.env = wine_environment(*wine);
    process_result result = run_process(options, TIMEOUT_MS);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "D2 D2 D2 D3 D3 D3 ");
}

// The rename knitslice puts its slices in place with: without the flag
// nothing at the new name is replaced (183), with it a file is; a file held
// open without sharing does not move (32).
TEST_P(WineConsole, MoveReplacesOnlyWhenToldAndNotAFileHeldOpen)
{
    std::string folder = make_scratch_folder("windows-move");
    ASSERT_FALSE(folder.empty());
    struct row {
        std::vector<std::string> args;
        const char *said;
        const char *left_at_to;
    } rows[] = {
        {{"0"}, "V1 E0 ", "from"},
        {{"0"}, "V0 E183 ", "to"},
        {{"1"}, "V1 E0 ", "from"},
        {{"1", "held"}, "V0 E32 ", "to"},
    };
    bool first = true;
    for (const row &r : rows) {
        SCOPED_TRACE(r.said);
        std::error_code ignored;
        std::filesystem::remove(folder + "/to", ignored);
        ASSERT_TRUE(write_file(folder + "/from", "from"));
        if (!first) {
            ASSERT_TRUE(write_file(folder + "/to", "to"));
        }
        first = false;
        process_options options;
        options.argv = {wine->loader, probe, "move", windows_path(folder + "/from"),
                        windows_path(folder + "/to")};
        options.argv.insert(options.argv.end(), r.args.begin(), r.args.end());
        options.env = wine_environment(*wine);
        process_result result = run_process(options, TIMEOUT_MS);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, r.said);
        EXPECT_EQ(read_file(folder + "/to"), r.left_at_to);
    }
    remove_scratch_folder(folder);
}

// At start the program asks for an empty drive to fail as not ready rather
// than with the system's dialog, keeping the bits a parent left set.
TEST_P(WineConsole, StartUpAddsFailCriticalErrorsToTheErrorMode)
{
    process_options options;
    options.argv = {wine->loader, probe, "errormode"};
    options.env = wine_environment(*wine);
    process_result result = run_process(options, TIMEOUT_MS);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "E3 ");  // SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX
}

// The clock is GetTickCount's, which Windows XP has, widened to 64 bits:
// it goes on across the wrap of the 32 bits and never goes back.
TEST_P(WineConsole, TickCountIsWidenedAcrossTheWrap)
{
    process_options options;
    options.argv = {wine->loader, probe, "ticks", "4294967290", "4294967295", "0", "5", "5",
                    "4294967295"};
    options.env = wine_environment(*wine);
    process_result result = run_process(options, TIMEOUT_MS);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output,
              "W4294967290 W4294967295 W4294967296 W4294967301 W4294967301 W8589934591 ");
}

// TEMP, then TMP, then the system's own temporary folder; an empty
// variable counts as unset.
TEST_P(WineConsole, TempFolderIsTempThenTmpThenTheSystemsTemporaryFolder)
{
    struct row {
        std::vector<std::string> settings;
        std::string expected;  // empty: any folder ending in a separator
    } rows[] = {
        {{"TEMP=C:\\first", "TMP=C:\\second"}, "C:\\first"},
        {{"-TEMP", "TMP=C:\\second"}, "C:\\second"},
        {{"TEMP=", "TMP=C:\\second"}, "C:\\second"},
        {{"-TEMP", "-TMP"}, ""},
    };
    for (const row &r : rows) {
        process_options options;
        options.argv = {wine->loader, probe, "temp"};
        options.argv.insert(options.argv.end(), r.settings.begin(), r.settings.end());
        options.env = wine_environment(*wine);
        process_result result = run_process(options, TIMEOUT_MS);
        SCOPED_TRACE(r.settings[0] + " " + r.settings[1]);
        EXPECT_EQ(result.status, 0);
        if (!r.expected.empty()) {
            EXPECT_EQ(result.output, "T" + r.expected + " ");
        } else {
            EXPECT_TRUE(result.output.size() > 3 && result.output.compare(0, 1, "T") == 0 &&
                        result.output.compare(result.output.size() - 2, 2, "\\ ") == 0)
                << result.output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, WineConsole, ::testing::ValuesIn(WINDOWS_BITS), bits_name);

}  // namespace
