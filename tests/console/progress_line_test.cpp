// progress_line_test.cpp -- the progress line alone on the platform double's
// scripted clock: when it shows, what it says, how it fits the terminal.
#include "tests/console/progress_screen.h"

namespace {

class ProgressLine : public FakePlatformTest {
protected:
    void SetUp() override
    {
        FakePlatformTest::SetUp();
        fake_state().stderr_terminal = true;
        CaptureStderr();
    }

    void TearDown() override
    {
        progress_finish();
        if (!taken)
            GetCapturedStderr();
        FakePlatformTest::TearDown();
    }

    // What the display wrote to standard error; once per test.
    std::string written()
    {
        taken = true;
        return GetCapturedStderr();
    }

    void at(uint64_t ms, uint64_t done, uint32_t slice = 0)
    {
        fake_state().clock_ms = ms;
        progress_update(done, slice);
    }

    bool taken = false;
};

TEST_F(ProgressLine, NothingIsWrittenAndNoClockReadWhenStandardErrorIsNoTerminalOrTheSetEmpty)
{
    struct row {
        bool terminal;
        uint64_t total;
    };
    for (const row &r : {row{false, 10 * MiB}, row{true, 0}}) {
        fake_state().stderr_terminal = r.terminal;
        progress_start(r.total);
        at(0, 0);
        at(5000, 1 * MiB);
        at(10000, 2 * MiB);
        progress_erase();
        at(20000, 3 * MiB);
        progress_finish();
    }
    EXPECT_EQ(written(), "");
    EXPECT_EQ(call_count("GetTickCount64"), 0) << "the copy loop pays for a clock it does not use";
}

TEST_F(ProgressLine, ShowsAfterASecondOfCopyingThenAtMostEveryQuarterSecond)
{
    progress_start(10 * MiB);
    at(5000, 1 * MiB);  // the copy's first chunk: the time counts from here
    at(5999, 2 * MiB);
    at(6000, 3 * MiB);
    at(6100, 3 * MiB + 512 * 1024);
    at(6249, 4 * MiB);
    at(6250, 4823450, 1);  // 4.6 MiB
    at(6400, 5 * MiB, 1);
    progress_finish();

    const std::string first = "Slice 00: 3.0 MiB of 10.0 MiB (30%), 2.0 MiB/s";
    const std::string second = "Slice 01: 4.6 MiB of 10.0 MiB (46%), 2.8 MiB/s";
    EXPECT_EQ(written(), "\r" + first + "\r" + second + erasure(second.size()));
}

TEST_F(ProgressLine, AnErasedLineComesBackOnlyAfterAnotherSecondWithItsRateCountedAnew)
{
    progress_start(100 * MiB);
    at(0, 0);
    at(1000, 1 * MiB);
    progress_erase();
    progress_erase();  // nothing on the screen: nothing to write
    // A minute at a prompt, then the copy goes on.
    at(61000, 1 * MiB);
    at(61500, 2 * MiB);
    at(62000, 5 * MiB, 1);
    progress_finish();

    const std::string before = "Slice 00: 1.0 MiB of 100.0 MiB (1%), 1.0 MiB/s";
    const std::string after = "Slice 01: 5.0 MiB of 100.0 MiB (5%), 4.0 MiB/s";
    EXPECT_EQ(written(), "\r" + before + erasure(before.size()) + "\r" + after +
                             erasure(after.size()));
}

TEST_F(ProgressLine, AShorterLineIsPaddedOverTheLongerOneBeforeIt)
{
    progress_start(100 * MiB);
    at(0, 0);
    at(1000, 10 * MiB);
    at(4000, 36 * MiB);
    progress_finish();

    const std::string longer = "Slice 00: 10.0 MiB of 100.0 MiB (10%), 10.0 MiB/s";
    const std::string shorter = "Slice 00: 36.0 MiB of 100.0 MiB (36%), 9.0 MiB/s";
    EXPECT_EQ(written(), "\r" + longer + "\r" + shorter + " " + erasure(shorter.size()));
}

// The width is asked at each drawing and erasure: the line takes at most
// one column less, in the longest form that fits, and an erasure blanks no
// more than fits either.
TEST_F(ProgressLine, EachDrawingFitsTheTerminalAsItIsThen)
{
    struct row {
        unsigned columns;
        std::string line;
    } rows[] = {
        {0, "Slice 00: 3.0 MiB of 10.0 MiB (30%), 2.0 MiB/s"},  // unknown: 80
        {80, "Slice 00: 3.0 MiB of 10.0 MiB (30%), 2.0 MiB/s"},
        {47, "Slice 00: 3.0 MiB of 10.0 MiB (30%), 2.0 MiB/s"},
        {46, "Slice 00: 3.0 MiB (30%), 2.0 MiB/s"},
        {35, "Slice 00: 3.0 MiB (30%), 2.0 MiB/s"},
        {34, "Slice 00: 30%"},
        {20, "Slice 00: 30%"},
        {14, "Slice 00: 30%"},
        {13, "Slice 00: 30"},
        {2, "S"},
    };
    std::string expected;
    for (const row &r : rows) {
        fake_state().stderr_columns = r.columns;
        progress_start(10 * MiB);
        at(5000, 1 * MiB);
        at(6000, 3 * MiB);
        progress_finish();
        expected += "\r" + r.line + erasure(r.line.size());
    }
    // One column: no room at all, so nothing is drawn.
    fake_state().stderr_columns = 1;
    progress_start(10 * MiB);
    at(5000, 1 * MiB);
    at(6000, 3 * MiB);
    progress_finish();
    // Narrowed after the drawing: the erasure stays within the new width,
    // and so do the blanks over the longer line.
    fake_state().stderr_columns = 80;
    progress_start(10 * MiB);
    at(5000, 1 * MiB);
    at(6000, 3 * MiB);
    fake_state().stderr_columns = 25;
    at(6250, 3 * MiB);
    fake_state().stderr_columns = 10;
    progress_finish();
    const std::string wide = "Slice 00: 3.0 MiB of 10.0 MiB (30%), 2.0 MiB/s";
    expected += "\r" + wide + "\rSlice 00: 30%" + std::string(11, ' ') + erasure(9);
    EXPECT_EQ(written(), expected);
}

TEST_F(ProgressLine, AFinishedLineStaysAwayUntilTheNextStart)
{
    progress_start(10 * MiB);
    at(0, 0);
    at(2000, 2 * MiB);
    progress_finish();
    at(3000, 3 * MiB);
    at(9000, 9 * MiB);
    progress_erase();
    progress_start(20 * MiB);
    at(10000, 0);
    at(10999, 1 * MiB);
    at(11000, 2 * MiB);
    progress_finish();

    const std::string first = "Slice 00: 2.0 MiB of 10.0 MiB (20%), 1.0 MiB/s";
    const std::string again = "Slice 00: 2.0 MiB of 20.0 MiB (10%), 2.0 MiB/s";
    EXPECT_EQ(written(),
              "\r" + first + erasure(first.size()) + "\r" + again + erasure(again.size()));
}

TEST(FormatProgressLine, SizesInTheLargestUnitReachedCutToTenthsPercentCut)
{
    struct row {
        uint64_t done, total;
        uint32_t slice;
        uint64_t rate;
        std::string expected;
    };
    const row rows[] = {
        {0, 1, 0, 0, "Slice 00: 0 B of 1 B (0%), 0 B/s"},
        {1023, 1024, 7, 1023, "Slice 07: 1023 B of 1.0 KiB (99%), 1023 B/s"},
        // 1 MiB less one byte is not yet 1024.0 KiB.
        {MiB - 1, MiB, 12, 1536, "Slice 12: 1023.9 KiB of 1.0 MiB (99%), 1.5 KiB/s"},
        {40 * MiB, 40 * MiB, 99, 8 * MiB + 220 * 1024,
         "Slice 99: 40.0 MiB of 40.0 MiB (100%), 8.2 MiB/s"},
        // The largest set: never shown as more than it is.
        {4294967295u - 1, 4294967295u, 42, 1024 * MiB,
         "Slice 42: 3.9 GiB of 3.9 GiB (99%), 1.0 GiB/s"},
    };
    for (const row &r : rows) {
        char text[160];
        size_t length = format_progress_line(text, sizeof text, r.done, r.total, r.slice, r.rate);
        EXPECT_EQ(std::string(text), r.expected);
        EXPECT_EQ(length, r.expected.size());
    }
}

}  // namespace
