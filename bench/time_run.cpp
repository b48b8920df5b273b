// Runs one command and records its wall time, peak resident memory and exit
// status, finer than the shell's time: the benchmark compares runs of well
// under a second.
//
//   vexo_bench_time RESULT PROGRAM [ARGS...]
//
// The command inherits the standard streams and the environment; RESULT gets
// one line "seconds peak_kib status cpu_seconds" (status 128+N when killed by
// signal N; cpu_seconds is user plus system time, less disturbed than wall
// time when the machine is busy).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Seconds(const timeval &tv) {
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

int ExitCode(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc < 3) {
        fprintf(stderr, "usage: vexo_bench_time RESULT PROGRAM [ARGS...]\n");
        return 2;
    }
    FILE *result = fopen(argv[1], "w");
    if (!result) {
        perror(argv[1]);
        return 2;
    }
    double start = Now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    pid_t done;
    do
        done = pid > 0 ? wait4(pid, &status, 0, &usage) : -1;
    while (done < 0 && errno == EINTR);
    double seconds = Now() - start;
    if (done < 0) {
        perror("vexo_bench_time");
        return 2;
    }
    // ru_maxrss is in KiB on Linux.
    fprintf(result, "%.6f %ld %d %.6f\n", seconds, usage.ru_maxrss, ExitCode(status),
            Seconds(usage.ru_utime) + Seconds(usage.ru_stime));
    return fclose(result) == 0 ? 0 : 2;
}
