// console_probe_main.cpp -- waits for keys through the platform table and
// reports them, so the console tests can drive the backend in a terminal.
//
//   console_probe keys [--gate] [--hold] [--count N] [--ignore-hup]
//                      [--ignore SIGNAL_NUMBER] [--job] [--end-waiting]
//                      [--undo N]
//     "READY ", then per key "W " once waiting and "K<code><mode> " once
//     read (mode: r raw terminal, c cooked, n no terminal), "DONE " after N
//     keys or the end of input ("DONE-HANDLERS-CHANGED " if a wait left a
//     signal handler changed). --gate waits for SIGUSR1 before the first
//     key, --hold after DONE. --ignore-hup ignores SIGHUP, as under nohup;
//     --ignore ignores that signal from the start. The probe runs as the
//     programs do, through run_program, once those signals are ignored.
//     --end-waiting: after the keys, one more wait that ends before a key
//     comes ("LEFT<mode> "), so run_program's end finds the terminal raw.
//     --undo N: asks for N undo actions at an ending signal and says
//     "UNDO<1 or 0 per request> " before READY; action i says "U<i><mode> ".
//     --job waits in a child made the terminal's foreground job, as a shell
//     runs it, so Ctrl+Z really stops it: the probe then says "STOPPED ",
//     and on SIGUSR1 continues the job in the foreground.
//   console_probe beep [--stdout-null]
//     Beeps, then writes "BEEPED " to stderr.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "console/program.h"
#include "platform/platform.h"

namespace {


void say(const char *text) {
    size_t length = strlen(text);
    while (length > 0) {
        ssize_t n = write(1, text, length);
        if (n <= 0) return;
        text += n;
        length -= (size_t)n;
    }
}

// A gate that never opens ends the probe rather than leaving it behind.
bool wait_for_usr1() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    struct timespec limit = {10, 0};
    return sigtimedwait(&set, nullptr, &limit) == SIGUSR1;
}

int probe_tty = -1;

char terminal_mode(int tty) {
    struct termios attributes;
    if (tty < 0 || tcgetattr(tty, &attributes) != 0) return 'n';
    return (attributes.c_lflag & ICANON) != 0 ? 'c' : 'r';
}

// Plays the shell: the child becomes the foreground job; a stopped job gets
// the terminal back only when SIGUSR1 says so. Returns in the child only.
// Undo actions may make only async-signal-safe calls: tcgetattr and write.
template <int I>
void undo_action() {
    char report[] = {'U', (char)('0' + I), terminal_mode(probe_tty), ' ', '\0'};
    say(report);
}

void (*const UNDO_ACTIONS[])(void) = {undo_action<0>, undo_action<1>, undo_action<2>,
                                      undo_action<3>, undo_action<4>};

bool run_as_job(int tty, int *status) {
    signal(SIGTTOU, SIG_IGN);  // the shell's own tcsetpgrp from the background
    int ready[2];
    *status = 4;
    if (pipe(ready) != 0) return false;
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        close(ready[1]);
        char byte;
        bool foreground = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        signal(SIGTTOU, SIG_DFL);
        if (!foreground) _exit(3);
        return true;
    }
    close(ready[0]);
    setpgid(child, child);
    tcsetpgrp(tty, child);
    ssize_t written = write(ready[1], "g", 1);
    (void)written;
    close(ready[1]);
    for (;;) {
        int child_status = 0;
        if (waitpid(child, &child_status, WUNTRACED) != child) {
            *status = 4;
            return false;
        }
        if (!WIFSTOPPED(child_status)) {
            *status = WIFEXITED(child_status) ? WEXITSTATUS(child_status) : 128 + WTERMSIG(child_status);
            return false;
        }
        tcsetpgrp(tty, getpgrp());
        say("STOPPED ");
        if (!wait_for_usr1()) {
            kill(child, SIGKILL);
            *status = 3;
            return false;
        }
        tcsetpgrp(tty, child);
        kill(-child, SIGCONT);
    }
}

int run_keys(int argc, char **argv) {
    bool gate = false;
    bool hold = false;
    bool job = false;
    bool end_waiting = false;
    long undos = 0;
    long count = -1;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--gate") == 0) gate = true;
        else if (strcmp(argv[i], "--hold") == 0) hold = true;
        else if (strcmp(argv[i], "--job") == 0) job = true;
        else if (strcmp(argv[i], "--end-waiting") == 0) end_waiting = true;
        else if (strcmp(argv[i], "--undo") == 0 && i + 1 < argc) undos = strtol(argv[++i], nullptr, 10);
        else if (strcmp(argv[i], "--ignore-hup") == 0) continue;
        else if (strcmp(argv[i], "--ignore") == 0 && i + 1 < argc) ++i;
        else if (strcmp(argv[i], "--count") == 0 && i + 1 < argc) count = strtol(argv[++i], nullptr, 10);
        else return 2;
    }
    int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    probe_tty = tty;
    if (undos > 5) return 2;
    if (undos > 0) {
        say("UNDO");
        for (long i = 0; i < undos; ++i) say(platform_undo_at_ending_signal(UNDO_ACTIONS[i]) ? "1" : "0");
        say(" ");
    }
    // Signals the C library keeps for itself cannot be asked about: left out.
    struct sigaction before[NSIG];
    bool known[NSIG] = {};
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        known[signal_number] = sigaction(signal_number, nullptr, &before[signal_number]) == 0;
    }

    say("READY ");
    if (gate && !wait_for_usr1()) return 3;
    int job_status = 0;
    if (job && !run_as_job(tty, &job_status)) return job_status;
    for (long read = 0; count < 0 || read < count; ++read) {
        platform.key_available();
        say("W ");
        while (!platform.key_available()) {
        }
        int code = platform.read_key();
        char report[32];
        snprintf(report, sizeof report, "K%d%c ", code, terminal_mode(tty));
        say(report);
        if (code == KEY_INPUT_ENDED) break;
    }
    bool same = true;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction after;
        if (!known[signal_number]) continue;
        same = same && sigaction(signal_number, nullptr, &after) == 0 &&
               after.sa_handler == before[signal_number].sa_handler;
    }
    say(same ? "DONE " : "DONE-HANDLERS-CHANGED ");
    if (hold && !wait_for_usr1()) return 3;
    if (end_waiting) {
        platform.key_available();
        char report[16];
        snprintf(report, sizeof report, "LEFT%c ", terminal_mode(tty));
        say(report);
    }
    return 0;
}

int run_beep(int argc, char **argv) {
    if (argc > 2 && strcmp(argv[2], "--stdout-null") == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd < 0 || dup2(null_fd, 1) < 0) return 2;
        close(null_fd);
    }
    BOOL done = platform.Beep(750, 300);
    ssize_t written = write(2, "BEEPED ", 7);
    (void)written;
    return done ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    // Signals that end the probe on purpose must not leave core files.
    prctl(PR_SET_DUMPABLE, 0);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    if (argc >= 2 && strcmp(argv[1], "keys") == 0) {
        // Ignored as by the shell that starts a program, before its start-up.
        for (int i = 2; i < argc; ++i) {
            if (strcmp(argv[i], "--ignore-hup") == 0) signal(SIGHUP, SIG_IGN);
            if (strcmp(argv[i], "--ignore") == 0 && i + 1 < argc) signal(atoi(argv[i + 1]), SIG_IGN);
        }
        return run_program(argc, argv, run_keys);
    }
    if (argc >= 2 && strcmp(argv[1], "beep") == 0) return run_beep(argc, argv);
    fprintf(stderr, "usage: console_probe keys|beep [options]\n");
    return 2;
}
