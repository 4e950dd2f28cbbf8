// restore_fuzzer.cpp -- a whole restore of a fuzzed set of one to three
// slices, written to a private folder and restored into another.
//
// Input: one control byte (bits 0-1: slice count - 1; bit 2: a file already
// at the destination; bits 3-7: the key that answers the question), then per
// slice a 16-bit little-endian length and that many bytes of slice file
// (header and data, both fuzzed).
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <set>
#include <string>

#include "cli/front_end.h"
#include "restore/restore.h"
#include "tests/support/basics.h"
#include "tests/support/faulty_platform.h"

static std::string work;

static void empty_folder(const std::string &folder)
{
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = folder + "/" + name;
        chmod(path.c_str(), 0600);
        unlink(path.c_str());
    }
    closedir(dir);
}

static void remove_work(void)
{
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char pattern[] = "/tmp/knitpack-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        abort();
    work = pattern;
    atexit(remove_work);
    mkdir((work + "/sets").c_str(), 0700);
    mkdir((work + "/out").c_str(), 0700);
    // The restore's messages would drown the fuzzer's own.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::string sets = work + "/sets", out = work + "/out";
    empty_folder(sets);
    empty_folder(out);

    int slices = (data[0] & 3) + 1;
    bool existing = (data[0] & 4) != 0;
    int key = "yYnNx\r \x1b"[(data[0] >> 3) & 7];
    size_t at = 1;
    for (int i = 0; i < slices && at + 2 <= size; i++) {
        size_t length = data[at] | (size_t)data[at + 1] << 8;
        at += 2;
        if (length > size - at)
            length = size - at;
        char name[] = "/BIG.D00";
        name[7] = (char)('0' + i);
        FILE *slice = fopen((sets + name).c_str(), "wb");
        if (slice == nullptr)
            abort();
        fwrite(data + at, 1, length, slice);
        fclose(slice);
        at += length;
    }
    if (existing) {
        // Whatever name the first header gives, a file of it may be there.
        if (size > 1 + 2 + 37) {
            char taken[273] = {0};
            memcpy(taken, data + 3 + 37, size - 40 < 272 ? size - 40 : 272);
            if (taken[0] != '\0' && strchr(taken, '/') == nullptr && strcmp(taken, ".") != 0 &&
                strcmp(taken, "..") != 0) {
                FILE *file = fopen((out + "/" + taken).c_str(), "wb");
                if (file != nullptr) {
                    fputs("older", file);
                    fclose(file);
                }
            }
        }
    }

    std::set<int> descriptors = open_descriptors();
    fault_plan plan;
    plan.keys.push_back({key, nullptr});
    install_faulty_platform(plan);
    std::string program = "knitpack";
    char *argv[] = {&program[0], &sets[0], &out[0], nullptr};
    int status = run_front_end(3, argv);
    remove_faulty_platform();
    fflush(stdout);

    if (status != 0 && (status < 243 || status > 254))
        abort();
    if (open_descriptors() != descriptors)
        abort();
    return 0;
}
