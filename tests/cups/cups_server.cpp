/*
 * Builds a throw-away cupsd tree, runs the daemon on it as a child process and drives it with the
 * ordinary CUPS client programs. The constructor picks a port, writes the configuration, fills the
 * private ServerBin, forks cupsd and polls the port; the first step that fails leaves its reason
 * in m_startError and the later ones do not run. From then on m_pid stands for the running daemon,
 * and it returns to -1 wherever the child is known to have ended. The functions in namespace cupsd
 * sit on top: they add a queue that prints to a file, send a job, wait for it and decode that
 * file.
 */
#include "cups_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "cups_harness.h"
#include "raster_writer.h"
#include "wait.h"

namespace fs = std::filesystem;

namespace vexocups {

// modelDir stays empty, so WriteConfig keeps the system's DataDir and queues are made from a PPD
// file given by path.
ServerSetup WithBuildFilter() {
    ServerSetup setup;
    setup.filter = FilterPath();
    return setup;
}

// Binding with port 0 lets the kernel choose a free port, which getsockname then reads back. The
// socket is closed again because cupsd must bind the number itself. Returns 0 when a step fails,
// which the constructor takes as an error.
int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

bool Listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A completed connect proves that a socket listens there, so no request has to be sent.
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

namespace {

constexpr const char *kSystemServerBin = "/usr/lib/cups";
constexpr const char *kSystemDataDir = "/usr/share/cups";

// Links every entry of from into the directory to, except the names in skip.
bool LinkEntries(const std::string &from, const std::string &to,
                 const std::vector<std::string> &skip) {
    std::error_code error;
    fs::create_directories(to, error);
    for (const fs::directory_entry &entry : fs::directory_iterator(from, error)) {
        std::string name = entry.path().filename();
        // A skipped name stays free in the new directory, so that the caller can put a real
        // directory or file of its own there.
        if (std::find(skip.begin(), skip.end(), name) == skip.end()) {
            fs::create_symlink(entry.path(), to + "/" + name, error);
        }
        if (error) {
            ADD_FAILURE() << "linking " << entry.path() << ": " << error.message();
            return false;
        }
    }
    // Catches a source directory that could not be opened: the loop then has no entries, and no
    // failure has been recorded here.
    return !error;
}

std::string ServerFiles(const std::string &dir, const std::string &serverBin,
                        const std::string &dataDir) {
    return "ServerRoot " + dir +
           "/etc\n"
           "ServerBin " +
           serverBin +
           "\n"
           "DataDir " +
           dataDir +
           "\n"
           "StateDir " +
           dir +
           "/state\n"
           "CacheDir " +
           dir +
           "/cache\n"
           "RequestRoot " +
           dir +
           "/spool\n"
           "TempDir " +
           dir +
           "/spool/tmp\n"
           "AccessLog " +
           dir +
           "/log/access_log\n"
           "ErrorLog " +
           dir +
           "/log/error_log\n"
           "PageLog " +
           dir +
           "/log/page_log\n"
           "Printcap " +
           dir +
           "/printcap\n"
           "FileDevice Yes\n"
           "User lp\nGroup lp\nSystemGroup root\n";
}

std::string ServerConfig(int port) {
    return "Listen 127.0.0.1:" + std::to_string(port) + "\n" +
           "LogLevel debug\n"
           "MaxLogSize 0\n"  // the whole log stays in one file for the test to read
           "Browsing No\n"
           "WebInterface No\n"
           "DefaultAuthType None\n"
           "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
           "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
}

}  // namespace

// Never throws for a failed step of its own; callers must check Running() and report StartError().
// The port comes first because WriteConfig puts it into the Listen line, and the files must be
// complete before cupsd reads them.
PrivateCupsd::PrivateCupsd(const ServerSetup &setup) {
    if (geteuid() != 0) {
        m_startError = "cupsd runs its filters as user lp and must be started as root";
        return;
    }
    m_port = FreeLoopbackPort();
    if (m_port == 0) {
        m_startError = "no free port on 127.0.0.1";
        return;
    }
    if (WriteConfig(setup) && (setup.systemFiles || MakeServerBin(setup)) && Start()) {
        WaitForListen(30);
    }
}

// The daemon is stopped in the body, before the members are destroyed, so it no longer uses m_dir
// when that goes.
PrivateCupsd::~PrivateCupsd() {
    Stop();
}

bool PrivateCupsd::WriteConfig(const ServerSetup &setup) {
    for (const char *sub : {"etc", "log", "spool/tmp", "home"}) {
        fs::create_directories(Path(sub));
    }
    std::string dataDir = kSystemDataDir;
    // Only the path is settled here; MakeServerBin fills the directory afterwards, before the
    // start.
    std::string serverBin = setup.systemFiles ? kSystemServerBin : Path("serverbin");
    if (!setup.systemFiles && !setup.modelDir.empty()) {
        if (!MakeDataDir(setup)) {
            // MakeDataDir has already set m_startError, so it is not replaced here.
            return false;
        }
        dataDir = Path("data");
    }
    bool written = vexotest::WriteFile(Path("etc/cups-files.conf"),
                                       ServerFiles(m_dir.Path(), serverBin, dataDir)) &&
                   vexotest::WriteFile(Path("etc/cupsd.conf"), ServerConfig(m_port));
    if (!written) {
        m_startError = "cannot write the configuration";
    }
    return written;
}

// A root-owned copy of program at copy, mode 0755, as cupsd runs filters and back ends.
static bool InstallProgram(const std::string &program, const std::string &copy,
                           std::error_code &error) {
    return fs::copy_file(program, copy, error) && chown(copy.c_str(), 0, 0) == 0 &&
           chmod(copy.c_str(), 0755) == 0;
}

// The system's ServerBin by links, with filter and backend directories of our own
// that hold root-owned copies of the filter under test and of the test's back ends.
bool PrivateCupsd::MakeServerBin(const ServerSetup &setup) {
    const std::string bin = Path("serverbin");
    const std::string system = kSystemServerBin;
    std::error_code error;
    // "filter" and "backend" must not be links: the next two calls would then follow them and
    // create their entries in the system's own directories. An installed rastertovexo is left out
    // as well, since copy_file refuses a destination that exists. For the same reason a name in
    // setup.backends must differ from the system's back ends.
    bool ok = LinkEntries(system, bin, {"filter", "backend"}) &&
              LinkEntries(system + "/filter", bin + "/filter", {"rastertovexo"}) &&
              LinkEntries(system + "/backend", bin + "/backend", {}) &&
              InstallProgram(setup.filter, bin + "/filter/rastertovexo", error);
    for (const auto &[name, program] : setup.backends)
        ok = ok && InstallProgram(program, bin + "/backend/" + name, error);
    // Sets the directory modes explicitly, since those of new directories depend on the umask. The
    // empty string stands for serverbin itself.
    for (const char *dir : {"", "/filter", "/backend"})
        ok = ok && chmod((bin + dir).c_str(), 0755) == 0;
    if (!ok) {
        m_startError = "cannot set up the private ServerBin: " + error.message();
    }
    return ok;
}

// The system's DataDir by links, with a model directory that offers our PPD tree.
bool PrivateCupsd::MakeDataDir(const ServerSetup &setup) {
    std::error_code error;
    // "model" is left out so that a real directory can take its place and receive the link. With
    // modelName "vexo", a file vexojw47.ppd in modelDir is offered as vexo/vexojw47.ppd.
    bool ok = LinkEntries(kSystemDataDir, Path("data"), {"model"});
    fs::create_directories(Path("data/model"), error);
    fs::create_symlink(setup.modelDir, Path("data/model/" + setup.modelName), error);
    if (!ok || error) {
        m_startError = "cannot set up the private DataDir: " + error.message();
        return false;
    }
    return true;
}

bool PrivateCupsd::Start() {
    // The paths are all built before the fork, so the child only has to make system calls; a
    // missing cupsd is also recorded in the test process, not in the child.
    std::string cupsd = Tool("cupsd");
    std::string conf = Path("etc/cupsd.conf"), files = Path("etc/cups-files.conf");
    std::string console = Path("log/cupsd.out");
    pid_t pid = fork();
    if (pid == 0) {
        // Never outlive the test, even when it dies without running destructors.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        // -f keeps cupsd in the foreground, so the forked process id remains the daemon's and can
        // be waited for and signalled.
        execl(cupsd.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
              static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and buffered output
        // inherited from the test; WaitForListen then finds the child ended.
        _exit(127);
    }
    if (pid < 0) {
        m_startError = "fork failed";
        return false;
    }
    m_pid = pid;
    return true;
}

bool PrivateCupsd::WaitForListen(int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Looks for an early end before trying the port, so a bad configuration is reported at
        // once with its output. The child has been reaped here, so m_pid is cleared and Stop
        // cannot signal a process that later gets the same number.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_startError = "cupsd ended at start-up:\n" +
                           vexotest::ReadFile(Path("log/cupsd.out")) + ErrorLog();
            return false;
        }
        if (Listening(m_port)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_startError = "cupsd did not listen within " + std::to_string(seconds) + " s";
    Stop();
    return false;
}

std::string PrivateCupsd::Address() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

vexotest::ProcessResult PrivateCupsd::Client(const std::string &program,
                                             std::vector<std::string> args,
                                             const std::vector<std::string> &env) {
    args.insert(args.begin(), {Tool(program), "-h", Address()});
    // Through env(1), so that the variables replace inherited ones (HOME) instead of
    // following them, where libcups would not see them.
    if (!env.empty()) {
        args.insert(args.begin(), env.begin(), env.end());
        args.insert(args.begin(), Tool("env"));
    }
    return vexotest::RunProcess(args);
}

bool PrivateCupsd::WaitForJobs(const std::string &queue, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        vexotest::ProcessResult pending = Client("lpstat", {"-o", queue});
        // Empty output counts only with exit status 0, otherwise a failed query would look like an
        // empty queue. True means that the jobs have left the list, not that they printed well;
        // PrintOn decodes the output for that.
        if (pending.exited && pending.status == 0 && pending.out.empty()) {
            return true;
        }
        // A stopped queue keeps its job, so waiting on would only use up the time. This comes
        // after the empty check, so a queue with nothing left gives true even if it is disabled.
        if (Client("lpstat", {"-p", queue}).out.find("disabled") != std::string::npos) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string PrivateCupsd::ErrorLog() const {
    return vexotest::ReadFile(Path("log/error_log"));
}

void PrivateCupsd::Stop() {
    // Makes a second call harmless, such as the destructor's after a time-out. It also matters for
    // the value -1, which kill would take as every process it may signal.
    if (m_pid <= 0) {
        return;
    }
    kill(m_pid, SIGTERM);
    if (vexotest::WaitForChildEnd(m_pid, std::chrono::seconds(5))) {
        m_pid = -1;
        return;
    }
    // cupsd did not end within 5 seconds of SIGTERM. SIGKILL cannot be ignored, so the blocking
    // waitpid returns and leaves no zombie.
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

namespace cupsd {

namespace {
constexpr int kJobSeconds = 120;  // bounded wait; a sanitizer build is slow
}  // namespace

void ExpectSuccess(const vexotest::ProcessResult &run, const std::string &what) {
    EXPECT_TRUE(run.exited && run.status == 0) << what << " failed:\n" << run.out << run.err;
}

std::string AddQueue(PrivateCupsd &server, const std::string &driver, const std::string &device) {
    std::string out = device.empty() ? server.Path("jw47.out") : device;
    std::vector<std::string> admin = {"-p", "jw47", "-E", "-v", "file://" + out};
    // A leading slash marks a PPD file (-P); anything else is taken as a model name from lpinfo
    // -m, such as vexo/vexojw47.ppd.
    admin.insert(admin.end(), {driver.rfind("/", 0) == 0 ? "-P" : "-m", driver});
    ExpectSuccess(server.Client("lpadmin", admin), "lpadmin");
    return out;
}

std::vector<vexo::DecodedPage> PrintOn(PrivateCupsd &server, const std::string &dest,
                                       const std::string &out, const std::string &input,
                                       const std::vector<std::string> &lpArgs,
                                       const std::vector<std::string> &env) {
    std::vector<std::string> lp = {"-d", dest};
    lp.insert(lp.end(), lpArgs.begin(), lpArgs.end());
    lp.push_back(input);
    ExpectSuccess(server.Client("lp", lp, env), "lp");
    // Waits on jw47 rather than dest, because a job sent to an instance such as jw47/small is
    // queued under the queue's own name.
    EXPECT_TRUE(server.WaitForJobs("jw47", kJobSeconds)) << "job not completed\n"
                                                         << server.ErrorLog();
    vexotest::ProcessResult completed = server.Client("lpstat", {"-W", "completed", "-o", "jw47"});
    EXPECT_NE(completed.out.find("jw47-1"), std::string::npos) << completed.out << completed.err;
    // Serves only to hand the file's contents to DecodeOutput, with the server's log in place of
    // the filter's stderr, so that a decoding failure shows it.
    vexotest::ProcessResult printed;
    printed.out = vexotest::ReadFile(out);
    printed.err = server.ErrorLog();
    return DecodeOutput(printed).pages;
}

std::vector<vexo::DecodedPage> PrintThrough(PrivateCupsd &server, const std::string &driver,
                                            const std::string &input,
                                            const std::vector<std::string> &lpArgs) {
    std::string out = AddQueue(server, driver);
    return PrintOn(server, "jw47", out, input, lpArgs);
}

// When nothing matches, lpinfo fails with "not found".
std::string DriversFor(PrivateCupsd &server, const std::string &deviceId) {
    vexotest::ProcessResult run = server.Client("lpinfo", {"--device-id", deviceId, "-m"});
    // Only this error means that no driver matches; any other failure goes on to ExpectSuccess and
    // is recorded.
    if (run.exited && run.status != 0 &&
        run.err.find("client-error-not-found") != std::string::npos) {
        return "";
    }
    ExpectSuccess(run, "lpinfo --device-id");
    std::string drivers;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        // The line is compared whole, so a PPD that merely mentions the word stays in. If it is
        // the only line, the result is empty, just as when nothing is found.
        if (line != "everywhere IPP Everywhere") {
            drivers += line + "\n";
        }
    }
    return drivers;
}

}  // namespace cupsd

}  // namespace vexocups
