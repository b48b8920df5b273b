// The printer application's page path in process, for the fuzz target: a
// PAPPL system with the JW47 printer that is never run, one held job that
// every input is printed as, and a device that discards what it is sent.
// PNG and JPEG go through the application's image reading; anything else is
// a raster stream, printed as the application prints a spooled PWG or Apple
// raster document (as PAPPL 1.3.1 hands a client's raster to the callbacks).
#ifndef VEXO_FUZZ_APP_IN_PROCESS_H
#define VEXO_FUZZ_APP_IN_PROCESS_H

#include <pappl/pappl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "directory_device.h"
#include "driver.h"
#include "image_document.h"
#include "label_job.h"
#include "raster_document.h"

// PAPPL 1.3.1 does not free the file name of a job that was held and never
// printed when the system is deleted, and the page path's one job is such a
// job: the leak checker is told so. (This header is included by one file of
// each program that uses it.)
extern "C" const char *__lsan_default_suppressions() {
    return "leak:_papplJobSubmitFile\n";
}

namespace vexofuzz {

class AppPagePath {
public:
    AppPagePath() = default;
    AppPagePath(const AppPagePath &) = delete;
    AppPagePath &operator=(const AppPagePath &) = delete;
    // The system takes its printer and job with it.
    ~AppPagePath() {
        if (m_device)
            papplDeviceClose(m_device);
        if (m_system)
            papplSystemDelete(m_system);
        if (!m_dir.empty())
            rmdir(m_dir.c_str());
    }

    // False when PAPPL could not give the system, printer, job or device.
    bool Ready() {
        if (m_job)
            return true;
        m_system = papplSystemCreate(PAPPL_SOPTIONS_NONE, "vexo-fuzz", 0, nullptr, "/tmp",
                                     "/dev/null", PAPPL_LOGLEVEL_FATAL, nullptr, false);
        if (!m_system)
            return false;
        papplSystemSetPrinterDrivers(m_system, 1, vexoapp::kDrivers, nullptr, nullptr,
                                     vexoapp::DriverCallback, nullptr);
        // The printer's device is one the application offers (it never takes a file:
        // device); it is never opened: the page path prints to m_device.
        char dir[] = "/tmp/vexo-fuzz-XXXXXX";
        std::string error;
        if (!mkdtemp(dir))
            return false;
        m_dir = dir;
        if (!vexoapp::OfferDirectoryDevice(m_dir, error))
            return false;
        const std::string uri = std::string(vexoapp::kDirectoryScheme) + "://" + m_dir;
        m_printer = papplPrinterCreate(m_system, 0, "fuzz", vexoapp::kDriverName,
                                       vexoapp::kDeviceId, uri.c_str());
        // Held, the job is never started by PAPPL: the input is printed here instead.
        if (!m_printer || !papplPrinterHoldNewJobs(m_printer))
            return false;
        m_job = papplJobCreateWithFile(m_printer, "fuzz", "image/pwg-raster", "fuzz", 0, nullptr,
                                       "/dev/null");
        m_device = papplDeviceOpen("file:///dev/null", "fuzz", nullptr, nullptr);
        return m_job && m_device;
    }

    void Print(const std::string &bytes) {
        const auto *start = reinterpret_cast<const unsigned char *>(bytes.data());
        if (bytes.size() >= 8 && memcmp(start, "\211PNG\r\n\032\n", 8) == 0)
            vexoapp::PrintImage(m_job, m_device, vexoapp::ImageKind::kPng, bytes);
        else if (bytes.size() >= 2 && start[0] == 0xff && start[1] == 0xd8)
            vexoapp::PrintImage(m_job, m_device, vexoapp::ImageKind::kJpeg, bytes);
        else
            PrintRaster(bytes);
    }

private:
    struct Reader {
        const std::string *bytes;
        size_t offset;
    };

    static ssize_t Read(void *context, unsigned char *buffer, size_t size) {
        Reader *reader = static_cast<Reader *>(context);
        const size_t count = std::min(size, reader->bytes->size() - reader->offset);
        memcpy(buffer, reader->bytes->data() + reader->offset, count);
        reader->offset += count;
        return ssize_t(count);
    }

    void PrintRaster(const std::string &bytes) {
        Reader reader{&bytes, 0};
        RasterRows rows(Read, &reader);
        rows.Open();  // a stream that is not raster is refused as the document
        vexoapp::PrintRaster(m_job, m_device, rows);
    }

    std::string m_dir;  // the directory of the printer's device (never written)
    pappl_system_t *m_system = nullptr;
    pappl_printer_t *m_printer = nullptr;
    pappl_job_t *m_job = nullptr;
    pappl_device_t *m_device = nullptr;
};

}  // namespace vexofuzz

#endif
