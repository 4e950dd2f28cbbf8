// windows_test.cpp -- the Windows builds: what their executable headers say,
// and, under Wine, what typed keys give through the Windows backend, and
// where the Windows backend must differ from the Linux one.
#include <gtest/gtest.h>
#include <ctype.h>
#include <stdint.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/banner.h"
#include "tests/support/basics.h"
#include "tests/support/process.h"
#include "tests/support/slice_writer.h"
#include "tests/support/wine.h"

#if !defined(KNITPACK_WIN32_EXE) || !defined(KNITPACK_WIN64_EXE) || !defined(CONSOLE_PROBE_EXE)
#error "the Windows builds' paths must be defined"
#endif

namespace {

const int TIMEOUT_MS = 20000;

// ---------------------------------------------------------------- headers

struct pe_facts {
    uint16_t machine = 0;
    uint16_t magic = 0;
    uint16_t subsystem = 0;
    std::vector<std::string> imports;  // DLL names, as the import table spells them
};

uint32_t get16(const std::string &bytes, size_t at)
{
    if (at + 2 > bytes.size())
        return 0;
    return (uint32_t)(unsigned char)bytes[at] | (uint32_t)(unsigned char)bytes[at + 1] << 8;
}

uint32_t get32(const std::string &bytes, size_t at)
{
    return get16(bytes, at) | get16(bytes, at + 2) << 16;
}

// Reads the COFF and optional headers and the import table; false with the
// reason when the file is no PE image.
bool read_pe(const std::string &path, pe_facts *facts, std::string *error)
{
    std::string bytes = read_file(path);
    if (bytes.compare(0, 2, "MZ") != 0) {
        *error = "no MZ header";
        return false;
    }
    size_t pe = get32(bytes, 0x3C);
    if (bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        *error = "no PE signature";
        return false;
    }
    size_t coff = pe + 4;
    facts->machine = (uint16_t)get16(bytes, coff);
    uint32_t sections = get16(bytes, coff + 2);
    size_t optional = coff + 20;
    facts->magic = (uint16_t)get16(bytes, optional);
    facts->subsystem = (uint16_t)get16(bytes, optional + 68);
    size_t directories = optional + (facts->magic == 0x20b ? 112 : 96);
    uint32_t import_rva = get32(bytes, directories + 8);
    size_t section_table = optional + get16(bytes, coff + 16);

    auto file_offset = [&](uint32_t rva, size_t *offset) {
        for (uint32_t i = 0; i < sections; i++) {
            size_t entry = section_table + 40 * i;
            uint32_t address = get32(bytes, entry + 12);
            uint32_t size = get32(bytes, entry + 8);
            if (rva >= address && rva < address + size) {
                *offset = get32(bytes, entry + 20) + (rva - address);
                return *offset < bytes.size();
            }
        }
        return false;
    };
    size_t descriptor = 0;
    if (import_rva == 0 || !file_offset(import_rva, &descriptor)) {
        *error = "no import table";
        return false;
    }
    for (;; descriptor += 20) {
        uint32_t name_rva = get32(bytes, descriptor + 12);
        if (name_rva == 0)
            break;
        size_t name = 0;
        if (!file_offset(name_rva, &name)) {
            *error = "an import names no DLL";
            return false;
        }
        facts->imports.push_back(bytes.substr(name, bytes.find('\0', name) - name));
    }
    return true;
}

struct windows_build {
    const char *label;
    std::string path;
    std::string build_test;  // the test that builds it
    uint16_t machine;
    uint16_t magic;
};

class WindowsBuild : public ::testing::TestWithParam<windows_build> {};

// Windows' own DLLs; anything else (the C++ runtime, libgcc, a thread
// library) would have to be shipped beside the program.
const char *const SYSTEM_DLLS[] = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll",
                                   "advapi32.dll"};

TEST_P(WindowsBuild, IsAConsoleProgramForItsMachineThatNeedsOnlySystemDlls)
{
    const windows_build &build = GetParam();
    std::string skip = why_not_built(build.path, build.build_test);
    if (!skip.empty())
        GTEST_SKIP() << build.label << " is not built: " << skip;
    pe_facts facts;
    std::string error;
    ASSERT_TRUE(read_pe(build.path, &facts, &error)) << build.path << ": " << error;
    EXPECT_EQ(facts.machine, build.machine);
    EXPECT_EQ(facts.magic, build.magic);
    EXPECT_EQ(facts.subsystem, 3) << "not the console subsystem";
    bool kernel = false;
    for (const std::string &dll : facts.imports) {
        bool system = false;
        for (const char *known : SYSTEM_DLLS)
            system = system || strcasecmp(dll.c_str(), known) == 0;
        EXPECT_TRUE(system) << build.label << " imports " << dll;
        kernel = kernel || strcasecmp(dll.c_str(), "kernel32.dll") == 0;
    }
    EXPECT_TRUE(kernel) << "KERNEL32.dll is not imported";
}

const windows_build WINDOWS_BUILDS[] = {
    {"KNITPACK.EXE for 32-bit Windows", KNITPACK_WIN32_EXE, "windows_build_win32", 0x14c, 0x10b},
    {"KNITPACK.EXE for 64-bit Windows", KNITPACK_WIN64_EXE, "windows_build_win64", 0x8664, 0x20b},
    {"KNITSLICE.EXE for 32-bit Windows", KNITSLICE_WIN32_EXE, "windows_build_win32", 0x14c, 0x10b},
    {"KNITSLICE.EXE for 64-bit Windows", KNITSLICE_WIN64_EXE, "windows_build_win64", 0x8664, 0x20b},
    {"KNITINFO.EXE for 32-bit Windows", KNITINFO_WIN32_EXE, "windows_build_win32", 0x14c, 0x10b},
    {"KNITINFO.EXE for 64-bit Windows", KNITINFO_WIN64_EXE, "windows_build_win64", 0x8664, 0x20b},
};

INSTANTIATE_TEST_SUITE_P(
    Builds, WindowsBuild, ::testing::ValuesIn(WINDOWS_BUILDS),
    [](const ::testing::TestParamInfo<windows_build> &info) {
        // "KNITSLICE.EXE for 32-bit Windows" is Knitslice_Win32.
        std::string label = info.param.label;
        std::string program = label.substr(0, 1) + label.substr(1, label.find('.') - 1);
        for (size_t i = 1; i < program.size(); i++)
            program[i] = (char)tolower((unsigned char)program[i]);
        return program + (info.param.magic == 0x10b ? "_Win32" : "_Win64");
    });

// ---------------------------------------------------------------- keys

struct key_case {
    const char *what;
    std::string typed;  // what a terminal sends for the key
    std::string codes;  // what the probe reports for it
};

// The Windows console probe, run under Wine, which turns what the terminal sends
// into console key events, read by the backend with ReadConsoleInputA.
class WineConsole : public ::testing::Test {
protected:
    const wine_setup *wine = nullptr;

    void SetUp() override
    {
        std::string skip = why_not_built(CONSOLE_PROBE_EXE, "windows_build_win64");
        if (!skip.empty())
            GTEST_SKIP() << "the Windows console probe is not built: " << skip;
        wine = &shared_wine_setup();
        if (!wine->skip_reason.empty())
            GTEST_SKIP() << wine->skip_reason;
    }

    // Starts the probe in a terminal with `args`, and reads the console input
    // mode it found ("M1f7 ", the form it prints again at the end); false,
    // with a failure, when it does not get that far.
    bool start_probe(process *run, const std::vector<std::string> &args, std::string *mode)
    {
        process_options options;
        options.argv = {wine->loader, CONSOLE_PROBE_EXE};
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

TEST_F(WineConsole, TypedKeysGiveTheirCodesAndTheInputModeIsPutBack)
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

TEST_F(WineConsole, WithoutAConsoleKeysAreTheBytesOfStandardInputUntilItsEnd)
{
    // NUL is no character; the end of input is KEY_INPUT_ENDED, for good.
    process_options options;
    options.argv = {wine->loader, CONSOLE_PROBE_EXE, "9"};
    options.env = wine_environment(*wine);
    options.input_bytes = std::string("ab\0c", 4);
    process_result result = run_process(options, TIMEOUT_MS);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "READY M- K97 K98 K99 K-1 M- DONE ");
}

// A shell may leave virtual-terminal input on, which turns Up into ESC [ A,
// three keys; the backend's raw mode reads it as one key, then puts the
// mode back as it was.
TEST_F(WineConsole, VirtualTerminalInputIsOffWhileAKeyIsRead)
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

// GetDriveTypeA is given the root of any path: a drive's, or for a path
// without one the current directory's (Z:, fixed, under the tests). Wine
// answers for a whole path on a drive (A:\SETS) as for its root; Windows
// answers 1, no root, which only the root itself avoids.
TEST_F(WineConsole, DriveTypeIsThatOfThePathsRoot)
{
    process_options options;
    options.argv = {wine->loader, CONSOLE_PROBE_EXE, "drivetype", "A:", "a:\\SETS\\BIG.D00",
                    "A:SETS", "C:\\windows", "SETS", "\\SETS\\X"};
    options.env = wine_environment(*wine);
    process_result result = run_process(options, TIMEOUT_MS);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "D2 D2 D2 D3 D3 D3 ");
}

// At start the program asks for an empty drive to fail as not ready rather
// than with the system's dialog, keeping the bits a parent left set.
TEST_F(WineConsole, StartUpAddsFailCriticalErrorsToTheErrorMode)
{
    process_options options;
    options.argv = {wine->loader, CONSOLE_PROBE_EXE, "errormode"};
    options.env = wine_environment(*wine);
    process_result result = run_process(options, TIMEOUT_MS);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "E3 ");  // SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX
}

// TEMP, then TMP, then the system's own temporary folder; an empty
// variable counts as unset.
TEST_F(WineConsole, TempFolderIsTempThenTmpThenTheSystemsTemporaryFolder)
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
        options.argv = {wine->loader, CONSOLE_PROBE_EXE, "temp"};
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

// ---------------------------------------------------------------- the program

class WineProgram : public ::testing::Test {
protected:
    const wine_setup *wine = nullptr;
    std::string root;

    void SetUp() override
    {
        std::string skip = why_not_built(KNITPACK_WIN64_EXE, "windows_build_win64");
        if (!skip.empty())
            GTEST_SKIP() << "KNITPACK.EXE for 64-bit Windows is not built: " << skip;
        wine = &shared_wine_setup();
        if (!wine->skip_reason.empty())
            GTEST_SKIP() << wine->skip_reason;
        root = make_scratch_folder("windows");
        ASSERT_FALSE(root.empty());
    }

    void TearDown() override
    {
        if (!root.empty())
            remove_scratch_folder(root);
    }
};

// A folder given with '/' at its end (as a Linux habit types it) gets no
// backslash after it.
TEST_F(WineProgram, FolderEndingInSlashGetsNoSecondSeparator)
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
        options.argv = {wine->loader, KNITPACK_WIN64_EXE, source, nowhere};
        options.env = wine_environment(*wine);
        process_result result = run_process(options, TIMEOUT_MS);
        EXPECT_EQ(result.status, 249);
        std::string output = normalized_text(result.output);
        EXPECT_TRUE(strip_banner(&output)) << output;
        EXPECT_EQ(output, "Error opening " + nowhere + "BIG.DAT = 3\n");
    }
}

}  // namespace
