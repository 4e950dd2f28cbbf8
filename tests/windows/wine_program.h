// wine_program.h -- what the Wine suites share: the programs of one Windows
// build under Wine in a scratch folder, and the builds' names for the tests.
#pragma once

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

const int TIMEOUT_MS = 20000;

inline std::string bits_name(const ::testing::TestParamInfo<int> &info)
{
    return info.param == 32 ? "Win32" : "Win64";
}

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
