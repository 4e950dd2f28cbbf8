// wine_program_test.cpp -- the Windows programs under Wine: folders, names,
// disk mode and a terminal's hidden console.
#include "tests/windows/wine_program.h"

namespace {

// A folder given with '/' at its end (as a Linux habit types it) gets no
// backslash after it.
TEST_P(WineProgram, FolderEndingInSlashGetsNoSecondSeparator)
{
    original_file original;
    original.name = "BIG.DAT";
    original.content = std::string(100, 'x');
    std::string error;
    ASSERT_TRUE(write_slices(root, plan_even_slice_set(original, 60), &error)) << error;
    std::string sets = windows_path(root) + "\\";
    std::string nowhere = "Z:" + root + "/nowhere/";
    for (const std::string &source : {sets, "Z:" + root + "/"}) {
        SCOPED_TRACE(source);
        process_options options;
        options.argv = {wine->loader, exe("KNITPACK.EXE"), source, nowhere};
        options.env = wine_environment(*wine);
        process_result result = run_process(options, TIMEOUT_MS);
        EXPECT_EQ(result.status, 249);
        std::string output = normalized_text(result.output);
        EXPECT_TRUE(strip_banner(&output)) << output;
        EXPECT_EQ(output, "Error opening " + nowhere + "BIG.DAT = 3\n");
    }
}

// Windows also matches a search against each name's 8.3 alias: the alias of
// ANNUAL.1002 ends in 100 and so matches *00. The search takes only a file
// whose own name matches, as on Linux; a folder ending in 00 is passed over.
TEST_P(WineProgram, FolderSearchTakesTheFirstFileWhoseLongNameMatches)
{
    original_file original;
    original.name = "BIG.DAT";
    original.content = std::string(150, 'q');
    std::string sets = root + "/sets", out = root + "/out";
    std::error_code ignored;
    std::filesystem::create_directories(sets + "/ZIP00", ignored);
    std::filesystem::create_directories(out, ignored);
    std::string error;
    ASSERT_TRUE(write_slices(sets, plan_even_slice_set(original, 60), &error)) << error;
    for (const char *decoy : {"ANNUAL.1002", "BUDGET.2001", "COSTS.3009", "DRAFT.4004", "ERRATA.5006"})
        ASSERT_TRUE(write_file(sets + "/" + decoy, "not a slice"));
    process_options options;
    options.env = wine_environment(*wine);
    options.argv = {wine->loader, exe("KNITINFO.EXE"), windows_path(sets)};
    process_result info = run_process(options, TIMEOUT_MS);
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(normalized_text(info.output).find("Whole: 3 slices hold all 150 bytes.\n"),
              std::string::npos)
        << info.output;
    options.argv = {wine->loader, exe("KNITPACK.EXE"), windows_path(sets), windows_path(out)};
    process_result restore = run_process(options, TIMEOUT_MS);
    EXPECT_EQ(restore.status, 0) << restore.output;
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content);
}

// What a terminal shows once Wine's cursor and erase sequences are taken out:
// it draws each character between two of them, and blanks as cursor moves,
// so blanks are left out too.
std::string shown_text(const std::string &terminal)
{
    std::string text;
    for (size_t i = 0; i < terminal.size(); i++) {
        if (terminal[i] == '\x1b' && i + 1 < terminal.size() && terminal[i + 1] == '[') {
            i += 2;
            while (i < terminal.size() && !isalpha((unsigned char)terminal[i]))
                i++;
            continue;
        }
        if (terminal[i] != '\r' && terminal[i] != ' ')
            text.push_back(terminal[i]);
    }
    return text;
}

// Started from a terminal, a program under Wine is alone in a console of its
// own whose window Wine keeps hidden (the terminal shows the text): the
// console does not close with the program, which ends at once, with no
// "Press any key to close this window."; with its output redirected too.
TEST_P(WineProgram, InATerminalsHiddenConsoleItEndsWithoutWaitingForAKey)
{
    for (const char *program : {"KNITPACK.EXE", "KNITSLICE.EXE", "KNITINFO.EXE"}) {
        SCOPED_TRACE(program);
        process_options options;
        options.argv = {wine->loader, exe(program), "--version"};
        options.env = wine_environment(*wine);
        options.terminal = true;
        options.input = INPUT_TERMINAL;
        options.output = OUTPUT_TERMINAL;
        process child;
        ASSERT_TRUE(process_start(&child, options)) << child.error;
        // No key is typed: a program that waited would be killed here.
        EXPECT_EQ(process_wait_exit(&child, TIMEOUT_MS), 0) << shown_text(child.terminal_output);
        std::string shown = shown_text(child.terminal_output);
        EXPECT_NE(shown.find("NOWARRANTY."), std::string::npos) << shown;
        EXPECT_EQ(shown.find("closethiswindow"), std::string::npos) << shown;
        process_finish(&child);

        options.output = OUTPUT_PIPE;
        process_result piped = run_process(options, TIMEOUT_MS);
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.output.find("close this window"), std::string::npos) << piped.output;
    }
}

// Disk by disk, the set's first disk also carries the program that restores
// it: KNITPACK.EXE from knitslice's own folder, copied before slice 00. With
// none beside knitslice, it says so and cuts the set all the same.
TEST_P(WineProgram, DiskModePutsKnitpackOnTheFirstDiskBeforeSlice00)
{
    std::string tools = root + "/tools", alone = root + "/alone", drive = wine_drive_a(*wine);
    for (const std::string &folder : {tools, alone})
        std::filesystem::create_directories(folder);
    std::string knitpack = read_file(exe("KNITPACK.EXE")), knitslice = read_file(exe("KNITSLICE.EXE"));
    ASSERT_TRUE(write_file(tools + "/KNITPACK.EXE", knitpack));
    ASSERT_TRUE(write_file(tools + "/KNITSLICE.EXE", knitslice));
    ASSERT_TRUE(write_file(alone + "/KNITSLICE.EXE", knitslice));
    ASSERT_TRUE(write_file(root + "/BIG.DAT", std::string(100, 'b')));
    struct row {
        std::string folder;
        bool beside;
    } rows[] = {{tools, true}, {alone, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.folder);
        std::error_code ignored;
        std::filesystem::remove_all(drive, ignored);
        std::filesystem::create_directories(drive);
        process_options options;
        options.argv = {wine->loader, r.folder + "/KNITSLICE.EXE", "-s", "10k",
                        windows_path(root + "/BIG.DAT"), "A:"};
        options.env = wine_environment(*wine);
        options.input_bytes = "x";  // the key for disk #1
        process_result result = run_process(options, TIMEOUT_MS);
        std::string output = normalized_text(result.output);
        EXPECT_EQ(result.status, 0) << output;
        size_t slice = output.find("A:BIG.D00  100 data bytes, last\n");
        EXPECT_NE(slice, std::string::npos) << output;
        EXPECT_EQ(read_file(drive + "/BIG.D00").size(), 309u + 100u);
        if (r.beside) {
            size_t copied = output.find("Copied KNITPACK.EXE to A:KNITPACK.EXE, to restore the set with.\n");
            EXPECT_NE(copied, std::string::npos) << output;
            EXPECT_LT(copied, slice) << "not copied before slice 00";
            EXPECT_TRUE(read_file(drive + "/KNITPACK.EXE") == knitpack) << "the copy differs";
        } else {
            EXPECT_NE(output.find("There is no KNITPACK.EXE beside this program to put on disk #1; "
                                  "the set goes without it.\n"),
                      std::string::npos)
                << output;
            EXPECT_FALSE(std::filesystem::exists(drive + "/KNITPACK.EXE"));
        }
    }
}

// A console shows bytes in its own (OEM) code page, where é of code page
// 1252 would be another letter: a name goes to a console as the characters
// the ANSI code page means, and to a pipe as the bytes it is. (Wine's
// console shows the bytes in the ANSI code page anyway, so here the check
// is that the console shows the right letter and the pipe the same bytes.)
TEST_P(WineProgram, NamesReachAConsoleAsTheirCharactersAndAPipeAsTheirBytes)
{
    original_file original;
    original.name = "\xe9t\xe9.txt";  // été.txt in code page 1252
    original.content = std::string(100, 'e');
    std::string sets = root + "/sets";
    std::filesystem::create_directories(sets);
    std::vector<planned_slice> slices = plan_even_slice_set(original, 60);
    for (size_t i = 0; i < slices.size(); i++)
        slices[i].name = "ETE.T0" + std::to_string(i);
    std::string error;
    ASSERT_TRUE(write_slices(sets, slices, &error)) << error;
    process_options options;
    options.argv = {wine->loader, exe("KNITINFO.EXE"), windows_path(sets)};
    options.env = wine_environment(*wine);
    // Western code pages (ANSI 1252, OEM 437), and a terminal that shows UTF-8.
    options.env.insert(options.env.end(), {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
    process_result piped = run_process(options, TIMEOUT_MS);
    EXPECT_EQ(piped.status, 0) << piped.output;
    EXPECT_NE(piped.output.find("Set:         \xe9t\xe9.txt"), std::string::npos) << piped.output;

    options.terminal = true;
    options.input = INPUT_TERMINAL;
    options.output = OUTPUT_TERMINAL;
    process child;
    ASSERT_TRUE(process_start(&child, options)) << child.error;
    EXPECT_EQ(process_wait_exit(&child, TIMEOUT_MS), 0);
    // Wine draws blanks as cursor moves: the name is looked for alone.
    EXPECT_NE(shown_text(child.terminal_output).find("\xc3\xa9t\xc3\xa9.txt"),
              std::string::npos)
        << shown_text(child.terminal_output);
    process_finish(&child);
}

INSTANTIATE_TEST_SUITE_P(Builds, WineProgram, ::testing::ValuesIn(WINDOWS_BITS), bits_name);

}  // namespace
