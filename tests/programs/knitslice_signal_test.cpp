// knitslice_signal_test.cpp -- the real knitslice ended by a signal in the
// middle of a forced cut over an old set: the folder is left exactly as it
// was. The program is held still in a write of its own to standard output,
// a pipe too small for its lines, so the signal comes mid-cut every time.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/basics.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

const int RUN_TIMEOUT_MS = 30000;
const int PIPE_BYTES = 4096;

// True once the program waits in a write to its standard output.
bool blocked_in_output(pid_t pid, int timeout_ms)
{
    std::string wanted = std::to_string(SYS_write) + " 0x1 ";
    for (long long end = now_ms() + timeout_ms; now_ms() < end;) {
        std::string state = read_file("/proc/" + std::to_string(pid) + "/syscall");
        if (state.rfind(wanted, 0) == 0)
            return true;
        usleep(2000);
    }
    return false;
}

std::string pattern(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
        bytes[i] = (char)(i * seed + i / 251);
    return bytes;
}

class KnitsliceSignals : public ::testing::Test {
protected:
    std::string root, out;

    void SetUp() override
    {
        if (read_file("/proc/self/syscall").empty())
            GTEST_SKIP() << "no /proc/PID/syscall here to see the program wait in its write";
        root = make_scratch_folder("knitslice-signals", true);
        ASSERT_FALSE(root.empty());
        // A long folder name makes each slice's line long, so the pipe
        // fills many slices before the last.
        out = root + "/" + std::string(150, 'd');
        fs::create_directories(out);
    }

    void TearDown() override
    {
        if (!root.empty())
            remove_scratch_folder(root);
    }
};

// SIGINT, SIGTERM, SIGHUP, and SIGPIPE from a reader that went away: each
// ends the program by that signal, with the old set whole and no
// temporary file.
TEST_F(KnitsliceSignals, ASignalMidCutLeavesTheFolderAsItWas)
{
    // 60 slices of 100 data bytes: lines of about 190 bytes fill 4096 long before the end.
    write_file(root + "/SIG.BIG", pattern(6000, 7));
    process_options make;
    make.argv = {KNITSLICE_PROGRAM, "-s", "409", root + "/SIG.BIG", out};
    process_result made = run_process(make, RUN_TIMEOUT_MS);
    ASSERT_EQ(made.status, 0) << made.output;
    write_file(out + "/UNRELATED", "left alone");
    std::map<std::string, std::string> before = folder_contents(out);
    ASSERT_EQ(before.size(), 61u);
    write_file(root + "/SIG.BIG", pattern(6000, 13));

    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal_number));
        process_options options;
        options.argv = {KNITSLICE_PROGRAM, "-f", "-s", "409", root + "/SIG.BIG", out};
        options.input = INPUT_NULL;
        options.output_pipe_size = PIPE_BYTES;
        process child;
        ASSERT_TRUE(process_start(&child, options)) << child.error;
        bool held = blocked_in_output(child.pid, RUN_TIMEOUT_MS);
        EXPECT_TRUE(held) << "never waited on its output";
        if (signal_number == SIGPIPE) {
            close(child.output_pipe);
            child.output_pipe = -1;
        } else {
            kill(child.pid, signal_number);
        }
        int status = process_wait_exit(&child, RUN_TIMEOUT_MS);
        std::string output = child.pipe_output;
        process_finish(&child);
        EXPECT_EQ(status, 128 + signal_number) << output;
        if (signal_number != SIGPIPE && held) {
            EXPECT_NE(output.find("/SIG.B00  100 data bytes\n"), std::string::npos) << output;
        }
        std::map<std::string, std::string> after = folder_contents(out);
        EXPECT_EQ(after.size(), before.size());
        for (const auto &entry : after) {
            auto old = before.find(entry.first);
            if (old == before.end())
                ADD_FAILURE() << entry.first << " was left behind";
            else
                EXPECT_TRUE(entry.second == old->second) << entry.first << " changed";
        }
    }
}

}  // namespace
