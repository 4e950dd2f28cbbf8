// wine_launch_test.cpp -- the Windows programs started the ways a scheduler,
// a script host, a command prompt or a launcher without a console start them.
#include "tests/windows/wine_program.h"

namespace {

// ---------------------------------------------------------------- launches

// The launcher's own deadline for one program: it ends the program then.
const int LAUNCH_DEADLINE_MS = 15000;

// The programs and the console probe started by the launcher
// (tests/support/launcher_windows_main.cpp) the ways a scheduler, a script
// host, a command prompt or a launcher without a console start them.
class WineLaunch : public WineProgram {
protected:
    std::string launcher, probe;

    void SetUp() override
    {
        WineProgram::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char *name : {"launcher.exe", "console_probe.exe"}) {
            std::string skip = why_not_runnable(GetParam(), name);
            if (!skip.empty())
                GTEST_SKIP() << skip;
        }
        launcher = exe("launcher.exe");
        probe = exe("console_probe.exe");
    }

    // What the launcher says of the program's end: "X<status>", or
    // "DEADLINE" when it had to end it. Whatever else came out (under Wine,
    // what a console without a window showed) is left in `shown`.
    std::string shown;

    std::string launch(const std::string &how, const std::string &program,
                       const std::vector<std::string> &args)
    {
        process_options options;
        options.argv = {wine->loader, launcher, how, std::to_string(LAUNCH_DEADLINE_MS),
                        windows_path(program)};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = wine_environment(*wine);
        process_result result = run_process(options, LAUNCH_DEADLINE_MS + TIMEOUT_MS);
        EXPECT_TRUE(result.status == 0 || result.status == 3) << how << ": " << result.output;
        return launcher_report(normalized_text(result.output), &shown);
    }

    static std::string launcher_report(const std::string &output, std::string *rest)
    {
        const std::string mark = "\nlaunched: ";
        size_t at = output.rfind(mark);
        if (at == std::string::npos) {
            *rest = output;
            return "(no report) " + output;
        }
        size_t end = output.find('\n', at + mark.size());
        *rest = output.substr(0, at) + (end == std::string::npos ? "" : output.substr(end + 1));
        return output.substr(at + mark.size(), end == std::string::npos ? std::string::npos
                                                                          : end - at - mark.size());
    }

    // A set of BIG.DAT in `folder`, three slices; its content.
    std::string make_set(const std::string &folder)
    {
        original_file original;
        original.name = "BIG.DAT";
        for (int i = 0; i < 150; i++)
            original.content.push_back((char)('a' + i % 26));
        std::filesystem::create_directories(folder);
        std::string error;
        EXPECT_TRUE(write_slices(folder, plan_even_slice_set(original, 60), &error)) << error;
        return original.content;
    }
};

// A console made without a window (CREATE_NO_WINDOW: a scheduled task, a
// script host, a CI job) stays when the program ends, and nobody could see
// a question in it: each program ends with its own status, no key awaited.
TEST_P(WineLaunch, AHiddenConsoleIsNeverWaitedOn)
{
    std::string sets = root + "/sets", out = root + "/out", cut = root + "/cut";
    std::string content = make_set(sets);
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(cut);
    ASSERT_TRUE(write_file(root + "/SOURCE.DAT", std::string(5000, 's')));

    EXPECT_EQ(launch("hidden", exe("KNITPACK.EXE"), {windows_path(sets), windows_path(out)}), "X0");
    EXPECT_EQ(shown.find("close this window"), std::string::npos) << shown;
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == content) << "not restored";
    EXPECT_EQ(launch("hidden", exe("KNITINFO.EXE"), {windows_path(sets)}), "X0");
    EXPECT_EQ(shown.find("close this window"), std::string::npos) << shown;
    EXPECT_EQ(launch("hidden", exe("KNITSLICE.EXE"),
                     {"-s", "2000", windows_path(root + "/SOURCE.DAT"), windows_path(cut)}),
              "X0");
    EXPECT_EQ(shown.find("close this window"), std::string::npos) << shown;
    EXPECT_TRUE(std::filesystem::exists(cut + "/SOURCE.D02")) << "not cut";
}

// Started detached (no console and no standard handles), or with standard
// handles that are INVALID_HANDLE_VALUE or a handle the parent had closed
// (Wine hands the program null handles for both), each program opens the
// missing ones on NUL and does its work: knitslice cuts, knitpack restores
// what it cut, knitinfo tells a whole set (0) from one missing a slice (1).
TEST_P(WineLaunch, WithoutStandardHandlesEachProgramDoesItsWork)
{
    std::string source(5000, '\0');
    for (size_t i = 0; i < source.size(); i++)
        source[i] = (char)(i * 7 + i / 251);
    ASSERT_TRUE(write_file(root + "/SOURCE.DAT", source));
    for (const char *how : {"detached", "invalid", "closed"}) {
        SCOPED_TRACE(how);
        std::string cut = root + "/cut-" + how, out = root + "/out-" + how;
        std::filesystem::create_directories(cut);
        std::filesystem::create_directories(out);
        EXPECT_EQ(launch(how, exe("KNITSLICE.EXE"),
                         {"-s", "2000", windows_path(root + "/SOURCE.DAT"), windows_path(cut)}),
                  "X0");
        EXPECT_EQ(launch(how, exe("KNITPACK.EXE"), {windows_path(cut), windows_path(out)}), "X0");
        EXPECT_TRUE(read_file(out + "/SOURCE.DAT") == source) << "not cut and restored";
        EXPECT_EQ(launch(how, exe("KNITINFO.EXE"), {windows_path(cut)}), "X0");
        std::error_code ignored;
        std::filesystem::remove(cut + "/SOURCE.D01", ignored);
        EXPECT_EQ(launch(how, exe("KNITINFO.EXE"), {windows_path(cut)}), "X1");
    }
}

// After start-up every standard handle names something, and the C runtime's
// stream and descriptor (0, 1, 2) go with it: NUL (a character device, 2)
// for a missing one, so writes through stdout and stderr succeed and stdin
// reads as at its end. Handles the program was given are left as they are:
// here pipes (3).
TEST_P(WineLaunch, StandardStreamsWithoutAHandleAreOpenedOnNul)
{
    std::string report = root + "/standard.txt";
    for (const char *how : {"detached", "invalid", "closed"}) {
        SCOPED_TRACE(how);
        std::error_code ignored;
        std::filesystem::remove(report, ignored);
        EXPECT_EQ(launch(how, probe, {"standard", windows_path(report)}), "X0");
        EXPECT_EQ(read_file(report), "S2 F0 S2 F1 S2 F2 W1 R-1 ");
    }
    process_options options;
    options.argv = {wine->loader, probe, "standard", windows_path(report)};
    options.env = wine_environment(*wine);
    process_result given = run_process(options, TIMEOUT_MS);
    EXPECT_EQ(given.status, 0);
    EXPECT_EQ(normalized_text(given.output), "standard output\nstandard error\n");
    EXPECT_EQ(read_file(report), "S3 F0 S3 F1 S3 F2 W1 R-1 ");
}

// The wait before the end is for a console that closes with the program: a
// visible window of its own. Not for a console without a window, nor one
// shared with the program that started it (a command prompt), nor a
// terminal's (Wine keeps that console's window hidden), nor no console.
TEST_P(WineLaunch, OnlyAVisibleConsoleOfItsOwnClosesWithTheProgram)
{
    std::string report = root + "/closes.txt";
    for (const char *how : {"hidden", "sharing", "detached"}) {
        SCOPED_TRACE(how);
        std::error_code ignored;
        std::filesystem::remove(report, ignored);
        EXPECT_EQ(launch(how, probe, {"closes", windows_path(report)}), "X0");
        EXPECT_EQ(read_file(report), "C0 ");
    }
    process_options options;
    options.argv = {wine->loader, probe, "closes", windows_path(report)};
    options.env = wine_environment(*wine);
    options.terminal = true;
    options.input = INPUT_TERMINAL;
    options.output = OUTPUT_TERMINAL;
    std::error_code ignored;
    std::filesystem::remove(report, ignored);
    EXPECT_EQ(run_process(options, TIMEOUT_MS).status, 0);
    EXPECT_EQ(read_file(report), "C0 ") << "in a terminal";
}

// A console of its own with a visible window, as a double-click gives: the
// wait is there. Wine gives a console a window only on an X display, and
// picks the display when its server starts: a prefix of the test's own is
// started with a display of an Xvfb of its own.
TEST_P(WineLaunch, AVisibleConsoleOfItsOwnClosesWithTheProgram)
{
    std::string xvfb = find_on_path("Xvfb");
    if (xvfb.empty())
        GTEST_SKIP() << "no Xvfb (Debian package xvfb): Wine shows a console window only on an X display";
    process_options screen;
    screen.argv = {xvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x16"};
    screen.input = INPUT_NULL;
    process display;
    ASSERT_TRUE(process_start(&display, screen)) << display.error;
    // From here on the display is ended whatever fails.
    bool ready = process_wait_for(&display, "\n", TIMEOUT_MS);
    EXPECT_TRUE(ready) << display.pipe_output;
    std::string number = display.pipe_output.substr(0, display.pipe_output.find('\n'));

    wine_setup own;
    own.bits = GetParam();
    own.loader = wine->loader;
    bool made = ready && create_wine_prefix(&own);
    EXPECT_TRUE(made || !ready) << own.skip_reason;
    if (made) {
        std::vector<std::string> env = wine_environment(own);
        for (std::string &setting : env) {
            if (setting == "DISPLAY=")
                setting = "DISPLAY=:" + number;
        }
        // Its server and the desktop it started without a display end here.
        process_options stop;
        stop.argv = {own.server, "-k"};
        stop.env = env;
        stop.input = INPUT_NULL;
        run_process(stop, TIMEOUT_MS);

        std::string report = root + "/closes.txt";
        process_options options;
        options.argv = {wine->loader, launcher, "shown", std::to_string(LAUNCH_DEADLINE_MS),
                        windows_path(probe), "closes", windows_path(report)};
        options.env = env;
        process_result result = run_process(options, LAUNCH_DEADLINE_MS + TIMEOUT_MS);
        EXPECT_EQ(launcher_report(normalized_text(result.output), &shown), "X0") << result.output;
        EXPECT_EQ(read_file(report), "C1 ");
        remove_wine_prefix(own);
    }
    process_finish(&display);
}

INSTANTIATE_TEST_SUITE_P(Builds, WineLaunch, ::testing::ValuesIn(WINDOWS_BITS), bits_name);

}  // namespace
