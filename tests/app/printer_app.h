// The printer application for one test: started on a free port of 127.0.0.1 with
// a state directory and a file: device of its own, the JW47 added to it, and
// stopped by its process id at the end.
#ifndef VEXO_TEST_PRINTER_APP_H
#define VEXO_TEST_PRINTER_APP_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "cups_harness.h"
#include "raster_writer.h"
#include "vexo_stream.h"

namespace vexoapptest {

class PrinterApp {
public:
    // Starts it (env: "NAME=value" for its environment), waits until it listens,
    // adds printer jw47.
    explicit PrinterApp(const std::vector<std::string> &env = {});
    ~PrinterApp();
    PrinterApp(const PrinterApp &) = delete;
    PrinterApp &operator=(const PrinterApp &) = delete;

    bool Running() const { return m_pid > 0; }
    const std::string &StartError() const { return m_startError; }
    int Port() const { return m_port; }
    // ipp://127.0.0.1:PORT/ipp/print, the default printer's URI; with a name,
    // that printer's (ipp/print/NAME).
    std::string PrinterUri(const std::string &name = "") const;

    // papplMainloop's command line against this server (add, printers, status ...).
    vexotest::ProcessResult Command(std::vector<std::string> args);

    // ipptool with a test file of tests/app/ipp, the variables ("name=value", -d)
    // and a document (-f, may be empty), to the default printer or the named one.
    vexotest::ProcessResult Ipp(const std::string &testFile,
                                const std::vector<std::string> &vars = {},
                                const std::string &document = "", const std::string &printer = "");

    // What the device received: the files the file: device wrote, one per job,
    // in the order the jobs were printed, concatenated.
    std::vector<std::string> DeviceFiles() const;
    std::string Log() const;
    std::string StateFile() const;
    // The file the file: device writes for a job of that name.
    std::string DeviceFile(const std::string &jobName) const;
    pid_t Pid() const { return m_pid; }
    void Stop();
    // Ends it at once (SIGKILL), as a crash would, and starts it again on the
    // same port and state directory; false if it does not listen again.
    bool KillAndRestart();

private:
    bool Start(const std::vector<std::string> &env);
    void ExpectNoFault();
    bool WaitForListen(int seconds);
    std::string SocketPath() const;

    vexocups::TempDir m_dir;
    std::string m_program;  // a link to the application with a name of this test's own
    int m_port = 0;
    pid_t m_pid = -1;
    std::vector<std::string> m_env;
    std::string m_startError;
};

// Records a failure with the output unless ipptool ran every test of the file.
void ExpectIppPass(const vexotest::ProcessResult &run, const std::string &what);

// The page PAPPL makes for a label (by default 48 x 30 mm): its own raster
// header for it, 8-bit grey, each pixel the luminance given.
vexotest::TestPage AppPage(const vexotest::LuminanceAt &luminance,
                           const char *media = "om_w136h85_48x30mm");
// The same with a label drawn from seed, black on white.
vexotest::TestPage AppPage(unsigned seed, const char *media = "om_w136h85_48x30mm");

// Modes of the filter's grey pages (its mode slot, cupsInteger[8]).
constexpr unsigned kThresholdMode = 1, kDitherMode = 2;

// The same page as the filter gets it from CUPS: an 8-bit grey CUPS raster
// with the description's page size name, the label settings in
// cupsInteger[0..5] and the grey mode (dither: the app's monochrome).
vexotest::TestPage FilterPage(const vexotest::TestPage &appPage, const char *sizeName,
                              const std::vector<unsigned> &settings, unsigned mode = kDitherMode);

// The filter's printer stream for the pages.
std::string FilterOutput(const std::vector<vexotest::TestPage> &pages);

// The dots a decoded label burns.
unsigned Dots(const vexo::DecodedPage &page);

}  // namespace vexoapptest

#endif
