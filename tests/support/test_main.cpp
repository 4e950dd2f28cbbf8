// test_main.cpp -- main for every test program. Runs a child body when
// started as one; otherwise runs the tests, and writes each test that was
// skipped, with its reason, to the skip log (KNITPACK_SKIP_LOG, or the
// build's own), from which the test command's summary names them.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_body.h"

namespace {

class skip_recorder : public ::testing::EmptyTestEventListener {
public:
    explicit skip_recorder(std::string path) : path_(std::move(path)) {}

    void OnTestEnd(const ::testing::TestInfo &info) override
    {
        const ::testing::TestResult *result = info.result();
        if (!result->Skipped())
            return;
        std::string reason;
        for (int i = 0; i < result->total_part_count(); ++i) {
            const ::testing::TestPartResult &part = result->GetTestPartResult(i);
            if (part.skipped())
                reason = part.message();
        }
        for (char &c : reason) {
            if (c == '\n' || c == '\r' || c == '\t')
                c = ' ';
        }
        if (reason.empty())
            reason = "no reason given";
        std::string line = std::string(info.test_suite_name()) + "." + info.name() + "\t" +
                           reason + "\n";
        // One write per line, appended: test programs run side by side.
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        ssize_t written = write(fd, line.data(), line.size());
        (void)written;
        close(fd);
    }

private:
    std::string path_;
};

}  // namespace

int main(int argc, char **argv)
{
    int status = 0;
    if (run_requested_child_body(argc, argv, &status))
        return status;
    // A program that ends before reading its input must fail a test with
    // EPIPE, not end the test program; the runner gives every program it
    // starts the default again.
    signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    const char *named = getenv("KNITPACK_SKIP_LOG");
    std::string log = named != nullptr ? named : KNITPACK_SKIP_LOG;
    if (!log.empty())
        ::testing::UnitTest::GetInstance()->listeners().Append(new skip_recorder(log));
    return RUN_ALL_TESTS();
}
