// The printer application for one test: started as root on a free port of
// 127.0.0.1 with a state directory, a device directory (directory://, each job
// a new file) and a PAM service for its logins of its own, the JW47 added to
// it over the command socket, and stopped by its process id at the end.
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

// The one password that a test server's logins take, for every user.
constexpr const char *kPassword = "label-secret";

// A PAM service that accepts the one password, for one test server only.
class PamService {
public:
    PamService();
    ~PamService();
    PamService(const PamService &) = delete;
    PamService &operator=(const PamService &) = delete;
    const std::string &Name() const { return m_name; }

private:
    std::string Path() const { return "/etc/pam.d/" + m_name; }
    vexocups::TempDir m_dir;
    std::string m_name;
};

// The printer application the tests start: the build's, or the one named by
// VEXO_TEST_APP_PATH (a build of it without one of its mends, which the tests
// that prove the mend are run against).
std::string AppProgram();

class PrinterApp {
public:
    // Starts it (env: "NAME=value" for its environment, options: more server
    // options "name=value"; the program, AppProgram() unless named), waits
    // until it answers, adds printer jw47.
    explicit PrinterApp(const std::vector<std::string> &env = {},
                        const std::vector<std::string> &options = {},
                        const std::string &program = AppProgram());
    ~PrinterApp();
    PrinterApp(const PrinterApp &) = delete;
    PrinterApp &operator=(const PrinterApp &) = delete;

    bool Running() const { return m_pid > 0; }
    const std::string &StartError() const { return m_startError; }
    int Port() const { return m_port; }
    // ipp://127.0.0.1:PORT/ipp/print, the default printer's URI; with a name,
    // that printer's (ipp/print/NAME); with a login "user:password" in it.
    std::string PrinterUri(const std::string &name = "", const std::string &login = "") const;

    // The application's command line (add, printers, status ...) against this
    // server, as root or as the user named.
    vexotest::ProcessResult Command(std::vector<std::string> args, const std::string &user = "");

    // ipptool with a test file of tests/app/ipp (or one by its absolute path), the variables
    // ("name=value", -d) and a document (-f, may be empty), to the default printer or the named
    // one, over 127.0.0.1 without a login, as root or as the user named, with ipptool's own options
    // (-L: a request with its length, not in chunks).
    vexotest::ProcessResult Ipp(const std::string &testFile,
                                const std::vector<std::string> &vars = {},
                                const std::string &document = "", const std::string &printer = "",
                                const std::string &user = "",
                                const std::vector<std::string> &options = {});
    // The same as the user named, who logs in with the password when the
    // server asks for a login (HTTP Basic), to the default printer.
    vexotest::ProcessResult LoginIpp(const std::string &user, const std::string &testFile,
                                     const std::vector<std::string> &vars = {},
                                     const std::string &document = "",
                                     const std::string &password = kPassword,
                                     const std::vector<std::string> &options = {});
    // The same as root over the command socket, where root administers.
    vexotest::ProcessResult AdminIpp(const std::string &testFile,
                                     const std::vector<std::string> &vars = {},
                                     const std::string &document = "",
                                     const std::string &printer = "");

    const std::string &Program() const { return m_program; }
    // The command socket, where root administers.
    std::string CommandSocket() const;
    std::string DeviceDirectory() const { return m_dir / "device"; }
    std::string DeviceUri() const { return "directory://" + DeviceDirectory(); }

    // What the device received: the files it wrote, one per job, in the order
    // the jobs were printed.
    std::vector<std::string> DeviceFiles() const;
    std::string Log() const;
    std::string StateFile() const;
    // The files the device wrote for the jobs of that name, in the order they
    // printed, and the last of them ("" when none).
    std::vector<std::string> DeviceFilesOf(const std::string &jobName) const;
    std::string DeviceFile(const std::string &jobName) const;
    pid_t Pid() const { return m_pid; }
    void Stop();
    // Whether the server ended by itself within the time (shut down).
    bool WaitForExit(int seconds);
    // Whether the server still runs: it has not ended by itself.
    bool Alive();
    // Ends it at once (SIGKILL), as a crash would, and starts it again on the
    // same port and state directory; false if it does not answer again (the
    // start's mending of the saved state is done when it answers).
    bool KillAndRestart();
    // Starts it again after Stop, on the same port and state directory; false
    // if it does not answer again.
    bool StartAgain();

private:
    bool Start(const std::vector<std::string> &env, const std::vector<std::string> &options);
    void ExpectNoFault();
    bool WaitUntilAnswering(int seconds);
    void Ended();
    vexotest::ProcessResult RunIpp(const std::string &uri, const std::string &testFile,
                                   const std::vector<std::string> &vars,
                                   const std::string &document, const std::string &user,
                                   const std::vector<std::string> &options);

    vexocups::TempDir m_dir;
    PamService m_pam;
    std::string m_program;  // a link to (a copy of) the application with a name of this test's own
    int m_port = 0;
    pid_t m_pid = -1;
    std::vector<std::string> m_env;
    std::vector<std::string> m_options;
    std::string m_startError;
};

// The command that runs argv as the user (setpriv with the user's groups), or
// argv itself for an empty name.
std::vector<std::string> AsUser(const std::string &user, std::vector<std::string> argv);

// The file itself where every user reads it (and runs it, if it is a program),
// else a copy that they do, in a directory of the test program's own under /tmp,
// with the file's name: what a command run as another user is given, since the
// checkout may lie below a directory that only root enters (a home of mode
// 0700). One copy a file.
std::string ReadableByAll(const std::string &path);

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
