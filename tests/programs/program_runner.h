// program_runner.h -- the real program, run as a user runs it, in a
// pseudo-terminal: sets made by our writer, restored and compared.
//
//
// Every scenario runs against each build through a runner: the native
// program, and the 32- and 64-bit KNITPACK.EXE, each under a Wine of its
// bits. Under Wine the program sees host paths as Z:\..., puts '\' between
// folder and name, and finds drive A: made a floppy drive of Wine's own; its
// standard output is read through a pipe, since Wine's console redraws the
// terminal character by character, while the terminal still types its keys
// and shows its bells.
#pragma once

#include <gtest/gtest.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/banner.h"
#include "tests/support/basics.h"
#include "tests/support/process.h"
#include "tests/support/slice_writer.h"
#include "tests/support/usage_text.h"
#include "tests/support/wine.h"

namespace fs = std::filesystem;

const int RUN_TIMEOUT_MS = 30000;
const int PROMPT_TIMEOUT_MS = 10000;

enum runner_kind { NATIVE, WINE32, WINE64, MEMCHECK };

// How one build is started and how it sees the host.
struct program_runner {
    std::vector<std::string> command;  // what comes before the program's arguments
    std::vector<std::string> env;      // added to every run's environment
    char separator = '/';
    bool under_wine = false;
    const wine_setup *wine = nullptr;
    std::string skip_reason;           // why this build cannot run here
};

// valgrind as it is found now: named by KNITPACK_VALGRIND (empty: not to be
// used), else on PATH.
inline std::string find_valgrind(std::string *why_not)
{
    const char *named = getenv("KNITPACK_VALGRIND");
    std::string found = named != nullptr ? named : find_on_path("valgrind");
    if (named != nullptr && found.empty())
        *why_not = "KNITPACK_VALGRIND is set and empty: valgrind is not to be used";
    else if (named != nullptr && !is_program(found))
        *why_not = "KNITPACK_VALGRIND names " + found + ", which is no program";
    else if (found.empty())
        *why_not = "valgrind is not installed (no valgrind on PATH; Debian package valgrind)";
    return found;
}

inline program_runner make_runner(runner_kind kind)
{
    program_runner runner;
    if (kind == NATIVE) {
        runner.command = {KNITPACK_PROGRAM};
        return runner;
    }
    if (kind == MEMCHECK) {
        // Any memory error or any byte not freed makes the exit status 99,
        // and valgrind's report lands in the output the scenario compares.
        std::string valgrind = find_valgrind(&runner.skip_reason);
        if (runner.skip_reason.empty() && access(KNITPACK_PLAIN_PROGRAM, X_OK) != 0)
            runner.skip_reason = std::string("there is no build without sanitizers at ") +
                                 KNITPACK_PLAIN_PROGRAM + " (the test plain_build makes it)";
        runner.command = {valgrind, "--quiet", "--error-exitcode=99", "--leak-check=full",
                          "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
                          KNITPACK_PLAIN_PROGRAM};
        return runner;
    }
    runner.under_wine = true;
    runner.separator = '\\';
    int bits = kind == WINE32 ? 32 : 64;
    runner.skip_reason = why_not_runnable(bits, "KNITPACK.EXE");
    if (!runner.skip_reason.empty())
        return runner;
    runner.wine = &shared_wine_setup(bits);
    runner.command = {runner.wine->loader, windows_exe(bits, "KNITPACK.EXE")};
    runner.env = wine_environment(*runner.wine);
    return runner;
}

// One exchange at a prompt: wait for the text, then type the keys.
struct exchange {
    std::string wait_for;
    std::string keys;
    std::function<void()> before_keys;  // e.g. change the disk in the drive
};

struct program_result {
    int status = -1;
    std::string output;    // the program's text without the banner
    std::string terminal;  // under Wine: its bells, and what the terminal is left showing
};

// The terminal shows each line end as "\r\n"; so does a Windows program's
// text-mode output.
inline std::string terminal_text(const std::string &text)
{
    std::string shown;
    for (char c : text) {
        if (c == '\n')
            shown += '\r';
        shown += c;
    }
    return shown;
}

inline std::string without_bells(const std::string &text)
{
    std::string rest = text;
    rest.erase(std::remove(rest.begin(), rest.end(), '\a'), rest.end());
    return rest;
}

inline std::string bells_of(const std::string &text)
{
    return std::string((size_t)std::count(text.begin(), text.end(), '\a'), '\a');
}

// What Wine's terminal is left showing, after its bells. A slow run (a
// loaded machine, 32-bit Wine) may draw the progress line there and erase
// it; Wine's console draws each character between escapes that hide and
// show the cursor, and a blank as an erase to the line's end and a step
// right, so the text is read through those, and a line drawn and erased
// leaves nothing. Any other escape is kept as it came, to be seen.
inline std::string wine_terminal_remains(const std::string &terminal)
{
    std::vector<std::string> rows(1);
    size_t row = 0, column = 0;
    std::string bells, other_escapes;
    for (size_t i = 0; i < terminal.size(); i++) {
        char c = terminal[i];
        if (c == '\a') {
            bells += c;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            rows.resize(++row + 1);
            column = 0;
        } else if (c == '\x1b' && i + 1 < terminal.size() && terminal[i + 1] == '[') {
            size_t end = i + 2;
            while (end < terminal.size() && !isalpha((unsigned char)terminal[end]))
                end++;
            if (end == terminal.size()) {
                other_escapes += terminal.substr(i);
                break;
            }
            std::string parameters = terminal.substr(i + 2, end - i - 2);
            char final = terminal[end];
            if (final == 'K' && (parameters.empty() || parameters == "0")) {
                if (rows[row].size() > column)
                    rows[row].resize(column);
            } else if (final == 'C' && parameters.find_first_not_of("0123456789") == std::string::npos) {
                column += parameters.empty() ? 1 : (size_t)atoi(parameters.c_str());
            } else if (parameters != "?25" || (final != 'l' && final != 'h')) {
                other_escapes += terminal.substr(i, end + 1 - i);
            }
            i = end;
        } else {
            if (rows[row].size() <= column)
                rows[row].resize(column + 1, ' ');
            rows[row][column++] = c;
        }
    }
    std::string remains = bells + other_escapes;
    for (std::string &line : rows) {
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty())
            remains += line + "\n";
    }
    return remains;
}

inline void replace_all(std::string *text, const std::string &from, const std::string &to)
{
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
        text->replace(at, from.size(), to);
}

inline bool wait_until_raw(process *child)
{
    return process_wait_until_raw(child, PROMPT_TIMEOUT_MS);
}

class Program : public ::testing::TestWithParam<runner_kind> {
protected:
    program_runner runner;
    std::string root;

    void SetUp() override
    {
        runner = make_runner(GetParam());
        if (!runner.skip_reason.empty())
            GTEST_SKIP() << runner.skip_reason;
        root = make_scratch_folder("program");
        ASSERT_FALSE(root.empty());
    }

    void TearDown() override { remove_scratch_folder(root); }

    std::string folder(const std::string &name)
    {
        std::string path = root + "/" + name;
        fs::create_directories(path);
        return path;
    }

    // A host path as the program is given it and names it.
    std::string shown(const std::string &host_path) const
    {
        return runner.under_wine ? windows_path(host_path) : host_path;
    }

    // A name inside a host folder, as the program names it.
    std::string shown_in(const std::string &host_folder, const std::string &name) const
    {
        return shown(host_folder) + runner.separator + name;
    }

    // The host folder that drive A:, a removable drive, shows, made empty:
    // native runs name any folder in the environment, Wine has one of its own.
    std::string removable_drive_a(std::vector<std::string> *env)
    {
        std::string drive = runner.under_wine ? wine_drive_a(*runner.wine) : root + "/floppy";
        std::error_code ignored;
        fs::remove_all(drive, ignored);
        fs::create_directories(drive);
        if (!runner.under_wine) {
            env->push_back("KNITPACK_DRIVE_A=" + drive);
            env->push_back("KNITPACK_DRIVE_A_TYPE=removable");
        }
        return drive;
    }

    // The text a run must show, bells included; under Wine the bells are
    // looked for on the terminal, the rest in the program's output.
    void expect_output(const program_result &result, const std::string &expected) const
    {
        if (!runner.under_wine) {
            // A slow run (a loaded machine, valgrind) may show the progress
            // line, drawn and erased; its own tests check it.
            EXPECT_EQ(without_progress(result.output), expected);
            return;
        }
        EXPECT_EQ(result.output, without_bells(expected));
        EXPECT_EQ(result.terminal, bells_of(expected)) << "the terminal should be left showing nothing, "
                                                          "and have rung only the bells";
    }

    static original_file make_original(const std::string &name, size_t size)
    {
        original_file original;
        original.name = name;
        original.content.resize(size);
        uint32_t state = 2463534242u;
        for (size_t i = 0; i < size; i++) {  // xorshift: no run repeats at a chunk's distance
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            original.content[i] = (char)state;
        }
        original.creation_time = filetime_from_unix(900000000, 0);
        original.last_access_time = filetime_from_unix(1234567890, 987654300);
        original.last_write_time = filetime_from_unix(1111111111, 222222200);
        return original;
    }

    static void write_set(const std::string &where, const std::vector<planned_slice> &slices)
    {
        std::string error;
        ASSERT_TRUE(write_slices(where, slices, &error)) << error;
    }

    std::vector<std::string> command_line(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = runner.command;
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    std::vector<std::string> environment(const std::vector<std::string> &env) const
    {
        std::vector<std::string> all = runner.env;
        all.insert(all.end(), env.begin(), env.end());
        return all;
    }

    program_result run(const std::vector<std::string> &args, const std::string &cwd = "",
                       const std::vector<std::string> &env = {},
                       const std::vector<exchange> &exchanges = {})
    {
        process_options options;
        options.argv = command_line(args);
        options.env = environment(env);
        options.cwd = cwd;
        options.terminal = true;
        options.input = INPUT_TERMINAL;
        options.output = runner.under_wine ? OUTPUT_PIPE : OUTPUT_TERMINAL;
        process child;
        program_result result;
        if (!process_start(&child, options)) {
            ADD_FAILURE() << child.error;
            return result;
        }
        size_t seen = 0;
        for (const exchange &step : exchanges) {
            std::string wanted = runner.under_wine ? without_bells(step.wait_for) : step.wait_for;
            if (!process_wait_for(&child, terminal_text(wanted), PROMPT_TIMEOUT_MS, seen)) {
                ADD_FAILURE() << "never saw: " << step.wait_for << "\noutput:\n"
                              << normalized_text(program_output(child));
                break;
            }
            seen = program_output(child).size();
            // Type only once the wait has begun: a key typed earlier would be
            // echoed by the terminal itself, before the program reads it.
            if (!wait_until_raw(&child))
                ADD_FAILURE() << "the terminal never entered raw mode";
            if (step.before_keys)
                step.before_keys();
            EXPECT_TRUE(process_send(&child, step.keys));
        }
        result.status = process_wait_exit(&child, RUN_TIMEOUT_MS);
        if (result.status == -1)
            ADD_FAILURE() << child.error;
        result.output = normalized_text(program_output(child));
        if (runner.under_wine)
            result.terminal = wine_terminal_remains(child.terminal_output);
        process_finish(&child);
        if (!strip_banner(&result.output))
            ADD_FAILURE() << "no banner in:\n" << result.output;
        return result;
    }

    // The program with no controlling terminal: standard input is a pipe
    // holding `input`, then its end. The banner is checked and taken off
    // unless the run prints none.
    program_result run_without_terminal(const std::vector<std::string> &args,
                                        const std::string &input,
                                        const std::vector<std::string> &env = {},
                                        bool with_banner = true)
    {
        process_options options;
        options.argv = command_line(args);
        options.env = environment(env);
        options.input_bytes = input;
        process_result run = run_process(options, RUN_TIMEOUT_MS);
        if (!run.error.empty())
            ADD_FAILURE() << run.error;
        program_result result;
        result.status = run.status;
        result.output = normalized_text(run.output);
        if (with_banner && !strip_banner(&result.output))
            ADD_FAILURE() << "no banner in:\n" << result.output;
        return result;
    }

    static void expect_times(const std::string &path, const original_file &original)
    {
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(filetime_value(filetime_from_unix(status.st_mtim.tv_sec,
                                                     (uint32_t)status.st_mtim.tv_nsec)),
                  filetime_value(original.last_write_time));
        EXPECT_EQ(filetime_value(filetime_from_unix(status.st_atim.tv_sec,
                                                     (uint32_t)status.st_atim.tv_nsec)),
                  filetime_value(original.last_access_time));
    }
};
