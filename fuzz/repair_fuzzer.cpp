// repair_fuzzer.cpp -- recovery files read where knitinfo and knitpack read
// them. Beside a set knitslice cut with -r 2 (three data slices), some data
// slices lost, the input stands in one recovery file's place; knitinfo
// reports on the set and knitpack restores it, both in this process.
//
//   byte 0  bits 0-1 the data slices lost: none, BIG.D01 missing, a byte
//           of BIG.D02's data flipped, BIG.D00's data flipped and BIG.D01
//           missing; bit 2 the input is BIG.DRB, else BIG.DRA; bit 3 the
//           other recovery file is left out; bit 4 every stripe's check put
//           right over the data as it is, bit 5 the header's check too (so
//           mutations reach the fields and the data behind the checks)
//   then    the recovery file's bytes
//
// The set is cut the same way every time (its identity and the original's
// times fixed), so the seeds in fuzz/corpus/repair, the recovery files
// knitslice made of it with a choice byte before each, stay the set's own.
// KNITPACK_REPAIR_SEEDS=FOLDER writes them anew into FOLDER.
//
// After every run: knitpack restores every byte, or fails leaving nothing
// stamped as the original; it restores only a set knitinfo called whole
// or repairable, and always one it called whole; when it cannot repair a
// set knitinfo called repairable, only the seals caught the rebuilt data
// (a forged file whose checks were put right); a set that lost nothing is
// whole to both; no descriptor is left open. A broken rule is printed and
// aborts, which libFuzzer reports as a finding.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "format/seal.h"
#include "format/slice_format.h"
#include "knitinfo/knitinfo.h"
#include "knitpack/front_end.h"
#include "knitslice/knitslice.h"
#include "platform/platform.h"
#include "recovery/recovery_file.h"
#include "tests/support/basics.h"

namespace {

const struct timespec ORIGINAL_TIMES[2] = {{1234567890, 987654300}, {1111111111, 222222200}};
const size_t DATA_BYTES = 500;  // of each slice but the last
const size_t ORIGINAL_SIZE = 2 * DATA_BYTES + 123;
const char *const RECOVERY_NAMES[2] = {"BIG.DRA", "BIG.DRB"};

std::string work, cut, set, out, capture;
std::string original;
std::string slices[3];
std::string recovery[2];
platform_table native_table;

void fail(const std::string &why)
{
    fprintf(stderr, "repair_fuzzer: %s\n", why.c_str());
    abort();
}

void remove_work(void)
{
    remove_scratch_folder(work);
}

BOOL fixed_identity(void *buffer, size_t size)
{
    memset(buffer, 0x6B, size);
    return TRUE;
}

FILETIME filetime_of(const struct timespec &time)
{
    uint64_t ticks = ((uint64_t)time.tv_sec + 11644473600u) * 10000000u + time.tv_nsec / 100;
    FILETIME value = {(DWORD)ticks, (DWORD)(ticks >> 32)};
    return value;
}

// The original's facts as they are, but for what differs from machine to
// machine: its creation (birth) time and attributes.
BOOL fixed_facts(HANDLE file, file_facts *facts)
{
    if (!native_table.describe_file(file, facts))
        return FALSE;
    facts->creation_time = filetime_of(ORIGINAL_TIMES[0]);
    facts->attributes = FILE_ATTRIBUTE_ARCHIVE;
    return TRUE;
}

// Runs a program's entry with `args` as its argv; its status, and what it
// wrote to standard output in *output.
int run_program(int (*program)(int, char **), std::vector<std::string> args, std::string *output)
{
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    fflush(stdout);
    int saved = dup(1);
    int file = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || file < 0 || dup2(file, 1) < 0)
        fail("cannot capture the output");
    close(file);
    int status = program((int)args.size(), argv.data());
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    *output = read_file(capture);
    return status;
}

void empty_folder(const std::string &folder)
{
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

void write_or_fail(const std::string &path, const std::string &bytes)
{
    if (!write_file(path, bytes))
        fail("cannot write " + path);
}

// Cuts the original with -r 2 into `cut` and keeps its files.
void cut_the_set(void)
{
    std::string file = work + "/BIG.DAT";
    original.resize(ORIGINAL_SIZE);
    for (size_t i = 0; i < ORIGINAL_SIZE; i++)
        original[i] = (char)(i * 31 + i / 97);
    write_or_fail(file, original);
    if (utimensat(AT_FDCWD, file.c_str(), ORIGINAL_TIMES, 0) != 0)
        fail("cannot set the original's times");
    native_table = platform;
    platform.random_bytes = fixed_identity;
    platform.describe_file = fixed_facts;
    std::string output;
    int status = run_program(
        run_knitslice,
        {"knitslice", "-s", std::to_string(SLICE_HEADER_SIZE + DATA_BYTES), "-r", "2", file, cut},
        &output);
    platform = native_table;
    if (status != 0)
        fail("knitslice could not cut the set:\n" + output);
    for (int j = 0; j < 3; j++)
        slices[j] = read_file(cut + "/BIG.D0" + std::to_string(j));
    for (int r = 0; r < 2; r++)
        recovery[r] = read_file(cut + "/" + RECOVERY_NAMES[r]);
    if (slices[2].size() != SLICE_HEADER_SIZE + ORIGINAL_SIZE - 2 * DATA_BYTES ||
        recovery[1].size() <= DATA_BYTES)
        fail("knitslice cut another set than planned");
}

// Each choice of lost slices with each recovery file, as knitslice made it.
void write_seeds(const std::string &folder)
{
    for (uint8_t choice = 0; choice < 8; choice++) {
        std::string seed(1, (char)choice);
        seed += recovery[(choice >> 2) & 1];
        write_or_fail(folder + "/knitslice-" + std::to_string(choice), seed);
    }
}

uint32_t u32_at(const std::string &bytes, size_t at)
{
    return (uint32_t)(unsigned char)bytes[at] | (uint32_t)(unsigned char)bytes[at + 1] << 8 |
           (uint32_t)(unsigned char)bytes[at + 2] << 16 |
           (uint32_t)(unsigned char)bytes[at + 3] << 24;
}

void put_u32(std::string *bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; i++)
        (*bytes)[at + i] = (char)(value >> (8 * i));
}

// The checks put right over the bytes as they are, by the fields they
// claim, where those fit in the bytes.
void put_checks_right(std::string *bytes, bool stripes, bool header)
{
    if (bytes->size() < RECOVERY_FIXED_SIZE)
        return;
    uint32_t k = (unsigned char)(*bytes)[6];
    uint32_t length = u32_at(*bytes, 20), stripe = u32_at(*bytes, 24);
    uint32_t data = u32_at(*bytes, 28);
    if (length < RECOVERY_FIXED_SIZE + 4 || length > bytes->size())
        return;
    size_t checks = RECOVERY_FIXED_SIZE + RECOVERY_SLICE_ENTRY_SIZE * k;
    const unsigned char *all = (const unsigned char *)bytes->data();
    if (stripes && stripe != 0) {
        for (uint32_t s = 0; (uint64_t)s * stripe < data && checks + 4 * (s + 1) <= length - 4;
             s++) {
            uint64_t start = length + (uint64_t)s * stripe;
            uint64_t end =
                start +
                (data - (uint64_t)s * stripe < stripe ? data - (uint64_t)s * stripe : stripe);
            if (end > bytes->size())
                break;
            put_u32(bytes, checks + 4 * s, checksum_data(0, all + start, end - start));
        }
    }
    if (header)
        put_u32(bytes, length - 4, checksum_data(0, all, length - 4));
}

bool stamped_as_original(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec == ORIGINAL_TIMES[1].tv_sec &&
           st.st_mtim.tv_nsec == ORIGINAL_TIMES[1].tv_nsec;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    work = make_scratch_folder("repair-fuzz", true);
    if (work.empty())
        abort();
    atexit(remove_work);
    cut = work + "/cut";
    set = work + "/set";
    out = work + "/out";
    capture = work + "/output.txt";
    for (const std::string &folder : {cut, set, out})
        if (mkdir(folder.c_str(), 0700) != 0)
            fail("cannot make " + folder);
    cut_the_set();
    const char *seeds = getenv("KNITPACK_REPAIR_SEEDS");
    if (seeds != nullptr && *seeds != '\0')
        write_seeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t choice = data[0];
    std::string input((const char *)data + 1, size - 1);
    put_checks_right(&input, (choice & 0x10) != 0, (choice & 0x20) != 0);
    int lost = choice & 3;
    int mine = (choice >> 2) & 1;
    bool other_left_out = (choice & 8) != 0;

    empty_folder(set);
    empty_folder(out);
    for (int j = 0; j < 3; j++) {
        std::string bytes = slices[j];
        if ((lost == 1 || lost == 3) && j == 1)
            continue;
        if ((lost == 2 && j == 2) || (lost == 3 && j == 0))
            bytes[SLICE_HEADER_SIZE + 7] ^= 0x20;
        write_or_fail(set + "/BIG.D0" + std::to_string(j), bytes);
    }
    write_or_fail(set + "/" + RECOVERY_NAMES[mine], input);
    if (!other_left_out)
        write_or_fail(set + "/" + RECOVERY_NAMES[1 - mine], recovery[1 - mine]);

    std::set<int> descriptors = open_descriptors();
    std::string info_output, pack_output;
    int info = run_program(run_knitinfo, {"knitinfo", set}, &info_output);
    int pack = run_program(run_front_end, {"knitpack", set, out}, &pack_output);

    std::vector<std::string> broken;
    bool repairable = info_output.find("\nRepairable: ") != std::string::npos;
    std::string restored = out + "/BIG.DAT";
    if (info != KNITINFO_WHOLE && info != KNITINFO_NOT_WHOLE)
        broken.push_back("knitinfo ended with " + std::to_string(info));
    if (pack == 0 && read_file(restored) != original)
        broken.push_back("knitpack succeeded with wrong bytes");
    if (pack == 0 && !stamped_as_original(restored))
        broken.push_back("the restored file does not carry the original's times");
    if (pack != 0 && stamped_as_original(restored))
        broken.push_back("a failed restore left its file stamped as the original");
    if (pack == 0 && info != KNITINFO_WHOLE && !repairable)
        broken.push_back("knitpack restored a set knitinfo called neither whole nor repairable");
    if (info == KNITINFO_WHOLE && pack != 0)
        broken.push_back("knitpack failed on a set knitinfo called whole");
    if (repairable && pack != 0 &&
        pack_output.find("does not fit its seal after the repair") == std::string::npos)
        broken.push_back("knitpack did not repair a set knitinfo called repairable");
    if (lost == 0 && (info != KNITINFO_WHOLE || pack != 0))
        broken.push_back("a set that lost no data slice is not whole");
    if (open_descriptors() != descriptors)
        broken.push_back("a descriptor was left open");
    if (!broken.empty()) {
        fprintf(stderr, "\nchoice 0x%02x, %zu bytes in %s\nknitinfo (%d) said:\n%s", choice,
                input.size(), RECOVERY_NAMES[mine], info, info_output.c_str());
        fprintf(stderr, "knitpack (%d) said:\n%s", pack, pack_output.c_str());
        for (const std::string &rule : broken)
            fprintf(stderr, "BROKEN: %s\n", rule.c_str());
        abort();
    }
    return 0;
}
