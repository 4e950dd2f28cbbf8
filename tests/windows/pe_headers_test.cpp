// pe_headers_test.cpp -- the Windows builds' executable headers: the machine,
// the imports an XP-era system has, the manifest and the version resource.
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

// ---------------------------------------------------------------- headers

struct pe_facts {
    // The header numbers are copied as the file has them; the tests, not read_pe, decide which
    // values are right.
    uint16_t machine = 0;
    uint16_t magic = 0;
    uint16_t subsystem = 0;
    uint16_t subsystem_major = 0;
    uint16_t subsystem_minor = 0;
    std::vector<std::string> imports;    // DLL names, as the import table spells them
    // An import by number has no name and is kept as "dll!#number".
    std::vector<std::string> functions;  // "dll!function", the DLL's name in lower case
    std::vector<std::string> manifests;  // each RT_MANIFEST resource's bytes
    std::vector<std::string> versions;   // each RT_VERSION resource's bytes
};

// Reads little-endian and gives 0 past the end, so the table walks below stop at a file's end as
// they do at a zero entry. The unsigned char casts keep a byte such as 0x86 from being
// sign-extended over the other one.
uint32_t get16(const std::string &bytes, size_t at)
{
    if (at + 2 > bytes.size())
        return 0;
    return (uint32_t)(unsigned char)bytes[at] | (uint32_t)(unsigned char)bytes[at + 1] << 8;
}

// Each half is checked by itself, so with two bytes left the low half is still read and the high
// half is 0. get16 returns 32 bits for the sake of this shift; a 16-bit value would be promoted to
// int, where a high half of 0x8000 or more does not fit.
uint32_t get32(const std::string &bytes, size_t at)
{
    return get16(bytes, at) | get16(bytes, at + 2) << 16;
}

uint64_t get64(const std::string &bytes, size_t at)
{
    // The upper half is widened before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    return get32(bytes, at) | (uint64_t)get32(bytes, at + 4) << 32;
}

// Works on its own copy, so the spelling in the caller's string stays. tolower takes a value in
// the range of unsigned char, hence the inner cast.
std::string lower(std::string text)
{
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

// The raw file with what is needed to turn image addresses into file offsets. sections and
// section_table must both be set before offset_of is called.
struct pe_image {
    std::string bytes;
    uint32_t sections = 0;
    size_t section_table = 0;

    // The file offset of an address in the loaded image.
    bool offset_of(uint32_t rva, size_t *offset) const
    {
        for (uint32_t i = 0; i < sections; i++) {
            // Section headers are 40 bytes each; the fields used are the size in memory at 8, the
            // address at 12, the size in the file at 16 and the file position at 20.
            size_t entry = section_table + 40 * i;
            uint32_t address = get32(bytes, entry + 12);
            // The two sizes may differ in either direction, as the file's is rounded up and memory
            // may have a zero-filled tail; the larger one covers both.
            uint32_t size = std::max(get32(bytes, entry + 8), get32(bytes, entry + 16));
            if (rva >= address && rva < address + size) {
                *offset = get32(bytes, entry + 20) + (rva - address);
                // With a section at address 0x1000 stored at 0x400, address 0x1234 gives offset
                // 0x634. The first section that matches decides, and an offset past the file's end
                // counts as not found, so after true the caller can index bytes there.
                return *offset < bytes.size();
            }
        }
        return false;
    }

    // Gives an empty string when no NUL follows or when `at` is past the end, so a broken name
    // turns up as an empty one and not as the rest of the file.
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
    // Having no resources is no error here: `found` stays empty, and the tests that need a
    // resource check the count.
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
        // Entries with names come first and those with numeric ids after them, counted in two
        // fields; the sum covers both. Each entry is 8 bytes and the list begins 16 bytes into the
        // directory.
        uint32_t count = get16(bytes, at + 12) + get16(bytes, at + 14);
        for (uint32_t i = 0; i < count; i++)
            list.push_back({get32(bytes, at + 16 + 8 * i), get32(bytes, at + 20 + 8 * i)});
        return list;
    };
    // The high bit of a target says that it leads to another directory; the remaining bits are an
    // offset from the root of the resources, not from the start of the file.
    const uint32_t SUBDIRECTORY = 0x80000000u;
    for (auto &by_type : entries(root)) {
        // A named type has the high bit set in its first field, so it cannot equal a small numeric
        // id.
        if (by_type.first != type || !(by_type.second & SUBDIRECTORY))
            continue;
        for (auto &by_name : entries(root + (by_type.second & ~SUBDIRECTORY))) {
            if (!(by_name.second & SUBDIRECTORY))
                continue;
            for (auto &by_language : entries(root + (by_name.second & ~SUBDIRECTORY))) {
                size_t leaf = root + (by_language.second & ~SUBDIRECTORY);
                size_t data = 0;
                // Offsets within the tree count from root, but a leaf gives its data as an address
                // in the image, which has to go through the section table.
                if (!image.offset_of(get32(bytes, leaf), &data)) {
                    *error = "a resource's data lies outside every section";
                    return false;
                }
                // offset_of has made sure that data lies inside the file, so substr cannot throw;
                // a size running past the end is cut short. The same resource in two languages is
                // added twice.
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
    // The explicit length keeps the two NULs in the signature; built from the literal alone, the
    // string would stop after "PE".
    if (bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        *error = "no PE signature";
        return false;
    }
    size_t coff = pe + 4;
    facts->machine = (uint16_t)get16(bytes, coff);
    image.sections = get16(bytes, coff + 2);
    size_t optional = coff + 20;
    facts->magic = (uint16_t)get16(bytes, optional);
    // The 64-bit format has wider fields in its optional header, which moves the data directories
    // from 96 to 112, and it doubles the size of an import lookup entry. The subsystem fields sit
    // at the same offsets in both.
    bool wide = facts->magic == 0x20b;
    facts->subsystem_major = (uint16_t)get16(bytes, optional + 48);
    facts->subsystem_minor = (uint16_t)get16(bytes, optional + 50);
    facts->subsystem = (uint16_t)get16(bytes, optional + 68);
    size_t directories = optional + (wide ? 112 : 96);
    // Directory entries are 8 bytes, an address and a size: the import table is the second and the
    // resources are the third.
    uint32_t import_rva = get32(bytes, directories + 8);
    uint32_t resource_rva = get32(bytes, directories + 16);
    // The section table follows the optional header, whose length is read from the COFF header and
    // not assumed. This must come before the first offset_of below.
    image.section_table = optional + get16(bytes, coff + 16);

    size_t descriptor = 0;
    if (import_rva == 0 || !image.offset_of(import_rva, &descriptor)) {
        *error = "no import table";
        return false;
    }
    // One 20-byte descriptor for each DLL, ended by one without a name. Reads past the file's end
    // give 0, so a table that lacks its end mark stops there too.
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
        // Some linkers leave out the lookup table; in the file the address table at 16 then holds
        // the same entries, since the loader overwrites them only in memory.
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
            // The top bit of an entry marks an import by number, kept in the low 16 bits:
            // 0x80000010 in a 32-bit program becomes "!#16" after the DLL's name.
            uint64_t by_ordinal = wide ? 1ull << 63 : 1ull << 31;
            size_t hint = 0;
            if (value & by_ordinal) {
                facts->functions.push_back(lower(dll) + "!#" + std::to_string(value & 0xFFFF));
            } else if (image.offset_of((uint32_t)value, &hint)) {
                // The address leads to a two-byte hint, which is skipped, and then the name.
                facts->functions.push_back(lower(dll) + "!" + image.string_at(hint + 2));
            } else {
                *error = "an import from " + dll + " has no name";
                return false;
            }
        }
    }
    const uint32_t RT_VERSION_ID = 16, RT_MANIFEST_ID = 24;
    // The versions are read only if the manifests were read without error, so `error` keeps the
    // first reason.
    return read_resources(image, resource_rva, RT_MANIFEST_ID, &facts->manifests, error) &&
           read_resources(image, resource_rva, RT_VERSION_ID, &facts->versions, error);
}

// One program of one build as a test parameter, with the header values it is expected to have.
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

    // Google Test makes a new fixture for each test, so the file is parsed again each time and the
    // tests share no facts. A program that is not built is skipped here, before its empty facts
    // could fail the checks; one that is there but cannot be parsed is a failure.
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
    // The loop has nothing to check if the import list is empty, so kernel32.dll has to be seen as
    // well.
    bool kernel = false;
    for (const std::string &dll : facts.imports) {
        bool system = false;
        // The imports keep the spelling of the import table, such as KERNEL32.dll, so case is
        // ignored.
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
    // Compared for equality: a higher version would keep the program from loading on that Windows,
    // and a lower one would not be what the build is meant to carry.
    EXPECT_EQ(facts.subsystem_minor, GetParam().bits == 32 ? 1 : 2);
    for (const std::string &function : facts.functions) {
        // The DLL's name is dropped, so "kernel32.dll!Sleep" is looked up as "Sleep". An import by
        // number becomes "#16" or the like, which is not in the list and so fails.
        std::string name = function.substr(function.find('!') + 1);
        bool allowed = false;
        for (const char *known : XP_IMPORTS)
            allowed = allowed || name == known;
        EXPECT_TRUE(allowed) << label << " imports " << function
                             << ", which is not on the list of calls Windows XP has";
    }
    // Without this, a program whose imports were read as none would pass the loop above.
    EXPECT_FALSE(facts.functions.empty());
}

// The manifest: run as the user (no file virtualisation), each Windows
// from Vista to 11 named as supported, long paths taken; no code page of
// its own, so names stay in the ANSI code page.
TEST_P(WindowsBuild, CarriesTheApplicationManifest)
{
    // An ASSERT, since the next line takes the first element.
    ASSERT_EQ(facts.manifests.size(), 1u) << label << " carries no manifest, or several";
    const std::string &manifest = facts.manifests[0];
    // These are searched for as plain text, so the manifest must match them in attribute order,
    // quotes and spacing. The last two literals have no comma between them and form one string.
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
    // The XML declaration must be at the very first byte, so not even a byte order mark may come
    // before it.
    EXPECT_EQ(manifest.compare(0, 5, "<?xml"), 0) << manifest;
}

// UTF-16 of plain ASCII text, as a version resource holds its strings.
std::string utf16(const std::string &text)
{
    // The low byte comes first: "AB" becomes 41 00 42 00. No terminator is added, so the result
    // also matches the beginning of a longer string.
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
    // The signature 0xFEEF04BD as its bytes lie in the file. The offsets below count from it, so
    // the headers in front of it need not be parsed.
    size_t fixed = version.find("\xBD\x04\xEF\xFE");
    ASSERT_NE(fixed, std::string::npos) << "no VS_FIXEDFILEINFO";
    // atoi stops at the first character that is no digit, so "1.4" gives 1 and 4, packed below as
    // 0x00010004. The version must contain a dot, because strchr's result is used unchecked.
    int major = atoi(KNITPACK_VERSION), minor = atoi(strchr(KNITPACK_VERSION, '.') + 1);
    EXPECT_EQ(get32(version, fixed + 8), (uint32_t)(major << 16 | minor));  // dwFileVersionMS
    EXPECT_EQ(get32(version, fixed + 16), (uint32_t)(major << 16 | minor));  // dwProductVersionMS
    std::string program = GetParam().program;
    // Keys and values are looked for one by one, anywhere in the resource. The last text is the
    // start of the description: "KNITINFO - " for KNITINFO.EXE.
    const std::string texts[] = {"FileVersion", KNITPACK_VERSION, "ProductName", "LegalCopyright",
                                 "OriginalFilename", program, "FileDescription",
                                 program.substr(0, program.find('.')) + " - "};
    for (const std::string &text : texts)
        EXPECT_NE(version.find(utf16(text)), std::string::npos) << label << "'s version lacks " << text;
}

// The 32-bit rows expect an x86 machine with the PE32 format, the 64-bit rows x86-64 with PE32+. A
// new program needs a row for each of its builds to be tested here.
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
        // The extension goes because Google Test allows no dot in a test name. The first letter is
        // kept and the loop lowers the rest from index 1.
        std::string program = name.substr(0, 1) + name.substr(1, name.find('.') - 1);
        for (size_t i = 1; i < program.size(); i++)
            program[i] = (char)tolower((unsigned char)program[i]);
        return program + (info.param.bits == 32 ? "_Win32" : "_Win64");
    });

}  // namespace
