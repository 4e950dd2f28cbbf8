// progress_screen.h -- what the progress suites share: the rows a terminal
// shows after some output, and the blanks that erase a line.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "knitpack/front_end.h"
#include "console/progress.h"
#include "restore/context.h"
#include "tests/support/basics.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fault_modes.h"
#include "tests/support/process.h"
#include "tests/support/slice_writer.h"

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const uint64_t MiB = 1024 * 1024;

// ---------------------------------------------------------------- reading the console

// The rows a terminal shows after `text`: '\r' goes back to the start of
// the row, '\n' down to the next one, every other byte overwrites what is
// under the cursor. Blanks at the end of a row do not show.
inline std::vector<std::string> screen(const std::string &text)
{
    std::vector<std::string> rows(1);
    size_t column = 0;
    for (char c : text) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            rows.emplace_back();
            column = 0;
        } else {
            std::string &row = rows.back();
            if (column >= row.size())
                row.resize(column + 1, ' ');
            row[column++] = c;
        }
    }
    for (std::string &row : rows)
        row.erase(row.find_last_not_of(' ') + 1);
    return rows;
}

inline std::string erasure(size_t width)
{
    return "\r" + std::string(width, ' ') + "\r";
}

