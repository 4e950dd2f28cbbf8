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
