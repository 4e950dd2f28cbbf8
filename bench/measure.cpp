// measure.cpp -- run one command and record its wall time, CPU time and peak
// resident memory, the way /usr/bin/time does but with nanosecond wall time.
//
// usage: measure RESULT_FILE TIMEOUT_SECONDS COMMAND [ARG...]
// RESULT_FILE gets one line: wall_s user_s sys_s peak_rss_kib status
// (status: the exit status, 128+N for signal N, "timeout" when killed).
// The exit status is the command's, or 124 after a timeout.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t timed_out = 0;
pid_t child = 0;

void on_alarm(int)
{
    timed_out = 1;
    kill(child, SIGKILL);
}

double seconds(const timeval &tv)
{
    return (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: measure RESULT_FILE TIMEOUT_SECONDS COMMAND [ARG...]\n");
        return 2;
    }
    char *end = NULL;
    long timeout = strtol(argv[2], &end, 10);
    if (*end != '\0' || timeout <= 0) {
        fprintf(stderr, "measure: the timeout must be a positive number of seconds\n");
        return 2;
    }
    FILE *result = fopen(argv[1], "w");
    if (result == NULL) {
        perror("measure: cannot open the result file");
        return 2;
    }

    struct sigaction action = {};
    action.sa_handler = on_alarm;
    sigaction(SIGALRM, &action, NULL);

    timespec start, stop;
    clock_gettime(CLOCK_MONOTONIC, &start);
    child = fork();
    if (child < 0) {
        perror("measure: fork");
        return 2;
    }
    if (child == 0) {
        // No controlling terminal: an unexpected prompt ends instead of waiting.
        setsid();
        execvp(argv[3], argv + 3);
        perror("measure: exec");
        _exit(127);
    }
    alarm((unsigned)timeout);
    int status = 0;
    struct rusage usage = {};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            perror("measure: wait4");
            return 2;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &stop);
    alarm(0);

    double wall = (double)(stop.tv_sec - start.tv_sec) + (double)(stop.tv_nsec - start.tv_nsec) / 1e9;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (timed_out)
        fprintf(result, "%.6f %.6f %.6f %ld timeout\n", wall, seconds(usage.ru_utime),
                seconds(usage.ru_stime), usage.ru_maxrss);
    else
        fprintf(result, "%.6f %.6f %.6f %ld %d\n", wall, seconds(usage.ru_utime),
                seconds(usage.ru_stime), usage.ru_maxrss, code);
    if (fclose(result) != 0) {
        perror("measure: cannot write the result file");
        return 2;
    }
    return timed_out ? 124 : code;
}
