// progress_program_test.cpp -- the program in a pseudo-terminal, built with a
// clock that steps at every look, so that the line is due at set points of
// the copy without a wait; redirected streams carry none of it.
#include "tests/console/progress_screen.h"

namespace {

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
