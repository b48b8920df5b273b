// A back end for the tests that stops taking the job, as one whose printer took no
// more: it reads the first 8 KiB, then nothing, and ignores SIGTERM, so cupsd's cancel
// cannot end it. It ends only once the filter is gone (its standard input hangs up,
// the unread rest still in the pipe), and says so on its status pipe, so that the test
// sees the moment the filter let go.
//   no arguments: lists its device, as back ends do for lpinfo
//   job-id user title copies options [file]: reads the job (standard input)
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char *argv[]) {
    (void)argv;
    if (argc == 1) {
        puts("direct stalled \"Unknown\" \"Stalled device test\"");
        return 0;
    }
    signal(SIGTERM, SIG_IGN);
    setvbuf(stderr, nullptr, _IONBF, 0);
    char chunk[1024];
    for (size_t taken = 0; taken < 8192;) {
        const ssize_t n = read(0, chunk, sizeof(chunk));
        if (n <= 0)
            break;
        taken += size_t(n);
    }
    fputs("INFO: the printer takes no more\n", stderr);
    for (;;) {
        struct pollfd in = {0, 0, 0};  // only the hang-up, which poll always reports
        if (poll(&in, 1, -1) < 0 || (in.revents & (POLLHUP | POLLERR | POLLNVAL)))
            break;
    }
    fputs("INFO: the filter is gone\n", stderr);
    return 0;
}
