/*
 * Runs the printer application as a child process and talks to it from outside: by its own command
 * line, by ipptool over loopback TCP, or by its command socket. The constructor links the program
 * into a temporary directory, starts it, waits for an IPP answer and adds a printer that writes to
 * files the tests read back. A failed start is told in m_startError. The methods share m_pid,
 * which is above zero while a child is taken to run and -1 once it has been reaped. The functions
 * at the end build matching pages for the application and the filter.
 */
#include "printer_app.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pappl/pappl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "command_socket.h"
#include "cups_server.h"
#include "raster_writer.h"
#include "wait.h"

namespace fs = std::filesystem;

namespace vexoapptest {

// The process id keeps test processes apart and the counter keeps services within one process
// apart: the second service of process 4711 is vexo-app-test-4711-2.
PamService::PamService() {
    static unsigned count = 0;
    m_name = "vexo-app-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    const std::string check = m_dir / "check-password";
    // The script's exit status is that of its last test, so zero admits the login. It does not
    // look at the user name: one password serves whichever account logs in. The password stands
    // between double quotes, so it must hold nothing the shell expands there.
    vexotest::WriteFile(check,
                        "#!/bin/sh\n"
                        "# pam_exec hands the password over on standard input, ended by a NUL.\n"
                        "[ \"$(tr -d '\\000')\" = \"" +
                            std::string(kPassword) + "\" ]\n");
    chmod(check.c_str(), 0755);
    // Without expose_authtok the script would get no password to compare. The account line lets
    // any account through once the password has matched.
    vexotest::WriteFile(Path(), "auth required pam_exec.so expose_authtok quiet " + check +
                                    "\naccount required pam_permit.so\n");
}

PamService::~PamService() {
    unlink(Path().c_str());
}

// The environment and options are kept because KillAndRestart and StartAgain start the server from
// them again. The port, the link and the state directory stay the same too, so a restarted server
// finds its saved state and earlier URIs still hold.
PrinterApp::PrinterApp(const std::vector<std::string> &env, const std::vector<std::string> &options,
                       const std::string &program)
    : m_env(env), m_options(options) {
    m_port = vexocups::FreeLoopbackPort();
    // papplMainloop names its domain socket after the program: a link of this
    // test's own keeps it apart from any other instance.
    m_program = m_dir / ("vexo-printer-app-test-" + std::to_string(getpid()) + "-" +
                         std::to_string(m_port));
    fs::create_directories(m_dir / "device");
    // The link may lead to a copy: Command can run it as another user, who might not be able to
    // reach the build directory.
    fs::create_symlink(ReadableByAll(program), m_program);
    if (!Start(env, options) || !WaitUntilAnswering(60))
        return;
    vexotest::ProcessResult add =
        Command({"add", "-d", "jw47", "-v", DeviceUri(), "-m", "vexo_jw47"});
    if (!add.exited || add.status != 0)
        m_startError = "adding the printer failed: " + add.err + "\n" + Log();
}

PrinterApp::~PrinterApp() {
    Stop();
}

std::string PrinterApp::PrinterUri(const std::string &name, const std::string &login) const {
    return "ipp://" + (login.empty() ? "" : login + "@") + "127.0.0.1:" + std::to_string(m_port) +
           "/ipp/print" + (name.empty() ? "" : "/" + name);
}

// True means only that the fork succeeded. A program that cannot be run shows later, when
// WaitUntilAnswering finds the child ended.
bool PrinterApp::Start(const std::vector<std::string> &env,
                       const std::vector<std::string> &options) {
    std::vector<std::string> args = {m_program, "server",
                                     "-o",      "listen-hostname=127.0.0.1",
                                     "-o",      "server-port=" + std::to_string(m_port),
                                     "-o",      "state-directory=" + (m_dir / "state"),
                                     "-o",      "device-directory=" + DeviceDirectory(),
                                     "-o",      "log-level=debug",
                                     "-o",      "auth-service=" + m_pam.Name()};
    for (const std::string &option : options) {
        args.push_back("-o");
        args.push_back(option);
    }
    const std::string console = m_dir / "console.txt";
    pid_t pid = fork();
    if (pid == 0) {
        // The setting survives execv of an ordinary program. The kernel sends the signal when the
        // thread that forked ends, so the server must be started from a thread that outlives its
        // use.
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
        // Appending keeps the console of earlier runs after a restart, so ExpectNoFault looks at
        // those as well.
        int out = open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(out, 1);
        dup2(out, 2);
        // putenv keeps the pointer it is given, so each variable gets a string of its own; execv
        // discards them with the rest of the memory.
        for (const std::string &variable : env)
            putenv(strdup(variable.c_str()));
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit rather than exit: the child must not run the test program's exit handlers or flush
        // its copied output buffers a second time.
        _exit(127);
    }
    m_pid = pid;
    if (pid < 0)
        m_startError = "fork failed";
    return pid > 0;
}

namespace {

// Whether the server on the port answers an IPP request. A port that takes
// connections does not say so: the server listens before it mends and loads
// its saved state (so that a second server on the port fails before it
// touches the first one's state), and answers only once that is done.
bool Answers(int port) {
    // The 1000 ms limit the connecting only, not the wait for the answer.
    http_t *http = httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED,
                                1, 1000, nullptr);
    if (!http)
        return false;
    ipp_t *request = ippNewRequest(IPP_OP_GET_SYSTEM_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 "ipp://localhost/ipp/system");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "system-state");
    // cupsDoRequest frees the request, so only the answer is deleted here, after its status has
    // been read. An answer with an IPP error status counts as none.
    ipp_t *answer = cupsDoRequest(http, request, "/ipp/system");
    const bool answered = answer && ippGetStatusCode(answer) == IPP_STATUS_OK;
    ippDelete(answer);
    httpClose(http);
    return answered;
}

}  // namespace

// The deadline is looked at between attempts, so a slow attempt can overrun it. Either failure
// leaves m_startError set and m_pid at -1.
bool PrinterApp::WaitUntilAnswering(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // This call reaps the child, so its number must be forgotten at once: the system may give
        // it to another process, which Stop would then signal.
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            m_startError = "the application ended at start-up:\n" +
                           vexotest::ReadFile(m_dir / "console.txt") + Log();
            return false;
        }
        if (vexocups::Listening(m_port) && Answers(m_port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_startError = "the application did not answer within " + std::to_string(seconds) + " s";
    Stop();
    return false;
}

// For a user "nobody" of group 65534, the command becomes setpriv --reuid=nobody --regid=65534
// --init-groups -- COMMAND. The "--" keeps the command's own options from setpriv. An unknown user
// fails the test but does not end it, hence the group to fall back on.
std::vector<std::string> AsUser(const std::string &user, std::vector<std::string> argv) {
    if (user.empty())
        return argv;
    const passwd *entry = getpwnam(user.c_str());
    EXPECT_NE(entry, nullptr) << "no user " << user;
    const std::vector<std::string> prefix = {
        vexocups::Tool("setpriv"), "--reuid=" + user,
        "--regid=" + std::to_string(entry ? entry->pw_gid : 65534), "--init-groups", "--"};
    argv.insert(argv.begin(), prefix.begin(), prefix.end());
    return argv;
}

// True when every user reads the file (and runs it, if it is a program): it and
// each directory above it let others in.
static bool EveryUserReads(const std::string &path) {
    struct stat info;
    // Only the bits for others count, not who owns the file. Modes 0644 and 0755 pass; 0744 does
    // not, since its owner may run it and others may not.
    if (stat(path.c_str(), &info) != 0 || !(info.st_mode & S_IROTH) ||
        ((info.st_mode & S_IXUSR) && !(info.st_mode & S_IXOTH)))
        return false;
    // Passing through a directory takes its execute bit, not its read bit. For /a/b/file this
    // looks at /a/b, /a and / in turn; the root is its own parent, so the loop must end there.
    for (fs::path dir = fs::absolute(path).parent_path();; dir = dir.parent_path()) {
        if (stat(dir.c_str(), &info) != 0 || !(info.st_mode & S_IXOTH))
            return false;
        if (dir == dir.root_path())
            return true;
    }
}

// A variable that is set but empty counts as unset.
std::string AppProgram() {
    const char *path = getenv("VEXO_TEST_APP_PATH");
    return path && *path ? path : VEXO_APP_PATH;
}

// The answer for a path is remembered for the life of the process, so a file changed after its
// first use is not copied again. A failed copy fails the test, returns the original path and is
// not remembered.
std::string ReadableByAll(const std::string &path) {
    static vexocups::TempDir dir{"readable"};
    static std::map<std::string, std::string> copies;
    const auto known = copies.find(path);
    if (known != copies.end())
        return known->second;
    // A path that needs no copy is remembered too and uses up a number: if it came first, the next
    // copy goes into directory 1.
    if (EveryUserReads(path))
        return copies[path] = path;
    // Each file in a directory of its own keeps its name: a job is named after its file.
    const fs::path copy = fs::path(dir / std::to_string(copies.size())) / fs::path(path).filename();
    std::error_code error;
    fs::create_directory(copy.parent_path(), error);
    if (!error)
        fs::copy_file(path, copy, error);
    if (error) {
        ADD_FAILURE() << "no copy of " << path << " in " << copy << ": " << error.message();
        return path;
    }
    // The copy has the source's mode, so the owner's execute bit tells a program from data: 0700
    // is widened to 0755, 0600 to 0644.
    const bool program =
        (fs::status(copy).permissions() & fs::perms::owner_exec) != fs::perms::none;
    if (chmod(copy.c_str(), program ? 0755 : 0644) != 0) {
        ADD_FAILURE() << "chmod " << copy << ": " << strerror(errno);
        return path;
    }
    return copies[path] = copy;
}

vexotest::ProcessResult PrinterApp::Command(std::vector<std::string> args,
                                            const std::string &user) {
    // For a sanitizer build: PAPPL's own leaks of its subcommands, which are
    // not counted on standard error either (the tests compare it whole); the
    // list where the user may read it.
    const std::string suppressions = VEXO_APP_TEST_DIR "/pappl-mainloop.supp";
    // The slow unwinder gives whole stacks through libraries built without frame pointers, which
    // the suppressions need to match.
    const std::vector<std::string> leaks = {
        "LSAN_OPTIONS=suppressions=" + (user.empty() ? suppressions : ReadableByAll(suppressions)) +
            ":print_suppressions=0",
        "ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0"};
    // The program goes in front before AsUser adds its prefix, so that setpriv comes first and
    // runs the program.
    args.insert(args.begin(), m_program);
    return vexotest::RunProcess(AsUser(user, args), "", leaks);
}

vexotest::ProcessResult PrinterApp::Ipp(const std::string &testFile,
                                        const std::vector<std::string> &vars,
                                        const std::string &document, const std::string &printer,
                                        const std::string &user,
                                        const std::vector<std::string> &options) {
    return RunIpp(PrinterUri(printer), testFile, vars, document, user, options);
}

// The user is both the login in the URI and the account ipptool runs as. The request goes to
// /ipp/print, with no printer named.
vexotest::ProcessResult PrinterApp::LoginIpp(const std::string &user, const std::string &testFile,
                                             const std::vector<std::string> &vars,
                                             const std::string &document,
                                             const std::string &password,
                                             const std::vector<std::string> &options) {
    return RunIpp(PrinterUri("", user + ":" + password), testFile, vars, document, user, options);
}

vexotest::ProcessResult PrinterApp::AdminIpp(const std::string &testFile,
                                             const std::vector<std::string> &vars,
                                             const std::string &document,
                                             const std::string &printer) {
    // The socket's path as the host of the URI, its slashes escaped.
    std::string host;
    for (char c : CommandSocket())
        host += c == '/' ? std::string("%2F") : std::string(1, c);
    return RunIpp("ipp://" + host + "/ipp/print" + (printer.empty() ? "" : "/" + printer), testFile,
                  vars, document, "", {});
}

vexotest::ProcessResult PrinterApp::RunIpp(const std::string &uri, const std::string &testFile,
                                           const std::vector<std::string> &vars,
                                           const std::string &document, const std::string &user,
                                           const std::vector<std::string> &options) {
    // ipptool takes its options first, then the URI, then the test file, and the steps below keep
    // that order. Each entry of vars is a NAME=VALUE pair for -d.
    std::vector<std::string> args = {vexocups::Tool("ipptool"), "-T", "60", "-t"};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string &var : vars) {
        args.push_back("-d");
        args.push_back(var);
    }
    // Another user reads copies of the files.
    const auto readable = [&user](const std::string &path) {
        return user.empty() ? path : ReadableByAll(path);
    };
    if (!document.empty()) {
        args.push_back("-f");
        args.push_back(readable(document));
    }
    args.push_back(uri);
    // An absolute path is taken as it is; a name such as print.test is looked up in
    // VEXO_APP_IPP_DIR.
    args.push_back(
        readable(testFile[0] == '/' ? testFile : std::string(VEXO_APP_IPP_DIR) + "/" + testFile));
    return vexotest::RunProcess(AsUser(user, args));
}

// The device numbers its files job-000001-NAME.prn, job-000002-NAME.prn ... in order.
std::vector<std::string> PrinterApp::DeviceFiles() const {
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(DeviceDirectory()))
        if (entry.path().filename().string().rfind("job-", 0) == 0)
            names.push_back(entry.path().string());
    // A directory is listed in no set order. The padded numbers make sorting by name the same as
    // sorting by job: 000002 comes before 000010.
    std::sort(names.begin(), names.end());
    std::vector<std::string> contents;
    for (const std::string &name : names)
        contents.push_back(vexotest::ReadFile(name));
    return contents;
}

std::string PrinterApp::Log() const {
    return vexotest::ReadFile(m_dir / "state/app.log");
}

std::string PrinterApp::CommandSocket() const {
    // getuid() fits because the server is forked from this process and Start does not change its
    // account.
    return vexoapp::CommandSocketPath(fs::path(m_program).filename(), getuid());
}

std::string PrinterApp::StateFile() const {
    // This name is fixed, unlike the socket's, which follows the link.
    return m_dir / "state/vexo-printer-app.state";
}

// Matches by the end of the name, so "label" finds job-000003-label.prn and also
// job-000004-my-label.prn. Tests that need one job's files should choose names with that in mind.
std::vector<std::string> PrinterApp::DeviceFilesOf(const std::string &jobName) const {
    std::vector<std::string> names;
    const std::string tail = "-" + jobName + ".prn";
    for (const fs::directory_entry &entry : fs::directory_iterator(DeviceDirectory())) {
        const std::string name = entry.path().filename();
        // The length is tested before the comparison: for a shorter name the subtraction would
        // wrap around and compare would throw.
        if (name.rfind("job-", 0) == 0 && name.size() > tail.size() &&
            name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
            names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The last name has the highest job number, so this is the newest file of that job name, or an
// empty string when there is none.
std::string PrinterApp::DeviceFile(const std::string &jobName) const {
    const std::vector<std::string> names = DeviceFilesOf(jobName);
    return names.empty() ? "" : names.back();
}

// SIGKILL gives the server no chance to save or tidy up, so the new one starts from whatever was
// on disk. The old process is reaped first, so that it no longer holds the port.
bool PrinterApp::KillAndRestart() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        Ended();
    }
    return Start(m_env, m_options) && WaitUntilAnswering(60);
}

// Only for a server that has already ended: Start overwrites m_pid, and a child still running
// would be lost to Stop.
bool PrinterApp::StartAgain() {
    return Start(m_env, m_options) && WaitUntilAnswering(60);
}

void PrinterApp::Stop() {
    // This also guards the signal below: kill with -1 would reach every process this user may
    // signal. It makes a second Stop harmless, as when the destructor follows a test's own call.
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    if (!vexotest::WaitForChildEnd(m_pid, std::chrono::seconds(10))) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    Ended();
}

// Sends no signal; the server must end by itself or by the test's doing. True also when none was
// running.
bool PrinterApp::WaitForExit(int seconds) {
    if (m_pid > 0 && vexotest::WaitForChildEnd(m_pid, std::chrono::seconds(seconds)))
        Ended();
    return m_pid <= 0;
}

bool PrinterApp::Alive() {
    // An ended child keeps its process id until it is reaped, so only waitpid can tell. Asking can
    // therefore run Ended and add test failures.
    if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == m_pid)
        Ended();
    return m_pid > 0;
}

void PrinterApp::Ended() {
    m_pid = -1;
    // Its command socket, left behind only when it had to be killed.
    vexoapp::CommandSocket(fs::path(m_program).filename()).Remove();
    // Checked only after the process has gone, since LeakSanitizer reports at exit.
    ExpectNoFault();
}

// In a sanitizer build the application reports its faults on its console.
void PrinterApp::ExpectNoFault() {
    const std::string console = vexotest::ReadFile(m_dir / "console.txt");
    for (const char *fault : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        EXPECT_EQ(console.find(fault), std::string::npos) << console;
}

void ExpectIppPass(const vexotest::ProcessResult &run, const std::string &what) {
    EXPECT_TRUE(run.exited && run.status == 0) << what << ":\n" << run.out << run.err;
    // A test file ipptool cannot read is reported on standard error only.
    EXPECT_EQ(run.err.find("ipptool: "), std::string::npos) << what << ":\n" << run.err;
}

vexotest::TestPage AppPage(const vexotest::LuminanceAt &luminance, const char *media) {
    vexotest::TestPage page;
    cupsRasterInitPWGHeader(&page.header, pwgMediaForPWG(media), "sgray_8", 203, 203, "one-sided",
                            nullptr);
    // In sgray_8 a pixel is one byte, so a line is as many bytes as it has pixels and y * width +
    // x finds the pixel. Zero is black and 255 white.
    const unsigned width = page.header.cupsWidth;
    page.pixels.resize(size_t(page.header.cupsBytesPerLine) * page.header.cupsHeight);
    for (unsigned y = 0; y < page.header.cupsHeight; y++)
        for (unsigned x = 0; x < width; x++)
            page.pixels[size_t(y) * width + x] = luminance(x, y);
    return page;
}

vexotest::TestPage AppPage(unsigned seed, const char *media) {
    pwg_media_t *size = pwgMediaForPWG(media);
    // PWG sizes are in hundredths of a millimetre, 2540 to the inch. At 203 dpi a label of 10160
    // by 15240 becomes 812 by 1218 dots, the size the header gets for the same media, so GetPixel
    // stays within the label.
    vexotest::TestPage label =
        vexotest::MakePage(unsigned(size->width * 203 / 2540), unsigned(size->length * 203 / 2540));
    vexotest::DrawLabel(label, seed);
    return AppPage([&](unsigned x, unsigned y) { return label.GetPixel(x, y) ? 0 : 255; }, media);
}

vexotest::TestPage FilterPage(const vexotest::TestPage &appPage, const char *sizeName,
                              const std::vector<unsigned> &settings, unsigned mode) {
    const unsigned width = appPage.header.cupsWidth;
    vexotest::TestPage page = vexotest::MakeGreyPage(
        width, appPage.header.cupsHeight, {CUPS_CSPACE_SW, 8, 8},
        [&](unsigned x, unsigned y) { return appPage.pixels[size_t(y) * width + x]; }, mode);
    snprintf(page.header.cupsPageSizeName, sizeof(page.header.cupsPageSizeName), "%s", sizeName);
    // The header has room for 16 integers, so settings must hold no more.
    for (size_t i = 0; i < settings.size(); i++)
        page.header.cupsInteger[i] = settings[i];
    return page;
}

std::string FilterOutput(const std::vector<vexotest::TestPage> &pages) {
    // The arguments are those of a CUPS filter: job, user, title, copies and options. With no file
    // name after them, the raster is read from standard input.
    const vexotest::ProcessResult run = vexotest::RunProcess(
        {VEXO_FILTER_PATH, "1", "user", "label", "1", ""}, vexotest::WriteRaster(pages));
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

unsigned Dots(const vexo::DecodedPage &page) {
    unsigned dots = 0;
    // Counts set bits, so bytes 0xF0 and 0x01 make 5 dots. The byte is unsigned because a negative
    // char would widen with extra ones: 0xFF would count 32 instead of 8.
    for (unsigned char byte : page.bitmap)
        dots += unsigned(__builtin_popcount(byte));
    return dots;
}

}  // namespace vexoapptest
