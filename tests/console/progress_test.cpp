// progress_test.cpp -- the progress line: when it shows, what it says, and
// that the console dialogue and standard output stay exactly as they are
// without it.
//
// Three levels: the display alone on the platform double's scripted clock;
// whole restores in-process with standard output and standard error in one
// file, as on a terminal, every platform call failed in turn; and the
// program in a pseudo-terminal, built with a clock that steps at every look,
// so that the line is due at set points of the copy without a wait.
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

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const uint64_t MiB = 1024 * 1024;

// ---------------------------------------------------------------- reading the console

// The rows a terminal shows after `text`: '\r' goes back to the start of
// the row, '\n' down to the next one, every other byte overwrites what is
// under the cursor. Blanks at the end of a row do not show.
std::vector<std::string> screen(const std::string &text)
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

std::string erasure(size_t width)
{
    return "\r" + std::string(width, ' ') + "\r";
}

// ---------------------------------------------------------------- the display alone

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

// ---------------------------------------------------------------- whole restores in-process

uint64_t scripted_now = 0;
const uint64_t CLOCK_STEP_MS = 300;  // each chunk "takes" this long

uint64_t scripted_clock(void)
{
    uint64_t now = scripted_now;
    scripted_now += CLOCK_STEP_MS;
    return now;
}

unsigned scripted_columns_value = 80;

unsigned scripted_columns(void)
{
    return scripted_columns_value;
}

bool is_terminal(void)
{
    return true;
}

bool is_no_terminal(void)
{
    return false;
}

class RestoreWithProgress : public ScratchDrives {
protected:
    original_file original;
    std::vector<planned_slice> slices;

    void SetUp() override
    {
        ScratchDrives::SetUp();
        original.name = "BIG.DAT";
        for (size_t i = 0; i < 400000 + 400000 + 70000; i++)
            original.content.push_back((char)(i * 131 + i / 977));
        // Six passes of the copy loop for each long slice: at one clock
        // step a pass, the line is drawn from the fifth pass on.
        slices = plan_slice_set(original, {400000, 400000, 70000});
    }

    // Puts one slice (or none) on the "disk" in drive A:.
    void insert_slice(int index)
    {
        insert_disk(index < 0 ? "" : sets + "/" + slices[index].name);
    }

    struct run_outcome {
        int status;
        std::string console;  // standard output and standard error, as they came
        fault_record record;
    };

    // One whole run of the program with standard output and standard error
    // both going to one file, in the order they are written.
    run_outcome run_once(std::vector<std::string> args, fault_plan plan, bool terminal)
    {
        empty_out();
        insert_slice(-1);
        std::vector<std::string> words = {"knitpack"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);

        fflush(stdout);
        fflush(stderr);
        FILE *console = tmpfile();
        EXPECT_NE(console, nullptr);
        int saved_out = dup(1);
        int saved_err = dup(2);
        dup2(fileno(console), 1);
        dup2(fileno(console), 2);
        // Standard output to a terminal is written line by line: a message
        // printed before the line's erasure would show before it.
        setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

        install_faulty_platform(plan);
        platform.stderr_is_terminal = terminal ? is_terminal : is_no_terminal;
        platform.GetTickCount64 = scripted_clock;
        platform.stderr_columns = scripted_columns;
        scripted_now = 0;
        int status = run_front_end((int)words.size(), argv.data());
        fault_record record = remove_faulty_platform();

        fflush(stdout);
        fflush(stderr);
        setvbuf(stdout, nullptr, isatty(saved_out) ? _IOLBF : _IOFBF, BUFSIZ);
        dup2(saved_out, 1);
        dup2(saved_err, 2);
        close(saved_out);
        close(saved_err);
        std::string text;
        rewind(console);
        char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, console)) > 0)
            text.append(chunk, got);
        fclose(console);
        return {status, text, record};
    }

    // The same run without and with a terminal: the line is all that
    // differs, and the screen ends up just as it would without it.
    run_outcome compare_runs(const std::vector<std::string> &args, const fault_plan &plan,
                             const std::string &label)
    {
        SCOPED_TRACE(label);
        run_outcome plain = run_once(args, plan, false);
        run_outcome shown = run_once(args, plan, true);
        EXPECT_EQ(plain.console.find('\r'), std::string::npos)
            << "written without a terminal:\n" << plain.console;
        EXPECT_EQ(shown.status, plain.status);
        EXPECT_EQ(without_progress(shown.console), plain.console)
            << "standard output differs, or a line was drawn half";
        EXPECT_EQ(screen(shown.console), screen(plain.console))
            << "the line was left on the screen when other text came:\n" << shown.console;
        return shown;
    }

    std::vector<std::string> fixed_mode() { return {sets, out}; }

    std::vector<std::string> removable_mode()
    {
        map_removable_drive();
        return {"A:", out};
    }

    fault_plan removable_keys()
    {
        fault_plan plan;
        plan.keys = {
            {'1', [this] { insert_slice(0); }},
            {'2', [this] { insert_slice(2); }},  // the wrong disk
            {'2', [this] { insert_slice(1); }},
            {'3', [this] { insert_slice(2); }},
        };
        return plan;
    }

    // In each mode, fails call 1, 2, 3 ... (from it on, when persistent)
    // until a run makes fewer calls than that, with the line on the screen
    // from the fifth chunk on, and compares each run with the same run
    // without a terminal.
    void fail_every_call(const std::vector<std::string> &args,
                         const std::function<fault_plan()> &base_plan)
    {
        write_set(slices);
        run_outcome clean = compare_runs(args, base_plan(), "no fault");
        ASSERT_EQ(clean.status, 0) << clean.console;
        EXPECT_GE(drawings(clean.console), 2) << "the line never showed:\n" << clean.console;
        EXPECT_EQ(read_file(out + "/BIG.DAT"), original.content);
        for (const injection_mode &mode : INJECTION_MODES) {
            int faults_with_line = 0;
            fail_each_call_in_turn(mode, [&](fault_plan plan) {
                plan.keys = base_plan().keys;
                run_outcome run = compare_runs(args, plan,
                                               std::string(mode.name) + ", call " +
                                                   std::to_string(plan.failing_call));
                if (run.record.injected && run.status != 0 && drawings(run.console) > 0)
                    faults_with_line++;
                return run.record;
            });
            if (HasFailure())
                return;
            EXPECT_GT(faults_with_line, 10)
                << mode.name << ": too few failures came while the line was shown";
        }
    }
};

// On a terminal of any width from 20 columns up, the rows left after a
// whole restore, and after one that fails mid-copy, are the rows a run
// without the line leaves: nothing of the line wraps onto a row of its own.
TEST_F(RestoreWithProgress, AtEveryWidthTheScreenEndsAsWithoutTheLine)
{
    write_set(slices);
    std::vector<planned_slice> cut = slices;
    cut[1].truncate_to = 300000;
    for (size_t width : {20, 21, 34, 35, 47, 48, 60, 80, 132}) {
        SCOPED_TRACE("width " + std::to_string(width));
        scripted_columns_value = (unsigned)width;
        for (bool whole : {true, false}) {
            write_set(whole ? slices : cut);
            run_outcome plain = run_once(fixed_mode(), fault_plan(), false);
            run_outcome shown = run_once(fixed_mode(), fault_plan(), true);
            EXPECT_EQ(shown.status, plain.status);
            EXPECT_EQ(plain.status != 0, !whole) << plain.console;
            EXPECT_NE(shown.console.find("\rSlice 0"), std::string::npos) << "never drawn";
            EXPECT_EQ(terminal_screen(shown.console, width), terminal_screen(plain.console, width))
                << shown.console;
        }
    }
    scripted_columns_value = 80;
}

TEST_F(RestoreWithProgress, FixedModeEveryFailedCallLeavesTheScreenAsWithoutTheLine)
{
    fail_every_call(fixed_mode(), [] { return fault_plan(); });
}

TEST_F(RestoreWithProgress, RemovableModeEveryFailedCallLeavesTheScreenAsWithoutTheLine)
{
    fail_every_call(removable_mode(), [this] { return removable_keys(); });
}

TEST_F(RestoreWithProgress, TheLineIsErasedBeforeEachDiskPromptAndTimedAnewAfterIt)
{
    std::vector<std::string> args = removable_mode();
    write_set(slices);
    run_outcome run = compare_runs(args, removable_keys(), "removable");
    ASSERT_EQ(run.status, 0) << run.console;
    // Each of the two long slices is drawn from its own fifth pass on
    // (twice), and erased before the prompt that follows it.
    EXPECT_EQ(drawings(run.console), 4) << run.console;
    for (const char *next : {"Please insert disk #2", "Please insert disk #3"}) {
        EXPECT_TRUE(std::regex_search(run.console,
                                      std::regex(std::string("/s *\r +\r") + next)))
            << next << " does not follow the line's erasure:\n" << run.console;
    }
}

// The join's own messages, each coming while the line is shown.
TEST_F(RestoreWithProgress, EachMessageOfTheJoinComesOnABlankLine)
{
    struct broken_set {
        std::string name;
        std::function<void(std::vector<planned_slice> &)> breakage;
        std::string message;
    };
    const broken_set cases[] = {
        {"slice 1 of another set", [](std::vector<planned_slice> &s) { s[1].file_name = "OTHER.DAT"; },
         "BIG.D01 is from another set: its file name differs from the first slice's."},
        {"slice 1 marked last too soon", [](std::vector<planned_slice> &s) { s[1].last_slice = 1; },
         "BIG.D01 is marked as the last slice, but the set holds only 800000 of 870000 bytes."},
        {"slice 2 with more data than the set lacks",
         [](std::vector<planned_slice> &s) { s[2].data += "more"; },
         "BIG.D02 holds 70004 data bytes, but the set lacks only 70000 of its 870000 bytes."},
        {"slice 2 missing", [](std::vector<planned_slice> &s) { s.pop_back(); },
         "BIG.D02, could not be opened."},
        {"a set of 101 slices",
         [this](std::vector<planned_slice> &s) {
             original_file many = original;
             many.content.assign(101 * 1000, 'x');
             s = plan_slice_set(many, std::vector<size_t>(101, 1000));
             s.pop_back();  // the slice marked last would be slice 100
         },
         "The set needs more than 100 slices; slice names end at 99."},
    };
    for (const broken_set &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<planned_slice> set = slices;
        c.breakage(set);
        write_set(set);
        run_outcome run = compare_runs(fixed_mode(), fault_plan(), c.name);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.console.find(c.message), std::string::npos) << run.console;
        EXPECT_GE(drawings(run.console), 1) << "no line was shown before the message";
    }
}

// ---------------------------------------------------------------- the real program in a pty

const int RUN_TIMEOUT_MS = 60000;

off_t file_size(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

class ProgramProgress : public ::testing::Test {
protected:
    // A look at the clock for each chunk, each look 300 ms on: from the
    // fifth chunk on, every chunk draws the line.
    static const uint32_t SLICES = 3;
    static const uint64_t SLICE_DATA = 4 * CHUNK_SIZE;
    std::string root, sets, out;
    uint64_t total = 0;

    void SetUp() override
    {
        root = make_scratch_folder("progress", true);
        ASSERT_FALSE(root.empty());
        sets = root + "/sets";
        out = root + "/out";
        fs::create_directories(sets);
        fs::create_directories(out);
        // Holes, with a mark at the start of each slice's data, so the set
        // costs neither disk nor time to make.
        original_file original;
        original.name = "BIG.DAT";
        total = SLICES * SLICE_DATA;
        for (uint32_t i = 0; i < SLICES; i++) {
            planned_slice slice = plan_slice_header(original, i, SLICES, (uint32_t)total);
            unsigned char header[SLICE_HEADER_SIZE];
            encode_slice_header(slice, header);
            std::string path = sets + "/" + slice.name;
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0) << path;
            std::string mark = "slice " + std::to_string(i);
            ASSERT_EQ(write(fd, header, sizeof header), (ssize_t)sizeof header);
            ASSERT_EQ(write(fd, mark.data(), mark.size()), (ssize_t)mark.size());
            ASSERT_EQ(ftruncate(fd, (off_t)(SLICE_HEADER_SIZE + SLICE_DATA)), 0);
            close(fd);
        }
    }

    void TearDown() override { remove_scratch_folder(root); }

    struct program_run {
        int status = -1;
        std::string terminal;  // what reached the terminal
        std::string piped;     // standard output, when it is a pipe
    };

    program_run run_program(bool stdout_to_pipe, const std::string &stderr_file)
    {
        process_options options;
        if (stderr_file.empty()) {
            options.argv = {KNITPACK_STEPPED_CLOCK_PROGRAM, sets, out};
        } else {
            options.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$STDERR_FILE\"",
                            KNITPACK_STEPPED_CLOCK_PROGRAM, sets, out};
            options.env = {"STDERR_FILE=" + stderr_file};
        }
        options.terminal = true;
        options.input = INPUT_TERMINAL;
        options.output = stdout_to_pipe ? OUTPUT_PIPE : OUTPUT_TERMINAL;
        program_run result;
        process child;
        if (!process_start(&child, options)) {
            ADD_FAILURE() << "the program did not start: " << child.error;
            return result;
        }
        result.status = process_wait_exit(&child, RUN_TIMEOUT_MS);
        result.terminal = child.terminal_output;
        result.piped = child.pipe_output;
        process_finish(&child);
        EXPECT_EQ(file_size(out + "/BIG.DAT"), (off_t)total);
        fs::remove(out + "/BIG.DAT");
        return result;
    }
};

TEST_F(ProgramProgress, TheLineIsDrawnInPlaceOnTheTerminalAndNothingOfItStays)
{
    program_run quiet = run_program(false, root + "/stderr.txt");
    program_run shown = run_program(false, "");
    ASSERT_EQ(quiet.status, 0) << quiet.terminal;
    ASSERT_EQ(shown.status, 0) << shown.terminal;
    EXPECT_GE(drawings(shown.terminal), 3) << shown.terminal;
    EXPECT_EQ(screen(shown.terminal), screen(quiet.terminal))
        << "the screen differs from a run whose standard error is a file:\n" << shown.terminal;
    EXPECT_NE(quiet.terminal.find("BIG.DAT Successfully restored to " + out),
              std::string::npos) << quiet.terminal;
}

TEST_F(ProgramProgress, RedirectedStandardOutputCarriesNoneOfIt)
{
    program_run quiet = run_program(false, root + "/stderr.txt");
    program_run piped = run_program(true, "");
    ASSERT_EQ(piped.status, 0) << piped.terminal;
    EXPECT_EQ(piped.piped, normalized_text(quiet.terminal));
    EXPECT_EQ(piped.piped.find('\r'), std::string::npos);
    // The terminal had the line alone, and is blank again.
    EXPECT_GE(drawings(piped.terminal), 3) << piped.terminal;
    EXPECT_EQ(screen(piped.terminal), std::vector<std::string>{""}) << piped.terminal;
}

TEST_F(ProgramProgress, RedirectedStandardErrorGetsNothing)
{
    std::string stderr_file = root + "/stderr.txt";
    program_run quiet = run_program(false, stderr_file);
    ASSERT_EQ(quiet.status, 0) << quiet.terminal;
    EXPECT_EQ(read_file(stderr_file), "");
    EXPECT_EQ(drawings(quiet.terminal), 0);
    EXPECT_EQ(normalized_text(quiet.terminal).find('\r'), std::string::npos) << quiet.terminal;
}

}  // namespace
