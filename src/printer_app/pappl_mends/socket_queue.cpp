// A network printer's queue. PAPPL 1.3.1's network device (device-network.c,
// pappl_socket_write, through device.c, papplDeviceFlush) returns as soon as
// the kernel has queued the bytes, and a socket's send queue grows to
// megabytes: a job's writes end long before its labels are printed, and a
// cancel stops nothing of what is queued (on a printer taking 40 KB/s,
// hundreds of labels still came out).
//
// Mend: papplDeviceFlush of a job's network device waits, after PAPPL's,
// until the socket has sent what it holds; the socket keeps no unsent bytes
// beyond the one write going out (TCP_NOTSENT_LOWAT). So a job is never more
// than the printer's own buffer and one write ahead of the paper, and the
// job's checks for a cancel between labels act within a label. The wait ends
// at once when the job is cancelled (the label being sent is still sent
// whole: the kernel keeps what it was given) or the connection breaks.
//
// Test: vexo_app_tests DriverlessCancel.ACancelInCupsStopsASlowNetworkPrinterWithinALabel
// (without the mend 82 of 100 labels came out, nearly all after the cancel).
//
// Proof: ctest app.WithoutMend.socket_queue.* runs its pdf case on the application built without
// this file (tests/app/CMakeLists.txt), where it fails: more than one label begins after the
// cancel.
//
// Delete when PAPPL waits for a network printer to take its data: not so up
// to 1.3.4, nor in 1.4.9.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "mend.h"

namespace vexoapp {

namespace {

// How often a wait looks whether the job was cancelled.
constexpr int kCancelCheckMilliseconds = 100;

// The device's TCP socket when the job's printer is a network printer (the
// schemes PAPPL's network device serves), else -1. PAPPL 1.3.1 keeps the
// socket first in the device's data (_pappl_socket_t).
int NetworkSocket(pappl_job_t *job, pappl_device_t *device) {
    const char *uri = papplPrinterGetDeviceURI(papplJobGetPrinter(job));
    if (!uri || (strncmp(uri, "socket://", 9) != 0 && strncmp(uri, "dnssd://", 8) != 0 &&
                 strncmp(uri, "snmp://", 7) != 0))
        return -1;
    const int *data = static_cast<const int *>(papplDeviceGetData(device));
    struct stat info;
    int type = 0;
    socklen_t length = sizeof(type);
    if (!data || fstat(*data, &info) != 0 || !S_ISSOCK(info.st_mode) ||
        getsockopt(*data, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return -1;
    return *data;
}

// Waits until the socket has sent every byte it holds, the job is cancelled
// or the connection fails. With TCP_NOTSENT_LOWAT of 1 the socket is
// writable only once it holds no unsent byte.
void WaitUntilSent(int fd, pappl_job_t *job) {
    const int lowMark = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowMark, sizeof(lowMark)) != 0)
        return;
    pollfd wait = {fd, POLLOUT, 0};
    while (!papplJobIsCanceled(job)) {
        const int ready = poll(&wait, 1, kCancelCheckMilliseconds);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready > 0)
            return;  // sent, or the connection failed (the next write says so)
    }
}

}  // namespace

}  // namespace vexoapp

// A job's device writes what it buffered; a network printer's has sent it.
void papplDeviceFlush(pappl_device_t *device) {
    static const auto next = vexoapp::Next<decltype(&papplDeviceFlush)>(__func__);
    next(device);
    pappl_job_t *job = vexoapp::PrintingJobOfThisThread();
    const int fd = job && device ? vexoapp::NetworkSocket(job, device) : -1;
    if (fd >= 0)
        vexoapp::WaitUntilSent(fd, job);
}
