// console_probe_windows_main.cpp -- drives the Windows backend's keys, TEMP
// lookup, drive types and start-up and reports what they give, for the
// tests run under Wine.
//
//   console_probe_win64.exe COUNT
//     "READY M<mode> ", then "K<code> " per key read, until COUNT keys or the
//     end of input (K-1), then "M<mode> DONE ". <mode> is the console's
//     input mode in hex, or "-" when there is no console.
//   console_probe_win64.exe COUNT vt [watch]
//     The same, with the console's virtual-terminal input turned on first,
//     as a shell may leave it; with watch, also "W<mode> " once in each
//     wait for a key that has not come at once: the mode while it is awaited.
//   console_probe_win64.exe temp [NAME=VALUE | -NAME]...
//     Sets or removes each variable, then says "T<temp_folder()> ".
//   console_probe_win64.exe drivetype PATH...
//     Says "D<GetDriveTypeA(PATH)> " for each path.
//   console_probe_win64.exe errormode
//     Sets the error mode a parent might have left (SEM_NOGPFAULTERRORBOX),
//     runs the platform's start-up, then says "E<error mode in hex> ".
//   console_probe_win64.exe move FROM TO FLAGS [held]
//     Says "V<MoveFileExA(FROM, TO, FLAGS)> E<last error> ", with FROM
//     held open without sharing meanwhile when "held" is given.
//   console_probe_win64.exe ticks TICK...
//     Gives each 32-bit tick count in turn to one tick widener and says
//     "W<widened> " for each.
//   console_probe_win64.exe closes FILE
//     Writes "C<1 or 0> " into FILE: whether the console closes with the
//     program (platform_console_closes_at_exit), so a program would wait.
//   console_probe_win64.exe standard FILE
//     Runs the platform's start-up, then writes into FILE for standard
//     input, output and error in turn "S<file type of its handle>
//     F<its C runtime descriptor> ", then "W<1 when a write to stdout and
//     one to stderr through the C runtime succeeded> R<fgetc(stdin)> "
//     ("R- " when standard input is a console, which would wait for a key).
//   The last two write into a file: their standard output may be a console
//   the test cannot see, or nothing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows/internal.h"

static void say_mode_bits(void)
{
    HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    DWORD mode = 0;
    if (input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode))
        printf("%lx ", (unsigned long)mode);
    else
        printf("- ");
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
}

static void say_mode(void)
{
    printf("M");
    say_mode_bits();
}

static int report_temp_folder(int argc, char **argv)
{
    for (int i = 2; i < argc; i++) {
        std::string setting = argv[i];
        if (setting[0] == '-') {
            SetEnvironmentVariableA(setting.c_str() + 1, NULL);
            continue;
        }
        size_t equals = setting.find('=');
        SetEnvironmentVariableA(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1);
    }
    const char *folder = platform.temp_folder();
    printf("T%s ", folder == NULL ? "(none)" : folder);
    fflush(stdout);
    return 0;
}

static int report_drive_types(int argc, char **argv)
{
    for (int i = 2; i < argc; i++)
        printf("D%u ", platform.GetDriveTypeA(argv[i]));
    fflush(stdout);
    return 0;
}

static int report_error_mode(void)
{
    SetErrorMode(SEM_NOGPFAULTERRORBOX);
    platform_start_up();
    UINT mode = SetErrorMode(0);
    SetErrorMode(mode);
    printf("E%x ", mode);
    fflush(stdout);
    return 0;
}

static int report_widened_ticks(int argc, char **argv)
{
    backend::tick_widener clock = {};
    for (int i = 2; i < argc; i++) {
        uint64_t widened = backend::widen_tick_count(&clock, (DWORD)strtoul(argv[i], NULL, 10));
        printf("W%llu ", (unsigned long long)widened);
    }
    fflush(stdout);
    return 0;
}

// Into a file named by the test, as FILE_SHARE_READ keeps it readable.
static int report_into(const char *path, const std::string &report)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    BOOL wrote = WriteFile(file, report.data(), (DWORD)report.size(), &written, NULL);
    CloseHandle(file);
    return wrote && written == report.size() ? 0 : 2;
}

static int report_console_closing(const char *path)
{
    return report_into(path, platform_console_closes_at_exit() ? "C1 " : "C0 ");
}

static int report_standard_streams(const char *path)
{
    platform_start_up();
    std::string report;
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    FILE *const streams[] = {stdin, stdout, stderr};
    for (int i = 0; i < 3; i++) {
        report += "S" + std::to_string(GetFileType(GetStdHandle(ids[i]))) + " ";
        report += "F" + std::to_string(_fileno(streams[i])) + " ";
    }
    bool out = fputs("standard output\n", stdout) >= 0 && fflush(stdout) == 0 && !ferror(stdout);
    bool err = fputs("standard error\n", stderr) >= 0 && fflush(stderr) == 0 && !ferror(stderr);
    report += std::string("W") + (out && err ? "1" : "0") + " ";
    // A console's input would wait for a key.
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
        report += "R- ";
    else
        report += "R" + std::to_string(fgetc(stdin)) + " ";
    platform_end();
    return report_into(path, report);
}

static void turn_on_virtual_terminal_input(void)
{
    HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    DWORD mode = 0;
    if (input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode))
        SetConsoleMode(input, mode | ENABLE_VIRTUAL_TERMINAL_INPUT);
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
}

static int report_move(int argc, char **argv)
{
    if (argc < 5)
        return 2;
    HANDLE held = INVALID_HANDLE_VALUE;
    if (argc > 5 && strcmp(argv[5], "held") == 0)
        held = platform.CreateFileA(argv[2], GENERIC_READ, 0, NULL, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, NULL);
    BOOL moved = platform.MoveFileExA(argv[2], argv[3], (DWORD)strtoul(argv[4], NULL, 0));
    DWORD error = moved ? 0 : platform.GetLastError();
    if (held != INVALID_HANDLE_VALUE)
        platform.CloseHandle(held);
    printf("V%d E%lu ", moved ? 1 : 0, (unsigned long)error);
    fflush(stdout);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "temp") == 0)
        return report_temp_folder(argc, argv);
    if (argc > 1 && strcmp(argv[1], "drivetype") == 0)
        return report_drive_types(argc, argv);
    if (argc > 1 && strcmp(argv[1], "errormode") == 0)
        return report_error_mode();
    if (argc > 1 && strcmp(argv[1], "ticks") == 0)
        return report_widened_ticks(argc, argv);
    if (argc > 1 && strcmp(argv[1], "move") == 0)
        return report_move(argc, argv);
    if (argc > 2 && strcmp(argv[1], "closes") == 0)
        return report_console_closing(argv[2]);
    if (argc > 2 && strcmp(argv[1], "standard") == 0)
        return report_standard_streams(argv[2]);
    int count = argc > 1 ? atoi(argv[1]) : 1;
    if (argc > 2 && strcmp(argv[2], "vt") == 0)
        turn_on_virtual_terminal_input();
    bool watch = argc > 3 && strcmp(argv[3], "watch") == 0;
    printf("READY ");
    say_mode();
    fflush(stdout);
    for (int i = 0; i < count; i++) {
        bool watched = false;
        while (!platform.key_available()) {
            if (watch && !watched) {
                printf("W");
                say_mode_bits();
                fflush(stdout);
                watched = true;
            }
        }
        int code = platform.read_key();
        printf("K%d ", code);
        fflush(stdout);
        if (code == KEY_INPUT_ENDED)
            break;
    }
    say_mode();
    printf("DONE ");
    fflush(stdout);
    return 0;
}
