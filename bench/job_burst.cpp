// One-label jobs back to back, timed as a whole process (for a timer that
// runs it again and again, two servers in turn): one ipptool sends JOBS
// Print-Jobs of LABEL.pwg to ipp://127.0.0.1:PORT/ipp/print/PRINTER, whose
// device is socket://127.0.0.1:SINK; the program listens on SINK and ends at
// the last byte of the last label, however many connections the server used.
//
//   vexo_job_burst PORT PRINTER SINK LABEL.pwg JOBS BYTES_PER_JOB
//   vexo_job_burst PORT PRINTER SINK LABEL.pwg 1        (prints BYTES_PER_JOB)
//
// It prints the milliseconds from ipptool's start to that byte, or with one
// job the bytes the job sent. Exit status 1 when ipptool failed or the bytes
// did not all come within two minutes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "print_jobs.h"
#include "sink.h"

namespace {

bool RunIpptool(const std::string &uri, const std::string &file, const std::string &test) {
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        execl("/usr/bin/ipptool", "ipptool", "-T", "60", "-f", file.c_str(), uri.c_str(),
              test.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        fprintf(stderr, "ipptool failed (status %d)\n", status);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: %s PORT PRINTER SINK LABEL.pwg JOBS [BYTES_PER_JOB]\n", argv[0]);
        return 2;
    }
    const std::string uri = std::string("ipp://127.0.0.1:") + argv[1] + "/ipp/print/" + argv[2];
    const int jobs = atoi(argv[5]);
    const unsigned long long perJob = argc == 7 ? strtoull(argv[6], nullptr, 10) : 0;
    if (jobs < 1 || (jobs > 1 && perJob == 0)) {
        fprintf(stderr, "%s: more than one job needs the bytes of one\n", argv[0]);
        return 2;
    }
    vexobench::Sink sink(atoi(argv[3]));
    char test[] = "/tmp/vexo-burst-XXXXXX";
    const int fd = mkstemp(test);
    if (fd < 0 || !sink.Listening() || !vexobench::WritePrintJobs(test, jobs)) {
        fprintf(stderr, "%s: cannot set up the burst\n", argv[0]);
        return 1;
    }
    close(fd);
    const vexobench::Clock::time_point start = vexobench::Clock::now();
    const bool sent = RunIpptool(uri, argv[4], test);
    unlink(test);
    if (!sent)
        return 1;
    if (jobs == 1) {  // the bytes of one job: its connection's end
        if (sink.End(0) == vexobench::Clock::time_point())
            return 1;
        printf("%llu\n", static_cast<unsigned long long>(sink.Bytes()));
        return 0;
    }
    const vexobench::Clock::time_point end = sink.Reached(perJob * unsigned(jobs));
    if (end == vexobench::Clock::time_point()) {
        fprintf(stderr, "%s: %llu of %llu bytes came\n", argv[0],
                static_cast<unsigned long long>(sink.Bytes()), perJob * unsigned(jobs));
        return 1;
    }
    printf("%.1f\n", std::chrono::duration<double, std::milli>(end - start).count());
    return 0;
}
