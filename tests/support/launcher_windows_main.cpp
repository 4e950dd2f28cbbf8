// launcher_windows_main.cpp -- starts a program the ways a scheduler, a
// script host or a launcher without a console do, for the tests run under
// Wine, and says how it ended.
//
//   launcher.exe HOW DEADLINE_MS PROGRAM [ARGUMENT]...
//     Starts PROGRAM with the arguments, HOW being one of
//       shown     a console of its own with a window (CREATE_NEW_CONSOLE), as
//                 a double-click gives; Wine makes the window only on an
//                 X display (DISPLAY)
//       sharing   a console this launcher makes for itself (AllocConsole),
//                 its standard handles that console's, as a command prompt
//                 starts a program: two processes in one console
//       hidden    a console of its own that has no window (CREATE_NO_WINDOW),
//                 its standard handles that console's
//       detached  no console at all (DETACHED_PROCESS), no standard handles
//       invalid   this launcher's console, if any, its standard handles all
//                 INVALID_HANDLE_VALUE
//       closed    this launcher's console, if any, its standard handles all a
//                 handle this launcher opened and closed again
//     and waits at most DEADLINE_MS for it to end. Says "launched: X<exit
//     code>" when it ended (exit status 0); "launched: DEADLINE" when it had
//     not and was ended (status 3); "launched: E<error>" when it could not be
//     started (status 2); each on a line of its own. (Wine writes what a
//     console without a window shows to the output the launcher was given,
//     so the report is marked.)
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// One argument as the C runtime's parser gives it back: quoted when it holds
// a blank or a quote, a quote escaped, and the backslashes before a quote
// (or before the closing quote) doubled.
static void append_argument(std::string *line, const char *argument)
{
    if (!line->empty())
        line->push_back(' ');
    if (*argument != '\0' && strpbrk(argument, " \t\"") == NULL) {
        line->append(argument);
        return;
    }
    line->push_back('"');
    size_t backslashes = 0;
    for (const char *at = argument; *at != '\0'; at++) {
        if (*at == '\\') {
            backslashes++;
            continue;
        }
        if (*at == '"')
            line->append(2 * backslashes + 1, '\\');
        else
            line->append(backslashes, '\\');
        backslashes = 0;
        line->push_back(*at);
    }
    line->append(2 * backslashes, '\\');
    line->push_back('"');
}

static int say(const std::string &report, int status)
{
    printf("\nlaunched: %s\n", report.c_str());
    fflush(stdout);
    return status;
}

int main(int argc, char **argv)
{
    if (argc < 4)
        return say("usage: launcher.exe shown|sharing|hidden|detached|invalid|closed DEADLINE_MS PROGRAM [ARGUMENT]...", 2);
    const char *how = argv[1];
    DWORD deadline = (DWORD)strtoul(argv[2], NULL, 10);
    std::string line;
    for (int i = 3; i < argc; i++)
        append_argument(&line, argv[i]);

    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    DWORD flags = 0;
    if (strcmp(how, "shown") == 0) {
        flags = CREATE_NEW_CONSOLE;
    } else if (strcmp(how, "sharing") == 0) {
        FreeConsole();
        if (!AllocConsole())
            return say("E-console", 2);
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, NULL);
        startup.hStdOutput = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, NULL);
        startup.hStdError = startup.hStdOutput;
        if (startup.hStdInput == INVALID_HANDLE_VALUE || startup.hStdOutput == INVALID_HANDLE_VALUE)
            return say("E-console", 2);
    } else if (strcmp(how, "hidden") == 0) {
        flags = CREATE_NO_WINDOW;
    } else if (strcmp(how, "detached") == 0) {
        flags = DETACHED_PROCESS;
    } else if (strcmp(how, "invalid") == 0 || strcmp(how, "closed") == 0) {
        HANDLE given = INVALID_HANDLE_VALUE;
        if (strcmp(how, "closed") == 0) {
            given = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                NULL, OPEN_EXISTING, 0, NULL);
            if (given == INVALID_HANDLE_VALUE)
                return say("E-open", 2);
            CloseHandle(given);
        }
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = startup.hStdOutput = startup.hStdError = given;
    } else {
        return say("unknown way to start", 2);
    }

    PROCESS_INFORMATION started;
    if (!CreateProcessA(NULL, &line[0], NULL, NULL, TRUE, flags, NULL, NULL, &startup, &started)) {
        return say("E" + std::to_string(GetLastError()), 2);
    }
    CloseHandle(started.hThread);
    if (WaitForSingleObject(started.hProcess, deadline) != WAIT_OBJECT_0) {
        TerminateProcess(started.hProcess, 3);
        WaitForSingleObject(started.hProcess, INFINITE);
        CloseHandle(started.hProcess);
        return say("DEADLINE", 3);
    }
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    return say("X" + std::to_string(code), 0);
}
