// wine_code_page_test.cpp -- the Windows programs under Wine in a Japanese
// locale: double-byte names whose second byte is a backslash.
#include "tests/windows/wine_program.h"

namespace {

// ---------------------------------------------------------------- code pages

// Wine takes its ANSI code page from LANG, and reads the command line and
// the host's file names through the host's locale, which must exist: one
// for Japanese (code page 932) is made with localedef, into a folder of the
// test's own named by LOCPATH.
class WineJapanese : public WineProgram {
protected:
    // Filled only at the end of SetUp, once the locale is known to exist; run passes it to each
    // program it starts.
    std::vector<std::string> env;

    // The base SetUp runs first because root and wine are used below. A skip or a fatal failure in
    // it only returns from that call, so both are checked before going on; otherwise the rest
    // would run on a setup that was given up.
    void SetUp() override
    {
        WineProgram::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string localedef = find_on_path("localedef");
        if (localedef.empty())
            GTEST_SKIP() << "no localedef on PATH to make a Japanese locale (Debian package libc-bin)";
        std::string locales = root + "/locales";
        std::filesystem::create_directories(locales);
        process_options options;
        // The slash in the last argument makes localedef write a folder at that path instead of
        // adding to the system's locale archive, so the test needs no rights outside root.
        options.argv = {localedef, "-i", "ja_JP", "-f", "UTF-8", locales + "/ja_JP.UTF-8"};
        process_result made = run_process(options, TIMEOUT_MS);
        if (made.status != 0 || !std::filesystem::exists(locales + "/ja_JP.UTF-8/LC_CTYPE"))
            GTEST_SKIP() << "localedef cannot make ja_JP.UTF-8 (Debian package locales): "
                         << made.output << made.error;
        env = wine_environment(*wine);
        // LC_ALL outranks LANG and the single LC_ variables, so a setting inherited from the host
        // cannot bring back another character set.
        env.insert(env.end(), {"LOCPATH=" + locales, "LANG=ja_JP.UTF-8", "LC_ALL=ja_JP.UTF-8"});
    }

    // Only the standard output is normalized, which lets tests match a line's end as a plain \n;
    // the status and the error text stay as the program left them.
    process_result run(const char *program, const std::vector<std::string> &args)
    {
        process_options options;
        options.argv = {wine->loader, exe(program)};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = env;
        process_result result = run_process(options, TIMEOUT_MS);
        result.output = normalized_text(result.output);
        return result;
    }
};

// The same characters in UTF-8, as the host names them, and in code page
// 932, as the programs see and print them; the second byte of each is 0x5C.
const char HYOU_UTF8[] = "\xe8\xa1\xa8", HYOU_932[] = "\x95\\";      // 表
// There is no code page 932 twin because this name is only part of a path and is not looked for in
// printed output.
const char NOU_UTF8[] = "\xe8\x83\xbd";                                 // 能
// In code page 932 the bytes are 97 5C 92 E8, so here the backslash byte falls inside the name
// rather than at its end.
const char YOTEI_UTF8[] = "\xe4\xba\x88\xe5\xae\x9a", YOTEI_932[] = "\x97\\\x92\xe8";  // 予定

// The folder's name ends in the bytes 95 5C. A check of the last byte alone would take 5C for a
// separator and add none, joining folder and file into one name.
TEST_P(WineJapanese, DestinationFolderEndingInADoubleByteCharacterGetsItsSeparator)
{
    original_file original;
    original.name = "BIG.DAT";
    original.content = std::string(100, 'd');
    std::string sets = root + "/sets", out = root + "/out/" + HYOU_UTF8;
    std::filesystem::create_directories(sets);
    std::filesystem::create_directories(out);
    std::string error;
    ASSERT_TRUE(write_slices(sets, plan_even_slice_set(original, 60), &error)) << error;
    process_result result = run("KNITPACK.EXE", {windows_path(sets), windows_path(out)});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content) << "not restored inside the folder";
    // This is the name such a join gives: 95 5C followed by BIG.DAT reads as one file name in the
    // parent folder.
    EXPECT_FALSE(std::filesystem::exists(root + "/out/" + HYOU_UTF8 + "BIG.DAT"))
        << "restored beside the folder";
}

// The same trap on the reading side: without a separator after the folder, a search would look in
// its parent for names that begin with the folder's. Both programs are given the folder, as each
// has to find the slices.
TEST_P(WineJapanese, SourceFolderEndingInADoubleByteCharacterIsSearched)
{
    original_file original;
    original.name = "BIG.DAT";
    original.content = std::string(100, 's');
    std::string sets = root + "/" + NOU_UTF8, out = root + "/out";
    std::filesystem::create_directories(sets);
    std::filesystem::create_directories(out);
    std::string error;
    ASSERT_TRUE(write_slices(sets, plan_even_slice_set(original, 60), &error)) << error;
    process_result info = run("KNITINFO.EXE", {windows_path(sets)});
    EXPECT_EQ(info.status, 0) << info.output;
    process_result result = run("KNITPACK.EXE", {windows_path(sets), windows_path(out)});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content);
}

// Cutting the path at its last 5C byte would leave 92 E8 and .txt, which is 定.txt, losing the
// first character.
TEST_P(WineJapanese, KnitsliceKeepsTheWholeNameAndKnitpackRestoresIt)
{
    std::string from = root + "/from", sets = root + "/sets", out = root + "/out";
    for (const std::string &folder : {from, sets, out})
        std::filesystem::create_directories(folder);
    std::string content(1000, 'k');
    std::string original = from + "/" + YOTEI_UTF8 + ".txt";
    ASSERT_TRUE(write_file(original, content));
    process_result cut = run("KNITSLICE.EXE", {"-s", "800", windows_path(original), windows_path(sets)});
    EXPECT_EQ(cut.status, 0) << cut.output;
    EXPECT_TRUE(std::filesystem::exists(sets + "/" + YOTEI_UTF8 + ".t00")) << cut.output;
    process_result info = run("KNITINFO.EXE", {windows_path(sets)});
    EXPECT_EQ(info.status, 0) << info.output;
    // Programs print in code page 932 while the host lists files in UTF-8, hence the two spellings
    // in one test. The label before the name and the line end after it make a shortened name fail.
    EXPECT_NE(info.output.find(std::string("Set:         ") + YOTEI_932 + ".txt\n"), std::string::npos)
        << info.output;
    process_result restore = run("KNITPACK.EXE", {windows_path(sets), windows_path(out)});
    EXPECT_EQ(restore.status, 0) << restore.output;
    EXPECT_TRUE(read_file(out + "/" + YOTEI_UTF8 + ".txt") == content);
}

TEST_P(WineJapanese, HeaderNameWithADoubleByteCharacterIsRestored)
{
    original_file original;
    // The test writes the slices itself, with no Wine in between to convert the name, so it is
    // given in the bytes the programs expect.
    original.name = std::string(HYOU_932) + ".txt";
    original.content = std::string(100, 'h');
    std::string sets = root + "/sets", out = root + "/out";
    std::filesystem::create_directories(sets);
    std::filesystem::create_directories(out);
    std::string error;
    std::vector<planned_slice> slices = plan_even_slice_set(original, 60);
    // Plain names, SET.D00 and then SET.D01, keep code page 932 bytes out of the host's file
    // names, and the restored name cannot have been taken from them. The single digit appended
    // suits at most ten slices.
    for (size_t i = 0; i < slices.size(); i++)
        slices[i].name = "SET.D0" + std::to_string(i);
    ASSERT_TRUE(write_slices(sets, slices, &error)) << error;
    process_result result = run("KNITPACK.EXE", {windows_path(sets), windows_path(out)});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(read_file(out + "/" + HYOU_UTF8 + ".txt") == original.content);
}

INSTANTIATE_TEST_SUITE_P(Builds, WineJapanese, ::testing::ValuesIn(WINDOWS_BITS), bits_name);

}  // namespace
