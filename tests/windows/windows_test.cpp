// windows_test.cpp -- the Windows builds: what their executable headers say,
// and, under Wine, what typed keys give through the Windows backend, and
// where the Windows backend must differ from the Linux one.
#include <gtest/gtest.h>
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/banner.h"
#include "tests/support/basics.h"
#include "tests/support/process.h"
#include "tests/support/slice_writer.h"
#include "tests/support/wine.h"

namespace {

const int TIMEOUT_MS = 20000;

// ---------------------------------------------------------------- headers

struct pe_facts {
    uint16_t machine = 0;
    uint16_t magic = 0;
    uint16_t subsystem = 0;
    uint16_t subsystem_major = 0;
    uint16_t subsystem_minor = 0;
    std::vector<std::string> imports;    // DLL names, as the import table spells them
    std::vector<std::string> functions;  // "dll!function", the DLL's name in lower case
    std::vector<std::string> manifests;  // each RT_MANIFEST resource's bytes
    std::vector<std::string> versions;   // each RT_VERSION resource's bytes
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

uint64_t get64(const std::string &bytes, size_t at)
{
    return get32(bytes, at) | (uint64_t)get32(bytes, at + 4) << 32;
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

struct pe_image {
    std::string bytes;
    uint32_t sections = 0;
    size_t section_table = 0;

    // The file offset of an address in the loaded image.
    bool offset_of(uint32_t rva, size_t *offset) const
    {
        for (uint32_t i = 0; i < sections; i++) {
            size_t entry = section_table + 40 * i;
            uint32_t address = get32(bytes, entry + 12);
            uint32_t size = std::max(get32(bytes, entry + 8), get32(bytes, entry + 16));
            if (rva >= address && rva < address + size) {
                *offset = get32(bytes, entry + 20) + (rva - address);
                return *offset < bytes.size();
            }
        }
        return false;
    }

    std::string string_at(size_t at) const
    {
        size_t end = bytes.find('\0', at);
        return end == std::string::npos ? "" : bytes.substr(at, end - at);
    }
};

// Each resource of `type` (a numeric id): a three-level tree of type, name
// and language, whose leaves point at the data.
bool read_resources(const pe_image &image, uint32_t directory_rva, uint32_t type,
                    std::vector<std::string> *found, std::string *error)
{
    size_t root = 0;
    if (directory_rva == 0)
        return true;
    if (!image.offset_of(directory_rva, &root)) {
        *error = "the resource directory lies outside every section";
        return false;
    }
    const std::string &bytes = image.bytes;
    // The entries of the directory at `at`: (id or name offset, target).
    auto entries = [&](size_t at) {
        std::vector<std::pair<uint32_t, uint32_t>> list;
        uint32_t count = get16(bytes, at + 12) + get16(bytes, at + 14);
        for (uint32_t i = 0; i < count; i++)
            list.push_back({get32(bytes, at + 16 + 8 * i), get32(bytes, at + 20 + 8 * i)});
        return list;
    };
    const uint32_t SUBDIRECTORY = 0x80000000u;
    for (auto &by_type : entries(root)) {
        if (by_type.first != type || !(by_type.second & SUBDIRECTORY))
            continue;
        for (auto &by_name : entries(root + (by_type.second & ~SUBDIRECTORY))) {
            if (!(by_name.second & SUBDIRECTORY))
                continue;
            for (auto &by_language : entries(root + (by_name.second & ~SUBDIRECTORY))) {
                size_t leaf = root + (by_language.second & ~SUBDIRECTORY);
                size_t data = 0;
                if (!image.offset_of(get32(bytes, leaf), &data)) {
                    *error = "a resource's data lies outside every section";
                    return false;
                }
                found->push_back(bytes.substr(data, get32(bytes, leaf + 4)));
            }
        }
    }
    return true;
}

// Reads the COFF and optional headers, the import table with each imported
// function's name, and the manifest and version resources; false with the
// reason when the file is no PE image.
bool read_pe(const std::string &path, pe_facts *facts, std::string *error)
{
    pe_image image;
    image.bytes = read_file(path);
    const std::string &bytes = image.bytes;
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
    image.sections = get16(bytes, coff + 2);
    size_t optional = coff + 20;
    facts->magic = (uint16_t)get16(bytes, optional);
    bool wide = facts->magic == 0x20b;
    facts->subsystem_major = (uint16_t)get16(bytes, optional + 48);
    facts->subsystem_minor = (uint16_t)get16(bytes, optional + 50);
    facts->subsystem = (uint16_t)get16(bytes, optional + 68);
    size_t directories = optional + (wide ? 112 : 96);
    uint32_t import_rva = get32(bytes, directories + 8);
    uint32_t resource_rva = get32(bytes, directories + 16);
    image.section_table = optional + get16(bytes, coff + 16);

    size_t descriptor = 0;
    if (import_rva == 0 || !image.offset_of(import_rva, &descriptor)) {
        *error = "no import table";
        return false;
    }
    for (;; descriptor += 20) {
        uint32_t name_rva = get32(bytes, descriptor + 12);
        if (name_rva == 0)
            break;
        size_t name = 0;
        if (!image.offset_of(name_rva, &name)) {
            *error = "an import names no DLL";
            return false;
        }
        std::string dll = image.string_at(name);
        facts->imports.push_back(dll);
        uint32_t lookup_rva = get32(bytes, descriptor);
        if (lookup_rva == 0)
            lookup_rva = get32(bytes, descriptor + 16);
        size_t lookup = 0;
        if (!image.offset_of(lookup_rva, &lookup)) {
            *error = "the imports from " + dll + " have no lookup table";
            return false;
        }
        for (size_t entry = lookup;; entry += wide ? 8 : 4) {
            uint64_t value = wide ? get64(bytes, entry) : get32(bytes, entry);
            if (value == 0)
                break;
            uint64_t by_ordinal = wide ? 1ull << 63 : 1ull << 31;
            size_t hint = 0;
            if (value & by_ordinal) {
                facts->functions.push_back(lower(dll) + "!#" + std::to_string(value & 0xFFFF));
            } else if (image.offset_of((uint32_t)value, &hint)) {
                facts->functions.push_back(lower(dll) + "!" + image.string_at(hint + 2));
            } else {
                *error = "an import from " + dll + " has no name";
                return false;
            }
        }
    }
    const uint32_t RT_VERSION_ID = 16, RT_MANIFEST_ID = 24;
    return read_resources(image, resource_rva, RT_MANIFEST_ID, &facts->manifests, error) &&
           read_resources(image, resource_rva, RT_VERSION_ID, &facts->versions, error);
}

struct windows_build {
    const char *program;
    int bits;
    uint16_t machine;
    uint16_t magic;
};

std::string label_of(const windows_build &build)
{
    return std::string(build.program) + " for " + std::to_string(build.bits) + "-bit Windows";
}

// The headers and resources of one program of one build.
class WindowsBuild : public ::testing::TestWithParam<windows_build> {
protected:
    pe_facts facts;
    std::string label;

    void SetUp() override
    {
        const windows_build &build = GetParam();
        label = label_of(build);
        std::string path = windows_exe(build.bits, build.program);
        std::string skip = why_not_built(path, "windows_build_" + windows_build_name(build.bits));
        if (!skip.empty())
            GTEST_SKIP() << label << " is not built: " << skip;
        std::string error;
        ASSERT_TRUE(read_pe(path, &facts, &error)) << path << ": " << error;
    }
};

// Windows' own DLLs; anything else (the C++ runtime, libgcc, a thread
// library) would have to be shipped beside the program.
const char *const SYSTEM_DLLS[] = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll",
                                   "advapi32.dll"};

TEST_P(WindowsBuild, IsAConsoleProgramForItsMachineThatNeedsOnlySystemDlls)
{
    const windows_build &build = GetParam();
    EXPECT_EQ(facts.machine, build.machine);
    EXPECT_EQ(facts.magic, build.magic);
    EXPECT_EQ(facts.subsystem, 3) << "not the console subsystem";
    bool kernel = false;
    for (const std::string &dll : facts.imports) {
        bool system = false;
        for (const char *known : SYSTEM_DLLS)
            system = system || strcasecmp(dll.c_str(), known) == 0;
        EXPECT_TRUE(system) << label << " imports " << dll;
        kernel = kernel || strcasecmp(dll.c_str(), "kernel32.dll") == 0;
    }
    EXPECT_TRUE(kernel) << "KERNEL32.dll is not imported";
}

// Every function the programs may import: each is in Windows XP (and in
// XP's 64-bit edition for the 64-bit build). A call new to this list must
// be looked up before it is added; a later one keeps the program from
// loading on the oldest Windows it is made for.
const char *const XP_IMPORTS[] = {
    // kernel32.dll
    "Beep", "CloseHandle", "CopyFileA", "CreateFileA", "CreateSemaphoreW", "DeleteCriticalSection",
    "DeleteFileA", "EnterCriticalSection", "FindClose", "FindFirstFileA", "FindNextFileA",
    "FlushFileBuffers", "FreeLibrary", "GetConsoleMode", "GetConsoleProcessList", "GetConsoleScreenBufferInfo", "GetConsoleWindow",
    "GetCurrentDirectoryA", "GetCurrentProcess", "GetCurrentProcessId", "GetCurrentThread",
    "GetCurrentThreadId", "GetACP", "GetConsoleOutputCP", "GetDiskFreeSpaceExA",
    "GetDriveTypeA", "GetEnvironmentVariableA", "GetFileAttributesA", "GetFileInformationByHandle",
    "GetFileSize", "GetFileType", "GetFullPathNameA", "GetLastError", "GetModuleFileNameA",
    "GetModuleHandleA", "GetModuleHandleW", "GetProcAddress", "GetStartupInfoA", "GetStdHandle",
    "GetSystemTimeAsFileTime", "GetTempPathA", "GetThreadPriority", "GetTickCount",
    "InitializeCriticalSection", "IsDBCSLeadByteEx", "LeaveCriticalSection", "LoadLibraryA",
    "LoadLibraryW", "MoveFileExA", "MultiByteToWideChar", "PeekConsoleInputA", "QueryPerformanceCounter",
    "RaiseException", "ReadConsoleInputA", "ReadFile", "ReleaseSemaphore",
    "RtlAddFunctionTable", "RtlCaptureContext", "RtlLookupFunctionEntry", "RtlUnwindEx",
    "RtlVirtualUnwind",
    "SetConsoleCtrlHandler", "SetConsoleMode", "SetEnvironmentVariableA", "SetErrorMode", "SetFileAttributesA",
    "SetFilePointer", "SetFileTime", "SetLastError", "SetStdHandle", "SetThreadPriority", "SetUnhandledExceptionFilter", "Sleep",
    "TerminateProcess", "TlsAlloc", "TlsFree", "TlsGetValue", "TlsSetValue",
    "UnhandledExceptionFilter", "VirtualProtect", "VirtualQuery", "WaitForSingleObject",
    "WideCharToMultiByte", "WriteConsoleW", "WriteFile",
    // msvcrt.dll
    "___lc_codepage_func", "___mb_cur_max_func", "__C_specific_handler", "__getmainargs", "__initenv", "__iob_func", "__lconv_init",
    "__mb_cur_max", "__p__acmdln", "__p__commode", "__p__fmode", "__set_app_type",
    "__setusermatherr", "_acmdln", "_amsg_exit", "_cexit", "_close", "_commode", "_dup2", "_errno", "_fileno", "_fmode",
    "_get_osfhandle", "_initterm", "_iob", "_lock", "_onexit", "_open", "_read", "_strdup", "_unlock", "abort",
    "atoi", "calloc", "clearerr", "exit", "ferror", "fflush", "fprintf", "fputc", "fputs", "free", "fwrite", "localeconv", "malloc",
    "memchr", "memcmp", "memcpy", "memmove", "memset", "putchar", "realloc", "setlocale",
    "signal", "strcat", "strchr", "strcmp", "strcspn", "strerror", "strlen", "strncat",
    "strcpy", "strncmp", "strspn", "strstr", "strtoul", "vfprintf", "wcslen",
};

TEST_P(WindowsBuild, LoadsOnWindowsXp)
{
    // 5.01 is Windows XP, 5.02 its 64-bit edition.
    EXPECT_EQ(facts.subsystem_major, 5);
    EXPECT_EQ(facts.subsystem_minor, GetParam().bits == 32 ? 1 : 2);
    for (const std::string &function : facts.functions) {
        std::string name = function.substr(function.find('!') + 1);
        bool allowed = false;
        for (const char *known : XP_IMPORTS)
            allowed = allowed || name == known;
        EXPECT_TRUE(allowed) << label << " imports " << function
                             << ", which is not on the list of calls Windows XP has";
    }
    EXPECT_FALSE(facts.functions.empty());
}

// The manifest: run as the user (no file virtualisation), each Windows
// from Vista to 11 named as supported, long paths taken; no code page of
// its own, so names stay in the ANSI code page.
TEST_P(WindowsBuild, CarriesTheApplicationManifest)
{
    ASSERT_EQ(facts.manifests.size(), 1u) << label << " carries no manifest, or several";
    const std::string &manifest = facts.manifests[0];
    const char *const wanted[] = {
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
        "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
        "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
        "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
        "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10 and 11
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
        "</longPathAware>",
    };
    for (const char *part : wanted)
        EXPECT_NE(manifest.find(part), std::string::npos) << label << "'s manifest lacks " << part;
    EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos) << manifest;
    EXPECT_EQ(manifest.compare(0, 5, "<?xml"), 0) << manifest;
}

// UTF-16 of plain ASCII text, as a version resource holds its strings.
std::string utf16(const std::string &text)
{
    std::string wide;
    for (char c : text) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    return wide;
}

// The version resource of each program, from the one version of the
// project: the fixed file version and the strings Explorer shows.
TEST_P(WindowsBuild, CarriesAVersionResourceOfTheProjectsVersion)
{
    ASSERT_EQ(facts.versions.size(), 1u) << label << " carries no version resource, or several";
    const std::string &version = facts.versions[0];
    size_t fixed = version.find("\xBD\x04\xEF\xFE");
    ASSERT_NE(fixed, std::string::npos) << "no VS_FIXEDFILEINFO";
    int major = atoi(KNITPACK_VERSION), minor = atoi(strchr(KNITPACK_VERSION, '.') + 1);
    EXPECT_EQ(get32(version, fixed + 8), (uint32_t)(major << 16 | minor));  // dwFileVersionMS
    EXPECT_EQ(get32(version, fixed + 16), (uint32_t)(major << 16 | minor));  // dwProductVersionMS
    std::string program = GetParam().program;
    const std::string texts[] = {"FileVersion", KNITPACK_VERSION, "ProductName", "LegalCopyright",
                                 "OriginalFilename", program, "FileDescription",
                                 program.substr(0, program.find('.')) + " - "};
    for (const std::string &text : texts)
        EXPECT_NE(version.find(utf16(text)), std::string::npos) << label << "'s version lacks " << text;
}

const windows_build WINDOWS_BUILDS[] = {
    {"KNITPACK.EXE", 32, 0x14c, 0x10b},  {"KNITPACK.EXE", 64, 0x8664, 0x20b},
    {"KNITSLICE.EXE", 32, 0x14c, 0x10b}, {"KNITSLICE.EXE", 64, 0x8664, 0x20b},
    {"KNITINFO.EXE", 32, 0x14c, 0x10b},  {"KNITINFO.EXE", 64, 0x8664, 0x20b},
};

INSTANTIATE_TEST_SUITE_P(
    Builds, WindowsBuild, ::testing::ValuesIn(WINDOWS_BUILDS),
    [](const ::testing::TestParamInfo<windows_build> &info) {
        // KNITSLICE.EXE of the 32-bit build is Knitslice_Win32.
        std::string name = info.param.program;
        std::string program = name.substr(0, 1) + name.substr(1, name.find('.') - 1);
        for (size_t i = 1; i < program.size(); i++)
            program[i] = (char)tolower((unsigned char)program[i]);
        return program + (info.param.bits == 32 ? "_Win32" : "_Win64");
    });

std::string bits_name(const ::testing::TestParamInfo<int> &info)
{
    return info.param == 32 ? "Win32" : "Win64";
}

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

// ---------------------------------------------------------------- the program

// The programs of the build of the parameter's bits under Wine.
class WineProgram : public ::testing::TestWithParam<int> {
protected:
    const wine_setup *wine = nullptr;
    std::string root;

    std::string exe(const char *name) const { return windows_exe(GetParam(), name); }

    void SetUp() override
    {
        for (const char *name : {"KNITPACK.EXE", "KNITSLICE.EXE", "KNITINFO.EXE"}) {
            std::string skip = why_not_runnable(GetParam(), name);
            if (!skip.empty())
                GTEST_SKIP() << skip;
        }
        wine = &shared_wine_setup(GetParam());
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

// ---------------------------------------------------------------- code pages

// Wine takes its ANSI code page from LANG, and reads the command line and
// the host's file names through the host's locale, which must exist: one
// for Japanese (code page 932) is made with localedef, into a folder of the
// test's own named by LOCPATH.
class WineJapanese : public WineProgram {
protected:
    std::vector<std::string> env;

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
        options.argv = {localedef, "-i", "ja_JP", "-f", "UTF-8", locales + "/ja_JP.UTF-8"};
        process_result made = run_process(options, TIMEOUT_MS);
        if (made.status != 0 || !std::filesystem::exists(locales + "/ja_JP.UTF-8/LC_CTYPE"))
            GTEST_SKIP() << "localedef cannot make ja_JP.UTF-8 (Debian package locales): "
                         << made.output << made.error;
        env = wine_environment(*wine);
        env.insert(env.end(), {"LOCPATH=" + locales, "LANG=ja_JP.UTF-8", "LC_ALL=ja_JP.UTF-8"});
    }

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
const char NOU_UTF8[] = "\xe8\x83\xbd";                                 // 能
const char YOTEI_UTF8[] = "\xe4\xba\x88\xe5\xae\x9a", YOTEI_932[] = "\x97\\\x92\xe8";  // 予定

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
    EXPECT_FALSE(std::filesystem::exists(root + "/out/" + HYOU_UTF8 + "BIG.DAT"))
        << "restored beside the folder";
}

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
    EXPECT_NE(info.output.find(std::string("Set:         ") + YOTEI_932 + ".txt\n"), std::string::npos)
        << info.output;
    process_result restore = run("KNITPACK.EXE", {windows_path(sets), windows_path(out)});
    EXPECT_EQ(restore.status, 0) << restore.output;
    EXPECT_TRUE(read_file(out + "/" + YOTEI_UTF8 + ".txt") == content);
}

TEST_P(WineJapanese, HeaderNameWithADoubleByteCharacterIsRestored)
{
    original_file original;
    original.name = std::string(HYOU_932) + ".txt";
    original.content = std::string(100, 'h');
    std::string sets = root + "/sets", out = root + "/out";
    std::filesystem::create_directories(sets);
    std::filesystem::create_directories(out);
    std::string error;
    std::vector<planned_slice> slices = plan_even_slice_set(original, 60);
    for (size_t i = 0; i < slices.size(); i++)
        slices[i].name = "SET.D0" + std::to_string(i);
    ASSERT_TRUE(write_slices(sets, slices, &error)) << error;
    process_result result = run("KNITPACK.EXE", {windows_path(sets), windows_path(out)});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(read_file(out + "/" + HYOU_UTF8 + ".txt") == original.content);
}

INSTANTIATE_TEST_SUITE_P(Builds, WineJapanese, ::testing::ValuesIn(WINDOWS_BITS), bits_name);

INSTANTIATE_TEST_SUITE_P(Builds, WineConsole, ::testing::ValuesIn(WINDOWS_BITS), bits_name);
INSTANTIATE_TEST_SUITE_P(Builds, WineProgram, ::testing::ValuesIn(WINDOWS_BITS), bits_name);
INSTANTIATE_TEST_SUITE_P(Builds, WineLaunch, ::testing::ValuesIn(WINDOWS_BITS), bits_name);

}  // namespace
