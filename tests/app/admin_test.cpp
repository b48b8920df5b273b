// Who may do what to the printer application started as root: the local user
// nobody, through the command socket, IPP and the web interface, is refused
// every administrative operation and every file: device, and still prints and
// reads status; root administers everything, and a user who logs in manages
// their own jobs. Logins go through a PAM service of the test server's own.
#include <cups/cups.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "command_socket.h"
#include "cups_server.h"
#include "ipp_client.h"
#include "printer_app.h"
#include "raster_writer.h"
#include "vexo_stream.h"
#include "wait.h"

using vexoapptest::ExpectIppPass;
using vexoapptest::FormToken;
using vexoapptest::HttpAnswer;
using vexoapptest::kPassword;
using vexoapptest::PrinterApp;
using vexoapptest::WebRequest;
using vexotest::ProcessResult;

namespace fs = std::filesystem;

namespace {

constexpr const char *kNotAdministrator = "only root and the administrators' group";

bool WaitForFile(const std::string &path, int seconds) {
    return vexotest::WaitUntil(
        [&] {
            std::error_code error;
            return fs::file_size(path, error) > 0 && !error;
        },
        std::chrono::seconds(seconds), std::chrono::milliseconds(100));
}

// "name=value; ..." of the names, in their order, for each group of printer
// attributes of the answer (value "" when the group lacks it).
std::vector<std::string> PrinterGroups(ipp_t *response, const std::vector<const char *> &names) {
    std::vector<std::map<std::string, std::string>> groups;
    bool inPrinter = false;
    for (ipp_attribute_t *attr = ippFirstAttribute(response); attr;
         attr = ippNextAttribute(response)) {
        // Two printers' groups are apart by a separator, which has no name.
        const bool printer = ippGetName(attr) && ippGetGroupTag(attr) == IPP_TAG_PRINTER;
        if (printer && !inPrinter)
            groups.emplace_back();
        inPrinter = printer;
        if (!printer)
            continue;
        char text[1024];
        ippAttributeString(attr, text, sizeof(text));
        groups.back()[ippGetName(attr)] = text;
    }
    std::vector<std::string> shown;
    for (std::map<std::string, std::string> &group : groups) {
        std::string line;
        for (const char *name : names)
            line += (line.empty() ? "" : "; ") + std::string(name) + "=" + group[name];
        shown.push_back(line);
    }
    return shown;
}

class Admin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    }

    // The server has jw47 alone, idle and as it was made.
    void ExpectUnchanged() {
        EXPECT_EQ(app.Command({"printers"}).out, "jw47\n");
        ExpectIppPass(app.Ipp("printer-unchanged.test"), "the printer as it was");
    }

    std::string Login(const char *user, const char *password = kPassword) {
        return std::string(user) + ":" + password;
    }

    // The id of a job of the sample label that the user printed (without a
    // login) held, or 0.
    unsigned HeldJob(const std::string &user) {
        const ProcessResult printed =
            app.Ipp("print-held.test", {}, SAMPLES_DIR "/label.png", "", user);
        ExpectIppPass(printed, "a held job of " + user);
        const std::string shown = "job-id (integer) = ";
        const size_t at = printed.out.find(shown);
        return at == std::string::npos
                   ? 0
                   : unsigned(std::stoul(printed.out.substr(at + shown.size())));
    }

    // Get-Printers over the command socket: the attributes of the names, of
    // each printer listed (as PrinterGroups shows them).
    std::vector<std::string> ListedPrinters(const std::vector<const char *> &names) {
        vexoapptest::IppClient system(app.CommandSocket(), "ipp://localhost/ipp/system");
        ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTERS);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                     "ipp://localhost/ipp/system");
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      int(names.size()), nullptr, names.data());
        ipp_t *response = system.Send(request);
        const std::vector<std::string> listed = PrinterGroups(response, names);
        ippDelete(response);
        return listed;
    }

    // The same of the printer's answer to Get-Printer-Attributes (all) over
    // the command socket.
    std::string AnsweredAttributes(const std::string &printer,
                                   const std::vector<const char *> &names) {
        ipp_t *response =
            vexoapptest::IppClient(app.CommandSocket(), "ipp://localhost/ipp/print/" + printer)
                .PrinterAttributes();
        const std::vector<std::string> groups = PrinterGroups(response, names);
        ippDelete(response);
        return groups.size() == 1 ? groups[0] : "";
    }

    PrinterApp app;
};

TEST_F(Admin, TheCommandSocketTakesCommandsFromAdministratorsOnly) {
    const std::vector<std::vector<std::string>> commands = {
        {"add", "-d", "evil", "-v", app.DeviceUri(), "-m", "vexo_jw47"},
        {"modify", "-d", "jw47", "-o", "printer-location=elsewhere"},
        {"delete", "-d", "jw47"},
        {"default", "-d", "jw47"},
        {"pause", "-d", "jw47"},
        {"cancel", "-d", "jw47", "-a"},
        {"shutdown"},
        {"printers"},
        {"submit", "-d", "jw47", vexoapptest::ReadableByAll(SAMPLES_DIR "/label.png")}};
    for (const std::vector<std::string> &command : commands) {
        const ProcessResult run = app.Command(command, "nobody");
        EXPECT_TRUE(run.exited && run.status == 1) << command[0] << ": " << run.out << run.err;
        EXPECT_NE(run.err.find(kNotAdministrator), std::string::npos)
            << command[0] << ": " << run.err;
    }
    // The socket proper is in a directory of root and the administrators' group.
    const std::string name = fs::path(app.Program()).filename();
    const std::string link = vexoapp::CommandSocketPath(name, 0);
    EXPECT_EQ(fs::read_symlink(link), name + "/socket");
    struct stat directory;
    ASSERT_EQ(stat(link.substr(0, link.size() - 5).c_str(), &directory), 0);
    EXPECT_EQ(directory.st_mode & 07777, 0750u);
    EXPECT_EQ(directory.st_uid, 0u);
    const group *admins = getgrnam("lpadmin");
    ASSERT_NE(admins, nullptr);
    EXPECT_EQ(directory.st_gid, admins->gr_gid);
    // Nobody's command line started no server of its own either.
    EXPECT_FALSE(fs::exists(vexoapp::CommandSocketPath(fs::path(app.Program()).filename(), 65534)));
    ExpectUnchanged();
    EXPECT_TRUE(app.DeviceFiles().empty());
}

TEST_F(Admin, IppAdministrationNeedsALogin) {
    const struct {
        const char *operation;
        const char *refusal;
    } operations[] = {{"create-printer", "client-error-not-authenticated"},
                      {"set-printer-attributes", "client-error-not-authenticated"},
                      {"set-system-attributes", "client-error-not-authenticated"},
                      {"pause-printer", "client-error-not-authenticated"},
                      {"disable-printer", "client-error-not-authenticated"},
                      {"cancel-jobs", "client-error-not-authenticated"},
                      {"delete-printer", "client-error-not-authenticated"},
                      {"shutdown-all-printers", "client-error-not-authenticated"}};
    for (const auto &operation : operations) {
        const ProcessResult run =
            app.Ipp("admin-refused.test",
                    {std::string(operation.operation) + "=1", "device=" + app.DeviceUri()}, "", "",
                    "nobody");
        EXPECT_NE(run.status, 0) << operation.operation << " was done:\n" << run.out;
        EXPECT_NE(run.out.find(operation.refusal), std::string::npos) << run.out << run.err;
    }
    // PAPPL 1.3.1 has no CUPS-Add-Modify-Printer: the test file expects its refusal.
    ExpectIppPass(
        app.Ipp("admin-refused.test", {"cups-add-modify-printer=1", "device=" + app.DeviceUri()},
                "", "", "nobody"),
        "CUPS-Add-Modify-Printer");
    ExpectUnchanged();
}

// A job's owner cancels, holds and releases it, and no one else's: the user
// who logs in, or without a login the account the kernel shows at the other
// end of the loopback connection (nobody's ipptool), whatever name the request
// claims; an administrator manages every job. The jobs are the sample label,
// held until released.
TEST_F(Admin, AUserManagesTheirOwnJobsOnly) {
    const unsigned own = HeldJob("nobody"), another = HeldJob("nobody"), roots = HeldJob("root"),
                   cancelled = HeldJob("nobody");
    ASSERT_TRUE(own && another && roots && cancelled);
    const std::string wrong = "not-" + std::string(kPassword);
    const struct {
        const char *operation;
        unsigned job;
        const char *password;  // nobody's login, none if null
        const char *claimed;   // the requesting-user-name, nobody's own if null
        const char *refusal;
    } refused[] = {{"Cancel-Job", roots, nullptr, nullptr, "client-error-not-authenticated"},
                   {"Cancel-Job", roots, nullptr, "root", "client-error-not-authenticated"},
                   {"Hold-Job", roots, nullptr, "root", "client-error-not-authenticated"},
                   {"Release-Job", roots, nullptr, "root", "client-error-not-authenticated"},
                   {"Cancel-Job", roots, wrong.c_str(), nullptr, "client-error-not-authenticated"},
                   {"Cancel-Job", roots, kPassword, nullptr, "client-error-forbidden"},
                   {"Hold-Job", roots, kPassword, nullptr, "client-error-forbidden"},
                   {"Release-Job", roots, kPassword, nullptr, "client-error-forbidden"}};
    for (const auto &attempt : refused) {
        // Refused, the job is still held (4); ipptool goes on to see it (-I).
        std::vector<std::string> vars = {"operation=" + std::string(attempt.operation),
                                         "job=" + std::to_string(attempt.job), "state=4"};
        if (attempt.claimed)
            vars.push_back("requester=" + std::string(attempt.claimed));
        const ProcessResult run =
            attempt.password
                ? app.LoginIpp("nobody", "job-operation.test", vars, "", attempt.password, {"-I"})
                : app.Ipp("job-operation.test", vars, "", "", "nobody", {"-I"});
        const std::string what = std::string(attempt.operation) + " of job " +
                                 std::to_string(attempt.job) +
                                 (attempt.password ? " with a login" : " without a login") +
                                 (attempt.claimed ? " as " + std::string(attempt.claimed) : "");
        EXPECT_NE(run.status, 0) << what << " was done:\n" << run.out;
        EXPECT_NE(run.out.find(attempt.refusal), std::string::npos) << what << ":\n" << run.out;
        EXPECT_TRUE(std::regex_search(run.out, std::regex("The job's state +\\[PASS\\]")))
            << what << ":\n"
            << run.out;
    }
    // The web interface's job page is an administrator's (PAPPL's design), for
    // one's own job too.
    const std::string form =
        "session=" + FormToken(app.Port()) + "&action=cancel-job&job-id=" + std::to_string(own);
    EXPECT_EQ(WebRequest(app.Port(), "/jw47/jobs", Login("nobody"), form, true).status,
              HTTP_STATUS_FORBIDDEN);

    // Root cancels nobody's other job over IPP, and its own. (First: PAPPL
    // 1.3.1 keeps the device open after a job while other jobs wait, and
    // never closes it when they are cancelled instead.)
    for (unsigned job : {another, roots})
        ExpectIppPass(
            app.LoginIpp("root", "job-operation.test", {"job=" + std::to_string(job), "state=7"}),
            "root cancels job " + std::to_string(job));
    // Without a login nobody cancels their job, even when claiming another
    // name; with a login nobody holds and releases their other job, which
    // then prints.
    ExpectIppPass(app.Ipp("job-operation.test",
                          {"job=" + std::to_string(cancelled), "state=7", "requester=root"}, "", "",
                          "nobody"),
                  "nobody cancels their job without a login");
    ExpectIppPass(app.LoginIpp("nobody", "job-operation.test",
                               {"operation=Hold-Job", "job=" + std::to_string(own), "state=4"}),
                  "nobody holds their job");
    ExpectIppPass(app.LoginIpp("nobody", "job-operation.test",
                               {"operation=Release-Job", "job=" + std::to_string(own), "state=9"}),
                  "nobody releases their job");
    // Of the four, the released job alone reached the device: the sample label.
    const std::vector<std::string> files = app.DeviceFiles();
    ASSERT_EQ(files.size(), 1u) << app.Log();
    const vexo::DecodeResult decoded = vexo::DecodeStream(files[0]);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.pages.size(), 1u);
}

TEST_F(Admin, TheWebInterfaceAsksForALoginBeforeAnyChange) {
    const std::string token = FormToken(app.Port());
    ASSERT_FALSE(token.empty());
    const std::string form = "session=" + token + "&action=pause-printer";
    for (const char *page :
         {"/jw47/", "/jw47/delete", "/jw47/config", "/jw47/printing", "/jw47/media", "/jw47/jobs",
          "/jw47/cancelall", "/addprinter", "/config", "/security", "/logs"}) {
        const HttpAnswer answer = WebRequest(app.Port(), page, "", form, true);
        EXPECT_EQ(answer.status, HTTP_STATUS_UNAUTHORIZED) << page;
        EXPECT_EQ(answer.authenticate.rfind("Basic realm=", 0), 0u)
            << page << ": " << answer.authenticate;
    }
    ExpectUnchanged();

    // Status pages are open; administration pages take root or the group only.
    EXPECT_EQ(WebRequest(app.Port(), "/jw47/").status, HTTP_STATUS_OK);
    EXPECT_EQ(WebRequest(app.Port(), "/config").status, HTTP_STATUS_UNAUTHORIZED);
    EXPECT_EQ(WebRequest(app.Port(), "/config", Login("root", "wrong")).status,
              HTTP_STATUS_UNAUTHORIZED);
    EXPECT_EQ(WebRequest(app.Port(), "/config", Login("nobody")).status, HTTP_STATUS_FORBIDDEN);
    EXPECT_EQ(WebRequest(app.Port(), "/config", Login("root")).status, HTTP_STATUS_OK);
    // With root's login the same form pauses the printer.
    const HttpAnswer paused = WebRequest(app.Port(), "/jw47/", Login("root"), form, true);
    EXPECT_EQ(paused.status, HTTP_STATUS_OK);
    EXPECT_NE(paused.body.find("Printer paused."), std::string::npos) << paused.body;
}

TEST_F(Admin, FileDevicesAreRefused) {
    vexocups::TempDir dir;
    const std::string victim = dir / "victim";
    vexotest::WriteFile(victim, "root's own\n");
    chmod(victim.c_str(), 0600);
    for (const std::string &uri :
         std::vector<std::string>{"file://" + victim, "file://" + dir.Path(), "file:///dev/null",
                                  "directory://" + dir.Path()}) {
        const ProcessResult add = app.Command({"add", "-d", "evil", "-v", uri, "-m", "vexo_jw47"});
        EXPECT_NE(add.status, 0) << uri << ": " << add.out << add.err;
    }
    EXPECT_EQ(vexotest::ReadFile(victim), "root's own\n");
    EXPECT_NE(app.Log().find("File devices are not available: file://" + victim),
              std::string::npos);
    ExpectUnchanged();
}

// nobody prints through IPP (the command line with -u, ipptool) and reads the
// printer's status. The device directory makes only new files of the server's
// own: a link and another user's file planted where the next files would go
// are left as they are.
TEST_F(Admin, AnyUserPrintsAndReadsStatus) {
    vexocups::TempDir dir;
    const std::string victim = dir / "victim";
    vexotest::WriteFile(victim, "root's own\n");
    // The device names its files job-NNNNNN-NAME.prn; the command line's job is named
    // after its file.
    fs::create_symlink(victim, app.DeviceDirectory() + "/job-000001-label.png.prn");
    const std::string theirs = app.DeviceDirectory() + "/job-000002-label.png.prn";
    vexotest::WriteFile(theirs, "nobody's own\n");
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);

    const ProcessResult submit = app.Command({"submit", "-u", app.PrinterUri("jw47"),
                                              vexoapptest::ReadableByAll(SAMPLES_DIR "/label.png")},
                                             "nobody");
    EXPECT_EQ(submit.status, 0) << submit.out << submit.err;
    const std::string label = app.DeviceDirectory() + "/job-000003-label.png.prn";
    ASSERT_TRUE(WaitForFile(label, 60)) << app.Log();
    EXPECT_EQ(vexotest::ReadFile(victim), "root's own\n");
    EXPECT_EQ(vexotest::ReadFile(theirs), "nobody's own\n");
    struct stat info;
    ASSERT_EQ(lstat(label.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 0u);

    ExpectIppPass(app.Ipp("print-label.test", {"format=image/png", "media=om_w136h85_48x30mm"},
                          SAMPLES_DIR "/label.png", "", "nobody"),
                  "printing as nobody");
    ExpectIppPass(app.Ipp("printer-attributes.test", {}, "", "", "nobody"), "status as nobody");
    const ProcessResult status = app.Command({"status", "-u", app.PrinterUri("jw47")}, "nobody");
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("idle"), std::string::npos) << status.out;
    // Both jobs' files: the two planted ones are not the device's.
    std::vector<std::string> printed;
    vexotest::WaitUntil(
        [&] {
            printed = app.DeviceFiles();
            return printed.size() >= 4;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100));
    ASSERT_EQ(printed.size(), 4u) << app.Log();
    for (size_t i = 2; i < printed.size(); i++) {
        const vexo::DecodeResult decoded = vexo::DecodeStream(printed[i]);
        EXPECT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.pages.size(), 1u);
    }
}

TEST_F(Admin, RootAdministersEverythingOverTheSocket) {
    const std::string second = app.DeviceUri();
    EXPECT_EQ(app.Command({"add", "-d", "second", "-v", second, "-m", "vexo_jw47"}).status, 0);
    ExpectIppPass(
        app.AdminIpp("set-defaults.test",
                     {"darkness=80", "speed=2540", "gap=4", "alignment=center"}, "", "second"),
        "setting defaults");
    // Each printer answers with its own printer-id, which "delete" looks the
    // printer up by; Get-Printers too, for every printer it lists.
    EXPECT_EQ(
        vexoapptest::IppClient(app.Port(), app.PrinterUri("jw47")).PrinterAttribute("printer-id"),
        "1");
    EXPECT_EQ(
        vexoapptest::IppClient(app.Port(), app.PrinterUri("second")).PrinterAttribute("printer-id"),
        "2");
    EXPECT_EQ(ListedPrinters({"printer-name", "printer-id"}),
              (std::vector<std::string>{"printer-name=jw47; printer-id=1",
                                        "printer-name=second; printer-id=2"}));
    const ProcessResult deleted = app.Command({"delete", "-d", "second"});
    EXPECT_TRUE(deleted.exited && deleted.status == 0) << deleted.out << deleted.err;
    EXPECT_EQ(deleted.out + deleted.err, "");
    EXPECT_EQ(app.Command({"printers"}).out, "jw47\n");
    const ProcessResult shutdown = app.Command({"shutdown"});
    EXPECT_EQ(shutdown.status, 0) << shutdown.err;
    EXPECT_TRUE(app.WaitForExit(70));  // PAPPL 1.3.1 takes about 30 s to notice
}

// Get-Printers lists each printer with the attributes it answers
// Get-Printer-Attributes with, those the application mends among them.
TEST_F(Admin, GetPrintersListsEachPrinterAsItAnswersItself) {
    ASSERT_EQ(app.Command({"add", "-d", "second", "-v", app.DeviceUri(), "-m", "vexo_jw47"}).status,
              0);
    const std::vector<const char *> names = {"printer-name",           "printer-id",
                                             "printer-uri-supported",  "uri-security-supported",
                                             "print-darkness-default", "print-speed-default"};
    EXPECT_EQ(ListedPrinters(names),
              (std::vector<std::string>{AnsweredAttributes("jw47", names),
                                        AnsweredAttributes("second", names)}));
}

// Without a running server the command line says so and starts none, as root
// too: PAPPL's own start of a private server is refused as well.
TEST(AppCommandLine, StartsNoServerOfItsOwn) {
    vexocups::TempDir dir;
    const std::string program = dir / ("vexo-printer-app-alone-" + std::to_string(getpid()));
    fs::create_symlink(vexoapptest::AppProgram(), program);
    const std::string socket = vexoapp::CommandSocketPath(fs::path(program).filename(), getuid());
    const std::vector<std::vector<std::string>> commands = {
        {"add", "-d", "jw47", "-v", "socket://127.0.0.1:9", "-m", "vexo_jw47"},
        {"printers"},
        {"status"},
        {"shutdown"},
        {"server", "-o", "private-server=true"}};
    for (std::vector<std::string> command : commands) {
        command.insert(command.begin(), program);
        const ProcessResult run = vexotest::RunProcess(command);
        EXPECT_TRUE(run.exited && run.status == 1) << command[1] << ": " << run.err;
        EXPECT_NE(run.err.find("the server is not running"), std::string::npos)
            << command[1] << ": " << run.err;
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket))) << command[1];
    }
}

// A second server fails at its start, visibly, and leaves the first running:
// on the same port, and under the same name (the same command socket).
TEST_F(Admin, ASecondServerDoesNotStart) {
    vexocups::TempDir dir;
    const std::string other = dir / "vexo-printer-app-other";
    fs::create_symlink(vexoapptest::AppProgram(), other);
    const ProcessResult samePort = vexotest::RunProcess(
        {other, "server", "-o", "listen-hostname=127.0.0.1", "-o",
         "server-port=" + std::to_string(app.Port()), "-o", "state-directory=" + (dir / "state")});
    EXPECT_EQ(samePort.status, 1);
    EXPECT_NE(samePort.err.find("cannot listen on 127.0.0.1"), std::string::npos) << samePort.err;
    EXPECT_FALSE(fs::exists(
        fs::symlink_status(vexoapp::CommandSocketPath(fs::path(other).filename(), getuid()))));

    const ProcessResult sameName =
        vexotest::RunProcess({app.Program(), "server", "-o", "listen-hostname=127.0.0.1", "-o",
                              "server-port=" + std::to_string(vexocups::FreeLoopbackPort()), "-o",
                              "state-directory=" + (dir / "state2")});
    EXPECT_EQ(sameName.status, 1);
    EXPECT_NE(sameName.err.find("a server is running on"), std::string::npos) << sameName.err;
    ExpectUnchanged();
}

}  // namespace
