// progress_restore_test.cpp -- whole restores in-process with standard output
// and standard error in one file, as on a terminal, every platform call failed
// in turn: the screen ends as without the progress line.
#include "tests/console/progress_screen.h"

namespace {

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

}  // namespace
