#include "directory_device.h"

#include <fcntl.h>
#include <pappl/pappl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace vexoapp {

namespace {

// The offered directory, open for the server's life: a job's file is made in
// the directory opened at start, whatever its path names later.
int g_directory = -1;
std::string g_uri;
std::atomic<unsigned> g_lastFile{0};

struct JobFile {
    int fd = -1;
    std::string name;  // the job's name as a file name may hold it
};

// The device directory's open devices: a device's data is known to be a
// JobFile only when it is one of them.
std::mutex g_openLock;
std::set<const JobFile *> g_open;

// The longest job name a file name takes: job-NNNNNN-NAME.prn within the
// 255 bytes of a file name, with room for a longer number.
constexpr size_t kFileNameLimit = 200;

// The job's name with every byte but letters, digits, '.', '-' and '_' as '_':
// no path and no character a shell or a reader would take for another. A
// name too long for a file name is cut: the job still prints.
std::string FileSafe(const char *name) {
    std::string safe = name ? name : "";
    if (safe.size() > kFileNameLimit)
        safe.resize(kFileNameLimit);
    for (char &c : safe)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            c = '_';
    return safe;
}

// A new file of the server's own, job-NNNNNN-NAME.prn: never an existing file
// or link, only the server may read it.
int CreateJobFile(const std::string &jobName) {
    for (int tries = 0; tries < 1000; tries++) {
        char number[16];
        snprintf(number, sizeof(number), "%06u", ++g_lastFile);
        const std::string name = std::string("job-") + number + "-" + jobName + ".prn";
        const int fd = openat(g_directory, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool Open(pappl_device_t *device, const char *uri, const char *name) {
    std::string error;
    if (!DeviceAllowed(uri, error)) {
        papplDeviceError(device, "%s", error.c_str());
        return false;
    }
    auto *file = new JobFile{-1, FileSafe(name)};
    {
        std::lock_guard<std::mutex> lock(g_openLock);
        g_open.insert(file);
    }
    papplDeviceSetData(device, file);
    return true;
}

void Close(pappl_device_t *device) {
    auto *file = static_cast<JobFile *>(papplDeviceGetData(device));
    {
        std::lock_guard<std::mutex> lock(g_openLock);
        g_open.erase(file);
    }
    if (file && file->fd >= 0)
        close(file->fd);
    delete file;
    papplDeviceSetData(device, nullptr);
}

// The file is made at the first byte: PAPPL also opens a device to ask it
// for its state, which writes nothing.
ssize_t Write(pappl_device_t *device, const void *buffer, size_t bytes) {
    auto *file = static_cast<JobFile *>(papplDeviceGetData(device));
    if (!file)
        return -1;
    if (file->fd < 0 && (file->fd = CreateJobFile(file->name)) < 0) {
        papplDeviceError(device, "Unable to create a file in %s: %s", g_uri.c_str(),
                         strerror(errno));
        return -1;
    }
    const char *next = static_cast<const char *>(buffer);
    for (size_t left = bytes; left > 0;) {
        const ssize_t written = write(file->fd, next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return -1;
        next += written;
        left -= size_t(written);
    }
    return ssize_t(bytes);
}

}  // namespace

void StartJobFile(pappl_device_t *device, const char *jobName) {
    auto *file = static_cast<JobFile *>(papplDeviceGetData(device));
    {
        std::lock_guard<std::mutex> lock(g_openLock);
        if (!g_open.count(file))
            return;  // another kind of device
    }
    if (file->fd >= 0)
        close(file->fd);
    file->fd = -1;
    file->name = FileSafe(jobName);
}

bool OfferDirectoryDevice(const std::string &dir, std::string &error) {
    if (dir.empty() || dir[0] != '/') {
        error = "device-directory must be an absolute path: " + dir;
        return false;
    }
    g_directory = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (g_directory < 0) {
        error = "cannot open the device directory " + dir + ": " + strerror(errno);
        return false;
    }
    g_uri = std::string(kDirectoryScheme) + "://" + dir;
    // PAPPL adds its own schemes (socket, usb ...) only while it knows none:
    // asking for one first keeps them.
    papplDeviceIsSupported("socket://127.0.0.1");
    papplDeviceAddScheme(kDirectoryScheme, PAPPL_DEVTYPE_CUSTOM_LOCAL, nullptr, Open, Close,
                         nullptr, Write, nullptr, nullptr);
    return true;
}

bool DeviceAllowed(const char *uri, std::string &error) {
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (!uri ||
        httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof(scheme), user, sizeof(user), host,
                        sizeof(host), &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK) {
        error = std::string("Bad device URI: ") + (uri ? uri : "(none)");
        return false;
    }
    if (strcasecmp(scheme, "file") == 0) {
        error = std::string("File devices are not available: ") + uri;
        return false;
    }
    if (strcasecmp(scheme, kDirectoryScheme) == 0 && (g_uri.empty() || g_uri != uri)) {
        error = std::string("Not the device directory of this server: ") + uri;
        return false;
    }
    return true;
}

}  // namespace vexoapp
