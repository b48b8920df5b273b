// A back end for the tests: it takes the job from the filter in small reads and, after
// each, tells cupsd a marker level on the status pipe that the filter logs to, so that
// its lines and the filter's meet in the pipe. At the end it tells the number of
// levels it sent (as the marker's high level) and that the printer is out of labels.
//   no arguments: lists its device, as back ends do for lpinfo
//   job-id user title copies options [file]: reads the job (standard input)
#include <unistd.h>

#include <cstdio>

int main(int argc, char *argv[]) {
    (void)argv;
    if (argc == 1) {
        puts("direct vexostatus \"Unknown\" \"Status line test\"");
        return 0;
    }
    // Each status line goes out in one write, as a back end writes it.
    setvbuf(stderr, nullptr, _IONBF, 0);
    fputs("ATTR: marker-names=labels marker-types=toner marker-colors=#000000\n", stderr);
    char chunk[256];
    unsigned levels = 0;
    for (ssize_t n; (n = read(0, chunk, sizeof(chunk))) > 0;)
        fprintf(stderr, "ATTR: marker-levels=%u\n", ++levels);
    fprintf(stderr, "ATTR: marker-high-levels=%u\n", levels);
    fputs("STATE: +media-empty-error\n", stderr);
    return 0;
}
