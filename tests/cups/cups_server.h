// A private cupsd on 127.0.0.1 for one test: its own configuration, spool, logs and
// ServerBin in a temporary directory, so the system's CUPS is never touched.
#ifndef VEXO_CUPS_SERVER_H
#define VEXO_CUPS_SERVER_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "cups_harness.h"

namespace vexocups {

// A port on 127.0.0.1 that nothing listens on right now, and whether something
// listens on one.
int FreeLoopbackPort();
bool Listening(int port);

struct ServerSetup {
    // Our filter: copied into the private ServerBin, root-owned, mode 0755, because
    // cupsd runs no filter that group or others may change.
    std::string filter;
    // When set, a PPD tree that cups-driverd offers as model/<modelName>.
    std::string modelDir;
    std::string modelName = "vexo";
    // The system's own ServerBin and DataDir as they are, for the installed driver:
    // cupsd then runs /usr/lib/cups/filter/rastertovexo in place (filter and
    // modelDir are not used).
    bool systemFiles = false;
    // Back ends of the test's own besides the system's: a name (the device URI's
    // scheme) and the program, copied root-owned, mode 0755 (cupsd runs it as lp).
    std::vector<std::pair<std::string, std::string>> backends;
};

// The set-up of a private cupsd that runs the build's filter.
ServerSetup WithBuildFilter();

class PrivateCupsd {
public:
    explicit PrivateCupsd(const ServerSetup &setup);  // starts it and waits until it listens
    ~PrivateCupsd();                                  // stops it by its process id
    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;

    bool Running() const { return m_pid > 0; }
    const std::string &StartError() const { return m_startError; }
    std::string Path(const std::string &name) const { return m_dir / name; }

    // "127.0.0.1:PORT", for -h of the client programs.
    std::string Address() const;

    // A client program (lp, lpadmin, lpstat, lpinfo, lpoptions) against this server;
    // env sets variables of its environment ("HOME=/some/dir").
    vexotest::ProcessResult Client(const std::string &program, std::vector<std::string> args,
                                   const std::vector<std::string> &env = {});

    // Waits until the queue has no job left that is not completed; false on time-out
    // or when the queue stopped (a filter that could not run stops it).
    bool WaitForJobs(const std::string &queue, int seconds);

    std::string ErrorLog() const;
    void Stop();

private:
    bool WriteConfig(const ServerSetup &setup);
    bool MakeServerBin(const ServerSetup &setup);
    bool MakeDataDir(const ServerSetup &setup);
    bool Start();
    bool WaitForListen(int seconds);

    TempDir m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
    std::string m_startError;
};

// Queues and jobs on a private cupsd. Each records a test failure when a step fails.
// They have a namespace of their own, so that a test file's own helpers of the same
// name stay unambiguous.
namespace cupsd {

// Records a failure unless the program ran and exited 0.
void ExpectSuccess(const vexotest::ProcessResult &run, const std::string &what);

// Adds queue jw47 with the driver (a PPD file, or a model as lpinfo -m names it)
// printing to a file: device (device, or jw47.out in the server's directory);
// returns that file's path.
std::string AddQueue(PrivateCupsd &server, const std::string &driver,
                     const std::string &device = "");

// Prints input on dest (the queue, or queue/instance) with the lp arguments, waits
// for the job and returns the stream written to out, decoded. env goes to lp.
std::vector<vexo::DecodedPage> PrintOn(PrivateCupsd &server, const std::string &dest,
                                       const std::string &out, const std::string &input,
                                       const std::vector<std::string> &lpArgs,
                                       const std::vector<std::string> &env = {});

// Adds queue jw47 printing to a file, prints input with the lp arguments, waits for
// the job and returns the decoded stream.
std::vector<vexo::DecodedPage> PrintThrough(PrivateCupsd &server, const std::string &driver,
                                            const std::string &input,
                                            const std::vector<std::string> &lpArgs);

// The PPDs lpinfo offers for a printer that reports this IEEE 1284 device ID, one
// "name make-and-model" line each; cupsd's own IPP Everywhere model is left out.
std::string DriversFor(PrivateCupsd &server, const std::string &deviceId);

}  // namespace cupsd

}  // namespace vexocups

#endif
