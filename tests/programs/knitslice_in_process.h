// knitslice_in_process.h -- knitslice run in-process for the suites that cut
// sets with it: a run and its output, a set joined back.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "knitslice/knitslice.h"
#include "format/slice_format.h"
#include "tests/support/basics.h"
#include "tests/support/fault_modes.h"
#include "tests/support/usage_text.h"

namespace fs = std::filesystem;

const std::string USAGE_LINES =
    "Usage: knitslice [-s SIZE] [-r COUNT] [-f] FILE [DESTINATION]\nknitslice --help tells more.\n";

struct run_result {
    int status;
    std::string output;
};

inline run_result knitslice(std::vector<std::string> args)
{
    std::vector<char *> argv;
    std::string program = "knitslice";
    argv.push_back(&program[0]);
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    int status = run_knitslice((int)args.size() + 1, argv.data());
    return {status, ::testing::internal::GetCapturedStdout()};
}

// The data of a set in a folder joined in index order, checking each header
// on the way; empty with a failure when the set is not well formed.
inline std::string join_set(const std::string &folder, const std::string &name, size_t *count)
{
    std::string joined;
    *count = 0;
    for (uint32_t index = 0; index < 100; index++) {
        std::string slice_name = name;
        next_slice_name(&slice_name[0], index);
        std::string bytes = read_file(folder + "/" + slice_name);
        if (bytes.size() < SLICE_HEADER_SIZE) {
            ADD_FAILURE() << slice_name << " is missing or short";
            return "";
        }
        slice_header header = decode_slice_header((const unsigned char *)bytes.data());
        EXPECT_STREQ(header.file_name, name.c_str());
        joined += bytes.substr(SLICE_HEADER_SIZE);
        (*count)++;
        EXPECT_EQ(header.total_size >= joined.size(), true);
        if (header.last_slice == 1) {
            EXPECT_EQ(joined.size(), header.total_size);
            return joined;
        }
    }
    ADD_FAILURE() << "no slice marked last";
    return "";
}

// Scratch folders: the file to cut goes in `root`, the set into `out`.
class Knitslice : public ScratchDrives {
};
