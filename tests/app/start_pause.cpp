// The hold of a test's build of the application (vexo-printer-app-with-start-pause,
// tests/app/CMakeLists.txt): a job's thread that has claimed its job's start,
// before PAPPL marks the job processing, waits while the FIFO named by
// VEXO_TEST_START_PAUSE is there, until the test has opened it to write and
// closed it again. The window in which a cancel meets a start is then as long
// as the test needs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "mend.h"

namespace vexoapp {

void PauseBeforeTheStart(pappl_job_t *job) {
    const char *fifo = getenv("VEXO_TEST_START_PAUSE");
    if (!fifo || access(fifo, F_OK) != 0)
        return;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Held before its start (test build).");
    const int fd = open(fifo, O_RDONLY | O_CLOEXEC);  // until the test opens it to write
    if (fd < 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The hold cannot be opened.");
        return;
    }
    char byte;
    while (read(fd, &byte, 1) > 0) {
    }
    close(fd);
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Let go (test build).");
}

}  // namespace vexoapp
