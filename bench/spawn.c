/* Runs one command pinned to one core and prints its wall time in seconds, its peak resident
 * memory in KiB (ru_maxrss) and its exit status on one line of standard output.
 *
 *   spawn CORE STDERR_FILE PROGRAM [ARG...]      CORE -1: not pinned
 *
 * The benchmark scripts use it instead of forking from Python: a child's ru_maxrss counts the
 * pages it shared with its parent before exec, and this parent is small. The child's standard
 * input and output are /dev/null, its standard error goes to STDERR_FILE. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void run_child(int core, const char *stderr_path, char **argv) {
    if (core >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(core, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    }
    int null = open("/dev/null", O_RDWR);
    int err = open(stderr_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || err < 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    execv(argv[0], argv);
    _exit(127);
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fputs("usage: spawn CORE STDERR_FILE PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    int core = atoi(argv[1]);
    double start = now();
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) run_child(core, argv[2], argv + 3);
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return 1;
    double elapsed = now() - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("%.6f %ld %d\n", elapsed, usage.ru_maxrss, code);
    return 0;
}
