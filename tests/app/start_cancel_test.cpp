// A pending job cancelled while its thread starts it: the application's test
// build that holds the thread between its claim of the start and PAPPL's start
// (start_pause.cpp) puts the cancel there, by Cancel-Job and by Cancel-Jobs.
// The job ends canceled as a job that prints does (nothing, or its one label
// whole, from its document), and the next job prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "ipp_client.h"
#include "printer_app.h"
#include "temp_dir.h"
#include "vexo_stream.h"
#include "wait.h"

using Clock = std::chrono::steady_clock;
using vexoapptest::IppClient;
using vexoapptest::PrinterApp;

namespace {

// The test's build of the application, or the one the mend's proof names.
std::string HoldingProgram() {
    const char *path = getenv("VEXO_TEST_APP_PATH");
    return path && *path ? path : VEXO_START_PAUSE_APP_PATH;
}

// Whether the log has the text in a line of job `id`.
bool JobLogged(const PrinterApp &app, int id, const std::string &text) {
    return app.Log().find("[Job " + std::to_string(id) + "] " + text) != std::string::npos;
}

// Lets the held thread go: the FIFO opened to write (which waits for the
// thread's end of it) and closed, and removed so that no later job waits.
bool LetGo(const std::string &fifo) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    const bool removed = unlink(fifo.c_str()) == 0;
    return fd >= 0 && close(fd) == 0 && removed;
}

struct CancelCase {
    const char *name;
    ipp_op_t operation;  // Cancel-Job of the job, or Cancel-Jobs of the printer
};

void PrintTo(const CancelCase &test, std::ostream *out) {
    *out << test.name;
}

class StartCancel : public ::testing::TestWithParam<CancelCase> {
protected:
    // The cancel, as root over the command socket: whether it was answered
    // successful-ok.
    bool Cancel(int id) {
        IppClient admin(app.CommandSocket(), app.PrinterUri());
        ipp_t *request = admin.NewRequest(GetParam().operation);
        if (GetParam().operation == IPP_OP_CANCEL_JOB)
            ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        ipp_t *answer = admin.Send(request);
        const bool ok = answer && ippGetStatusCode(answer) == IPP_STATUS_OK;
        ippDelete(answer);
        return ok;
    }

    vexocups::TempDir dir;
    const std::string fifo = dir / "start-pause";
    const bool made = mkfifo(fifo.c_str(), 0600) == 0;
    PrinterApp app{{"VEXO_TEST_START_PAUSE=" + fifo}, {}, HoldingProgram()};
};

TEST_P(StartCancel, APendingJobCancelledAsItsThreadStartsItEndsCanceledWithItsDocument) {
    ASSERT_TRUE(made) << fifo;
    ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    IppClient client(app.Port(), app.PrinterUri());
    ipp_status_t status;
    const int id = client.Print(SAMPLES_DIR "/label.png", "image/png", "cancelled", &status);
    ASSERT_NE(id, 0) << ippErrorString(status);
    ASSERT_TRUE(vexotest::WaitUntil([&] { return JobLogged(app, id, "Held before its start"); },
                                    std::chrono::seconds(60), std::chrono::milliseconds(10)))
        << "the job's thread was not held: is this the test's build?\n"
        << app.Log();

    // The cancel meets the held thread: it is answered at once, or waits for
    // the start.
    std::atomic<bool> answered{false}, cancelled{false};
    std::thread cancel([&] {
        cancelled = Cancel(id);
        answered = true;
    });
    const bool met = vexotest::WaitUntil(
        [&] { return answered || JobLogged(app, id, "Canceled while its thread starts it"); },
        std::chrono::seconds(60), std::chrono::milliseconds(10));
    const bool letGo = LetGo(fifo);
    cancel.join();
    ASSERT_TRUE(met) << app.Log();
    ASSERT_TRUE(letGo) << fifo;
    EXPECT_TRUE(cancelled) << app.Log();

    // The same document again, printed once the cancelled job's thread has
    // ended (a printer's jobs take turns): its label is what the cancelled job
    // may have printed, if anything.
    const int next = client.Print(SAMPLES_DIR "/label.png", "image/png", "next", &status);
    ASSERT_NE(next, 0) << ippErrorString(status);
    EXPECT_EQ(client.WaitForFinalState(next, Clock::now() + std::chrono::seconds(60)),
              IPP_JSTATE_COMPLETED)
        << app.Log();
    const std::string label = vexotest::ReadFile(app.DeviceFile("next"));
    EXPECT_EQ(vexo::DecodeStream(label).pages.size(), 1u);

    // A cancel that reaches a job as it prints stops it at its next label, so
    // a job of one label may still end completed, that label whole, as IPP
    // lets a printer end a job it is finishing; never aborted, its document
    // never taken from under its thread.
    std::string message;
    const ipp_jstate_t state = client.JobState(id, &message);
    const std::string printed = vexotest::ReadFile(app.DeviceFile("cancelled"));
    if (state == IPP_JSTATE_COMPLETED) {
        EXPECT_EQ(printed, label);
    } else {
        EXPECT_EQ(state, IPP_JSTATE_CANCELED) << message << "\n" << app.Log();
        EXPECT_TRUE(printed.empty() || printed == label) << printed.size() << " bytes";
    }
    EXPECT_FALSE(JobLogged(app, id, "Aborted")) << app.Log();
}

INSTANTIATE_TEST_SUITE_P(Cancels, StartCancel,
                         ::testing::Values(CancelCase{"CancelJob", IPP_OP_CANCEL_JOB},
                                           CancelCase{"CancelJobs", IPP_OP_CANCEL_JOBS}),
                         [](const ::testing::TestParamInfo<CancelCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
