// knitslice_progress_test.cpp -- knitslice's progress line on a terminal leaves
// the screen as a run without one.
#include "tests/programs/knitslice_in_process.h"

namespace {

uint64_t slow_clock_ms = 0;

// Each look at the clock finds 300 ms gone: four chunks of a slice take
// less than the second after which the line shows, five take more.
uint64_t slow_clock() { return slow_clock_ms += 300; }
bool a_terminal() { return true; }

unsigned terminal_columns = 80;
unsigned scripted_columns() { return terminal_columns; }

// At 80 columns and at 20, where the line's full form would wrap.
TEST_F(Knitslice, ProgressOnATerminalLeavesTheScreenAsWithoutIt)
{
    // 4 MiB in slices of 1 MiB data: four chunks of the file each.
    write_file(root + "/BIG.DAT", pattern_bytes(4u << 20));
    std::string size = std::to_string((1u << 20) + 309);
    run_result plain = knitslice({"-s", size, root + "/BIG.DAT", out});
    ASSERT_EQ(plain.status, 0) << plain.output;

    for (unsigned width : {80u, 20u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        fs::remove_all(out);
        fs::create_directories(out);
        // Standard output and standard error into one file, as on a terminal.
        fflush(stdout);
        fflush(stderr);
        FILE *console = tmpfile();
        ASSERT_NE(console, nullptr);
        int saved_out = dup(1), saved_err = dup(2);
        dup2(fileno(console), 1);
        dup2(fileno(console), 2);
        setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        platform_table saved = platform;
        platform.stderr_is_terminal = a_terminal;
        platform.GetTickCount64 = slow_clock;
        terminal_columns = width;
        platform.stderr_columns = scripted_columns;
        std::vector<std::string> argv_text = {"knitslice", "-s", size, root + "/BIG.DAT", out};
        std::vector<char *> argv;
        for (std::string &word : argv_text)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        int status = run_knitslice((int)argv_text.size(), argv.data());
        platform = saved;
        fflush(stdout);
        fflush(stderr);
        setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        dup2(saved_out, 1);
        dup2(saved_err, 2);
        close(saved_out);
        close(saved_err);
        std::string text;
        rewind(console);
        for (int c; (c = fgetc(console)) != EOF;)
            text += (char)c;
        fclose(console);

        EXPECT_EQ(status, 0);
        // The line was drawn, and for more than the first slice: the line of
        // text after each slice keeps the copy's timing.
        EXPECT_NE(text.find("\rSlice 01: "), std::string::npos) << text;
        EXPECT_NE(text.find("\rSlice 03: "), std::string::npos) << text;
        // What stays on the screen is exactly what a run without a terminal prints.
        EXPECT_EQ(terminal_screen(text, width), terminal_screen(plain.output, width)) << text;
    }
}

}  // namespace
