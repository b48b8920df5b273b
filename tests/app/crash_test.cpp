// What a kill of the printer application at any moment leaves for its next
// start: every job it answered with an id is there once, each attribute once;
// a job that was printing is aborted by the system and says why (it is not
// printed again), a pending one prints, a held one waits; the spool holds the
// files of the jobs that still need them and nothing else, and no half-written
// state; every setting it acknowledged is restored; and SIGTERM then stops it
// at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipp_client.h"
#include "label_pictures.h"
#include "printer_app.h"
#include "raster_writer.h"
#include "silent_client.h"
#include "wait.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vexoapptest::IppClient;
using vexoapptest::PrinterApp;

namespace {

// What a job the start ends says.
constexpr const char *kPrintedWhenStopped =
    "The server stopped while the job printed; it was not printed again.";
// One whose settings the kill cut short or whose end it saved in part (PAPPL
// writes a job's settings file in place, the state aside).
constexpr const char *kSavedWhenStopped =
    "The server stopped while it saved the job; it was not printed again.";

// A job as Get-Jobs answers it, with how often each attribute came.
struct JobSeen {
    ipp_jstate_t state = ipp_jstate_t(0);
    std::string message;
    std::string reasons;  // comma-separated
    std::map<std::string, int> counts;
};

std::string Text(ipp_attribute_t *attr) {
    char value[1024];
    ippAttributeString(attr, value, sizeof(value));
    return value;
}

// Every job of the printer (which-jobs all), by id.
std::map<int, JobSeen> Jobs(IppClient &client) {
    ipp_t *request = client.NewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "all");
    ipp_t *answer = client.Send(request);
    std::map<int, JobSeen> jobs;
    JobSeen job;
    int id = 0;
    auto done = [&] {
        if (id)
            jobs[id] = job;
        job = JobSeen();
        id = 0;
    };
    for (ipp_attribute_t *attr = answer ? ippFirstAttribute(answer) : nullptr; attr;
         attr = ippNextAttribute(answer)) {
        if (!ippGetName(attr)) {
            done();
            continue;
        }
        if (ippGetGroupTag(attr) != IPP_TAG_JOB)
            continue;
        const std::string name = ippGetName(attr);
        job.counts[name]++;
        if (name == "job-id")
            id = ippGetInteger(attr, 0);
        else if (name == "job-state")
            job.state = ipp_jstate_t(ippGetInteger(attr, 0));
        else if (name == "job-state-message")
            job.message = Text(attr);
        else if (name == "job-state-reasons")
            job.reasons = Text(attr);
    }
    done();
    ippDelete(answer);
    return jobs;
}

// Every attribute of every job is there once.
void ExpectEachAttributeOnce(const std::map<int, JobSeen> &jobs) {
    for (const auto &[id, job] : jobs)
        for (const auto &[name, count] : job.counts)
            EXPECT_EQ(count, 1) << "job " << id << ": " << name;
}

bool Final(ipp_jstate_t state) {
    return state >= IPP_JSTATE_CANCELED;
}

// The jobs once none is pending or printing (each final or held), or as they
// are after a minute.
std::map<int, JobSeen> SettledJobs(IppClient &client) {
    std::map<int, JobSeen> jobs;
    vexotest::WaitUntil(
        [&] {
            jobs = Jobs(client);
            return std::all_of(jobs.begin(), jobs.end(), [](const auto &job) {
                return Final(job.second.state) || job.second.state == IPP_JSTATE_HELD;
            });
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100));
    return jobs;
}

std::string SpoolOf(const PrinterApp &app) {
    return fs::path(app.StateFile()).parent_path() / "spool";
}

// The spool's job files as "ID.doc", "ID.ipp" or "ID.printing" (the job's
// document, settings and printing mark), and any other file by its name.
std::multiset<std::string> SpoolFiles(const PrinterApp &app) {
    std::multiset<std::string> files;
    for (const fs::directory_entry &entry : fs::directory_iterator(SpoolOf(app))) {
        const std::string name = entry.path().filename();
        if (name.size() < 17 || name[0] != 'p' || name[6] != 'j' || name[16] != '-') {
            files.insert(name);
            continue;
        }
        const std::string id = std::to_string(std::stoi(name.substr(7, 9)));
        const std::string ext = entry.path().extension();
        files.insert(id + (ext == ".ipp" || ext == ".printing" ? ext : ".doc"));
    }
    return files;
}

// The files the jobs still need: a held or pending job's document and
// settings.
std::multiset<std::string> NeededFiles(const std::map<int, JobSeen> &jobs) {
    std::multiset<std::string> files;
    for (const auto &[id, job] : jobs)
        if (job.state == IPP_JSTATE_HELD || job.state == IPP_JSTATE_PENDING) {
            files.insert(std::to_string(id) + ".doc");
            files.insert(std::to_string(id) + ".ipp");
        }
    return files;
}

// The spool's files but the kept labels of the jobs in the history.
std::multiset<std::string> SpoolBeyondHistory(const PrinterApp &app,
                                              const std::map<int, JobSeen> &jobs) {
    std::multiset<std::string> files = SpoolFiles(app);
    for (const auto &entry : jobs)
        files.erase(fs::path(vexoapp::KeptLabelsPath(SpoolOf(app), 1, entry.first)).filename());
    return files;
}

// The spool once it holds what the jobs need (a finished job's document and
// settings go once the state that says it finished is saved), or as it is
// after ten seconds.
std::multiset<std::string> SettledSpool(const PrinterApp &app, const std::map<int, JobSeen> &jobs) {
    const std::multiset<std::string> needed = NeededFiles(jobs);
    std::multiset<std::string> files;
    vexotest::WaitUntil(
        [&] {
            files = SpoolBeyondHistory(app, jobs);
            return files == needed;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(100));
    return files;
}

std::string Listed(const std::multiset<std::string> &names) {
    std::string list;
    for (const std::string &name : names)
        list += name + " ";
    return list;
}

// Print-Job of the raster file, held until released when hold is set: the
// job's id, 0 when it was not answered with one.
int Print(IppClient &client, const std::string &file, const std::string &name, bool hold) {
    ipp_t *request = client.NewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "image/pwg-raster");
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "om_w136h85_48x30mm");
    if (hold)
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr,
                     "indefinite");
    ipp_t *answer = client.Send(request, file.c_str());
    const int id = answer && ippGetStatusCode(answer) <= IPP_STATUS_OK_CONFLICTING
                       ? ippGetInteger(ippFindAttribute(answer, "job-id", IPP_TAG_INTEGER), 0)
                       : 0;
    ippDelete(answer);
    return id;
}

bool SetLocation(IppClient &admin, const std::string &location) {
    ipp_t *request = admin.NewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr,
                 location.c_str());
    ipp_t *answer = admin.Send(request);
    const bool set = answer && ippGetStatusCode(answer) == IPP_STATUS_OK;
    ippDelete(answer);
    return set;
}

// Stops the server by SIGTERM, whatever jobs wait (held ones, say): it must
// end within ten seconds.
void ExpectQuickStop(PrinterApp &app) {
    kill(app.Pid(), SIGTERM);
    EXPECT_TRUE(app.WaitForExit(10)) << app.Log();
}

class Crash : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    }
    // A PWG raster document of that many labels.
    std::string Document(unsigned labels) {
        std::vector<vexotest::TestPage> pages;
        for (unsigned i = 0; i < labels; i++)
            pages.push_back(vexoapptest::AppPage(i + 1));
        const std::string file = dir / ("labels-" + std::to_string(labels) + ".pwg");
        vexotest::WriteFile(file, vexotest::WriteRaster(pages, CUPS_RASTER_WRITE_PWG));
        return file;
    }

    PrinterApp app{{"LSAN_OPTIONS=suppressions=" VEXO_APP_TEST_DIR "/pappl-socket-device.supp"}};
    vexocups::TempDir dir;
};

// Sets a saved job's state where the kill left it saved, as it may leave it:
// in the state file, or in the journal of the jobs accepted since (whose lines
// start with the printer's id).
void SetSavedState(const PrinterApp &app, int id, ipp_jstate_t state) {
    bool found = false;
    std::string texts;
    for (const std::string &file : {app.StateFile(), app.StateFile() + ".journal"}) {
        std::istringstream in(vexotest::ReadFile(file));
        std::string text;
        for (std::string line; std::getline(in, line); text += line + "\n") {
            const size_t job = line.find("Job "), at = line.find(" state=\"");
            if (job == std::string::npos || line.find_first_not_of("0123456789 ") != job ||
                line.find(" id=\"" + std::to_string(id) + "\"") == std::string::npos ||
                at == std::string::npos)
                continue;
            line.replace(at, line.find('"', at + 8) - at + 1,
                         " state=\"" + std::to_string(int(state)) + "\"");
            found = true;
        }
        if (!text.empty())
            vexotest::WriteFile(file, text);
        texts += text;
    }
    ASSERT_TRUE(found) << texts;
}

// A job's spool file name but its extension, pPPPPPjJJJJJJJJJ-NAME.
std::string SpoolName(int id, const std::string &name) {
    char prefix[32];
    snprintf(prefix, sizeof prefix, "p00001j%09d-", id);
    return prefix + name;
}

// What a kill leaves of four held jobs (each spooled and saved when it was
// answered): as printing in the state, as pending with the mark of its
// printing thread, as pending, and as held.
TEST_F(Crash, AJobPrintingAtAKillIsAbortedWithItsReasonAPendingOnePrintsAHeldOneWaits) {
    IppClient client(app.Port(), app.PrinterUri());
    const std::string label = Document(1);
    std::map<std::string, int> ids;
    for (const char *name : {"printing", "marked", "pending", "held"}) {
        ids[name] = Print(client, label, name, true);
        ASSERT_NE(ids[name], 0) << name;
    }
    kill(app.Pid(), SIGKILL);
    ASSERT_TRUE(app.WaitForExit(10));
    SetSavedState(app, ids["printing"], IPP_JSTATE_PROCESSING);
    SetSavedState(app, ids["marked"], IPP_JSTATE_PENDING);
    SetSavedState(app, ids["pending"], IPP_JSTATE_PENDING);
    vexotest::WriteFile(SpoolOf(app) + "/" + SpoolName(ids["marked"], "marked") + ".printing", "");
    ASSERT_TRUE(app.StartAgain()) << app.StartError();

    {
        IppClient after(app.Port(), app.PrinterUri());
        const std::map<int, JobSeen> jobs = SettledJobs(after);
        ASSERT_EQ(jobs.size(), 4u) << app.Log();
        for (const char *ended : {"printing", "marked"}) {
            const JobSeen &job = jobs.at(ids[ended]);
            EXPECT_EQ(job.state, IPP_JSTATE_ABORTED) << ended;
            EXPECT_EQ(job.reasons, "aborted-by-system") << ended;
            EXPECT_EQ(job.message, kPrintedWhenStopped) << ended;
        }
        EXPECT_EQ(jobs.at(ids["pending"]).state, IPP_JSTATE_COMPLETED) << app.Log();
        EXPECT_NE(app.DeviceFile("pending"), "");
        EXPECT_EQ(app.DeviceFile("printing") + app.DeviceFile("marked"), "");
        EXPECT_EQ(jobs.at(ids["held"]).state, IPP_JSTATE_HELD);
        ExpectEachAttributeOnce(jobs);
        EXPECT_EQ(Listed(SettledSpool(app, jobs)), Listed(NeededFiles(jobs)));
    }
    ExpectQuickStop(app);
}

// A stop while jobs wait, one held and one pending behind a paused printer:
// the server ends at once (PAPPL's own stop waited a minute for them), and
// at the next start the held job still waits and the pending one prints.
TEST_F(Crash, AStopWithJobsWaitingEndsAtOnceAndTheyWaitForTheNextStart) {
    const std::string label = Document(1);
    int held = 0, pending = 0;
    {
        IppClient admin(app.CommandSocket(), app.PrinterUri());
        held = Print(admin, label, "held", true);
        ipp_t *answer = admin.Send(admin.NewRequest(IPP_OP_PAUSE_PRINTER));
        ASSERT_EQ(ippGetStatusCode(answer), IPP_STATUS_OK);
        ippDelete(answer);
        pending = Print(admin, label, "pending", false);
        ASSERT_NE(held, 0);
        ASSERT_NE(pending, 0);
        EXPECT_EQ(admin.JobState(pending), IPP_JSTATE_PENDING);
    }
    ExpectQuickStop(app);
    ASSERT_TRUE(app.StartAgain()) << app.StartError();
    IppClient client(app.Port(), app.PrinterUri());
    EXPECT_EQ(client.WaitForFinalState(pending,
                                       std::chrono::steady_clock::now() + std::chrono::seconds(20)),
              IPP_JSTATE_COMPLETED)
        << app.Log();
    EXPECT_EQ(client.JobState(held), IPP_JSTATE_HELD);
    EXPECT_EQ(vexotest::ReadFile(app.DeviceFile("pending")),
              vexoapptest::FilterOutput({vexoapptest::FilterPage(vexoapptest::AppPage(1), "w136h85",
                                                                 {7, 255, 1, 3, 0, 0})}));
    EXPECT_EQ(app.DeviceFile("held"), "");
}

// The job's job-state-reasons, as text.
std::string JobReasons(IppClient &client, int id) {
    ipp_t *request = client.NewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-state-reasons");
    ipp_t *answer = client.Send(request);
    char reasons[1024] = "";
    ippAttributeString(ippFindAttribute(answer, "job-state-reasons", IPP_TAG_KEYWORD), reasons,
                       sizeof(reasons));
    ippDelete(answer);
    return reasons;
}

// A stop while a client still sends a document: what the clients were told
// meanwhile (a setting, a location, a job held for later) is what the next
// start has, and so is the job whose document the stop cut short, whether the
// stop ends in PAPPL's loop (no job left) or once no job prints (a held job
// waits for the next start).
TEST_F(Crash, WhatWasAcknowledgedWhileADocumentArrivesIsThereAfterAStop) {
    const std::string label = Document(1);
    const std::string part = vexotest::ReadFile(label).substr(0, 1000);  // into the first page
    const std::string cut = "The server stopped before the document arrived whole.";
    int next = 1;  // the next job's id
    for (const bool holdAJob : {false, true}) {
        SCOPED_TRACE(holdAJob ? "a held job waits" : "no job left");
        const std::string location = holdAJob ? "shelf-2" : "shelf-1";
        const int gap = holdAJob ? 4 : 6;
        const int arriving = next++;
        int held = 0;
        {
            IppClient admin(app.CommandSocket(), app.PrinterUri());
            vexoapptest::SilentClient sender(app, part, "image/pwg-raster", "arriving");
            ASSERT_TRUE(vexoapptest::BecomesHeld(admin, arriving)) << app.Log();
            ASSERT_TRUE(SetLocation(admin, location));
            ASSERT_TRUE(admin.SetDefault("label-gap-length-default", gap));
            if (holdAJob) {
                held = Print(admin, label, "held", true);
                ASSERT_EQ(held, next++);
            }
            kill(app.Pid(), SIGTERM);
            std::string message;
            EXPECT_EQ(admin.WaitForFinalState(arriving, Clock::now() + std::chrono::seconds(10),
                                              &message),
                      IPP_JSTATE_CANCELED);
            EXPECT_EQ(message, cut);
            EXPECT_EQ(sender.Release(), arriving);
        }  // the clients hang up
        ASSERT_TRUE(app.WaitForExit(10)) << app.Log();
        ASSERT_TRUE(app.StartAgain()) << app.StartError();
        IppClient client(app.Port(), app.PrinterUri());
        EXPECT_EQ(client.PrinterAttribute("printer-location"), location);
        EXPECT_EQ(client.PrinterAttribute("label-gap-length-default"), std::to_string(gap));
        EXPECT_EQ(client.JobState(arriving), IPP_JSTATE_CANCELED);
        EXPECT_EQ(JobReasons(client, arriving), "aborted-by-system");
        if (holdAJob) {
            EXPECT_EQ(client.JobState(held), IPP_JSTATE_HELD);
        }
    }
}

// What the clients were told before a kill.
struct Answered {
    std::mutex lock;
    std::set<int> jobs;
    std::string location = "";  // the last printer-location acknowledged
    std::string sending = "";   // the one sent meanwhile, maybe set, maybe not
};

// A client printing the document again and again, every third job held,
// noting each job answered with an id.
void PrintUntilStopped(PrinterApp &app, const std::string &file, unsigned client,
                       const std::atomic<bool> &stop, Answered &answered) {
    IppClient printer(app.Port(), app.PrinterUri());
    for (unsigned i = 0; !stop; i++) {
        const int id = Print(printer, file, "c" + std::to_string(client), i % 3 == 2);
        std::lock_guard<std::mutex> lock(answered.lock);
        if (id && !stop)
            answered.jobs.insert(id);
    }
}

// An administrator setting printer-location over the command socket.
void SetLocationsUntilStopped(PrinterApp &app, unsigned round, const std::atomic<bool> &stop,
                              Answered &answered) {
    IppClient admin(app.CommandSocket(), app.PrinterUri());
    for (unsigned i = 0; !stop; i++) {
        const std::string location = "loc-" + std::to_string(round) + "-" + std::to_string(i);
        {
            std::lock_guard<std::mutex> lock(answered.lock);
            answered.sending = location;
        }
        const bool set = SetLocation(admin, location);
        std::lock_guard<std::mutex> lock(answered.lock);
        if (set && !stop)
            answered.location = location;
    }
}

// The history keeps each printer's newest finished jobs.
constexpr int kKeptJobs = 100;

// How many of the jobs newer than `id` are finished.
int FinishedAfter(const std::map<int, JobSeen> &jobs, int id) {
    int count = 0;
    for (auto job = jobs.upper_bound(id); job != jobs.end(); ++job)
        count += Final(job->second.state);
    return count;
}

TEST_F(Crash, KillsUnderJobsAndSettingChangesLoseNothingAcknowledged) {
    const std::string one = Document(1), three = Document(3);
    std::mt19937 random(47);
    std::set<int> everAnswered, endedBefore;
    std::string location;
    for (unsigned round = 0; round < 8; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        Answered answered;
        answered.location = location;
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (unsigned c = 0; c < 3; c++)
            clients.emplace_back(PrintUntilStopped, std::ref(app), c == 0 ? three : one, c,
                                 std::cref(stop), std::ref(answered));
        clients.emplace_back(SetLocationsUntilStopped, std::ref(app), round, std::cref(stop),
                             std::ref(answered));
        // A moment of the clients' work, the case under test, at which the app dies.
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 1200));
        // No answer counts once the kill is decided: one read after it was not
        // acknowledged before it.
        {
            std::lock_guard<std::mutex> lock(answered.lock);
            stop = true;
        }
        const bool restarted = app.KillAndRestart();
        for (std::thread &client : clients)
            client.join();
        ASSERT_TRUE(restarted) << app.StartError();

        IppClient client(app.Port(), app.PrinterUri());
        const std::map<int, JobSeen> jobs = SettledJobs(client);
        everAnswered.insert(answered.jobs.begin(), answered.jobs.end());
        for (int id : everAnswered) {
            if (!jobs.count(id)) {
                ASSERT_GE(FinishedAfter(jobs, id), kKeptJobs)
                    << "job " << id << " answered, then gone\n"
                    << app.Log();
                continue;
            }
            const JobSeen &job = jobs.at(id);
            EXPECT_TRUE(Final(job.state) || job.state == IPP_JSTATE_HELD)
                << "job " << id << " " << job.state;
            // A job the start ends says why, until the next start.
            if (job.state == IPP_JSTATE_ABORTED && !endedBefore.count(id)) {
                EXPECT_EQ(job.reasons, "aborted-by-system") << "job " << id;
                EXPECT_TRUE(job.message == kPrintedWhenStopped || job.message == kSavedWhenStopped)
                    << "job " << id << ": " << job.message;
            }
        }
        for (const auto &[id, job] : jobs)
            if (job.state == IPP_JSTATE_ABORTED)
                endedBefore.insert(id);
        ExpectEachAttributeOnce(jobs);
        EXPECT_EQ(Listed(SettledSpool(app, jobs)), Listed(NeededFiles(jobs)));
        EXPECT_FALSE(fs::exists(app.StateFile() + ".new"));

        const std::string restored = client.PrinterAttribute("printer-location");
        EXPECT_TRUE(restored == answered.location || restored == answered.sending)
            << "restored " << restored << ", acknowledged " << answered.location;
        location = restored;
    }
    ExpectQuickStop(app);
}

// The ids of the jobs, and whether each of them is completed.
std::set<int> Ids(const std::map<int, JobSeen> &jobs, bool *allCompleted = nullptr) {
    std::set<int> ids;
    bool completed = true;
    for (const auto &[id, job] : jobs) {
        completed = completed && job.state == IPP_JSTATE_COMPLETED;
        ids.insert(id);
    }
    if (allCompleted)
        *allCompleted = completed;
    return ids;
}

// The job ids of the jobs, each of them completed.
std::set<int> Completed(const std::map<int, JobSeen> &jobs) {
    for (const auto &[id, job] : jobs)
        EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << "job " << id;
    return Ids(jobs);
}

// The jobs once the history is what it must be (every job ended, those beyond
// it gone once their end is saved), or as they are after a minute.
std::map<int, JobSeen> HistoryOnceItIs(IppClient &client, const std::set<int> &ids) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::map<int, JobSeen> jobs = Jobs(client);
        bool completed = false;
        if ((Ids(jobs, &completed) == ids && completed) || Clock::now() > deadline)
            return jobs;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Whether the state file, once saved again (or after ten seconds), names none
// of the jobs.
bool SavedWithout(const PrinterApp &app, const std::vector<int> &ids) {
    auto names = [&] {
        std::istringstream state(vexotest::ReadFile(app.StateFile()));
        for (std::string line; std::getline(state, line);)
            for (int id : ids)
                if (line.rfind("Job ", 0) == 0 &&
                    line.find(" id=\"" + std::to_string(id) + "\"") != std::string::npos)
                    return true;
        return false;
    };
    for (int i = 0; i < 100 && names(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return !names();
}

// The history keeps the printer's newest finished jobs without their
// documents, and shows the same after a kill.
TEST_F(Crash, TheHistoryKeepsTheNewestFinishedJobsWithoutTheirDocumentsAcrossAKill) {
    const std::string one = Document(1);
    IppClient client(app.Port(), app.PrinterUri());
    std::vector<int> ids;
    for (int i = 0; i < kKeptJobs + 10; i++) {
        ids.push_back(Print(client, one, "h" + std::to_string(i), false));
        ASSERT_NE(ids.back(), 0) << "job " << i;
    }
    const std::set<int> newest(ids.end() - kKeptJobs, ids.end());
    std::map<int, JobSeen> jobs = HistoryOnceItIs(client, newest);
    EXPECT_EQ(Completed(jobs), newest);
    EXPECT_EQ(Listed(SettledSpool(app, jobs)), "");
    EXPECT_TRUE(SavedWithout(app, {ids.begin(), ids.end() - kKeptJobs}));

    ASSERT_TRUE(app.KillAndRestart()) << app.StartError();
    IppClient again(app.Port(), app.PrinterUri());
    jobs = Jobs(again);
    EXPECT_EQ(Completed(jobs), newest);
    ExpectEachAttributeOnce(jobs);
    EXPECT_EQ(Listed(SettledSpool(app, jobs)), "");
}

// What earlier kills may leave in the spool: a state half written, the
// document of a job the state never named, a job's settings without a job,
// a printing mark of a job that ended, a test page no job prints; all gone at
// the start, and every file that is no job's kept.
TEST_F(Crash, TheStartRemovesFilesNoJobNeeds) {
    const std::string spool = SpoolOf(app);
    app.Stop();
    const std::vector<std::string> left = {"p00001j000000777-lost.pwg", "p00001j000000778-x.ipp",
                                           "p00001j000000779-y.printing", "test-page-abcdef.png"};
    for (const std::string &name : left)
        vexotest::WriteFile(spool + "/" + name, "left");
    vexotest::WriteFile(spool + "/notes.txt", "not a job's");
    vexotest::WriteFile(app.StateFile() + ".new", "DNSSDName cut sho");
    ASSERT_TRUE(app.StartAgain()) << app.StartError();
    EXPECT_EQ(Listed(SpoolFiles(app)), "notes.txt ");
    EXPECT_FALSE(fs::exists(app.StateFile() + ".new"));
}

// A state that cannot be read (here a directory in its place) says nothing of
// the jobs, so the start removes nothing from the spool and says why.
TEST_F(Crash, AStateThatCannotBeReadLeavesTheSpoolAsItIs) {
    const std::string spool = SpoolOf(app);
    app.Stop();
    vexotest::WriteFile(spool + "/p00001j000000777-kept.pwg", "a job's, maybe");
    fs::remove(app.StateFile());
    fs::create_directory(app.StateFile());
    ASSERT_TRUE(app.StartAgain()) << app.StartError();
    EXPECT_EQ(Listed(SpoolFiles(app)), "777.doc ");
    EXPECT_NE(app.Log().find("The state is loaded as it is: cannot read " + app.StateFile() +
                             ": Is a directory"),
              std::string::npos)
        << app.Log();
}

}  // namespace
