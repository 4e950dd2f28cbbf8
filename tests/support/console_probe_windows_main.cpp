// console_probe_windows_main.cpp -- drives the Windows backend's keys and
// TEMP lookup and reports what they give, for the tests run under Wine.
//
//   console_probe_win64.exe COUNT
//     "READY M<mode> ", then "K<code> " per key read, until COUNT keys or the
//     end of input (K-1), then "M<mode> DONE ". <mode> is the console's
//     input mode in hex, or "-" when there is no console.
//   console_probe_win64.exe temp [NAME=VALUE | -NAME]...
//     Sets or removes each variable, then says "T<temp_folder()> ".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/platform.h"

static void say_mode(void)
{
    HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    DWORD mode = 0;
    if (input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode))
        printf("M%lx ", (unsigned long)mode);
    else
        printf("M- ");
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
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

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "temp") == 0)
        return report_temp_folder(argc, argv);
    int count = argc > 1 ? atoi(argv[1]) : 1;
    printf("READY ");
    say_mode();
    fflush(stdout);
    for (int i = 0; i < count; i++) {
        while (!platform.key_available()) {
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
