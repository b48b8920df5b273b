// The printer application under the traffic of a shop: many clients sending
// every kind of document at the same moment, some cancelling their jobs at
// random moments, while the web interface is asked all along. No client is
// turned away for good, every job ends within a bound, the web interface
// answers throughout, and every completed job's device file is byte for byte
// what the same document printed alone made.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "ipp_client.h"
#include "printer_app.h"
#include "raster_writer.h"
#include "test_text.h"
#include "vexo_stream.h"

using Clock = std::chrono::steady_clock;
using vexoapptest::IppClient;
using vexoapptest::PrinterApp;

namespace {

struct Document {
    std::string kind, file, format;
};

struct Burst {
    unsigned clients;
    unsigned cancelEvery;  // every n-th client cancels its job; 0: none does
};

std::ostream &operator<<(std::ostream &out, const Burst &burst) {
    return out << burst.clients << " clients, cancel every " << burst.cancelEvery;
}

// How long a job may take to become final after the burst began: a minute,
// and two seconds for each job queued before it (the sanitizer build on a
// shared machine is the slow case).
Clock::duration FinalWithin(unsigned jobs) {
    return std::chrono::seconds(60 + 2 * jobs);
}

std::vector<vexotest::TestPage> Labels(unsigned first, unsigned count) {
    std::vector<vexotest::TestPage> pages;
    for (unsigned i = 0; i < count; i++)
        pages.push_back(vexoapptest::AppPage(first + i));
    return pages;
}

// One document of every kind the application takes; the raster ones hold
// several labels so that cancels land inside them.
std::vector<Document> Documents(const vexocups::TempDir &dir) {
    const std::string pwg = dir / "labels.pwg", urf = dir / "labels.urf",
                      stream = dir / "label.vexo";
    vexotest::WriteFile(pwg, vexotest::WriteRaster(Labels(20, 8), CUPS_RASTER_WRITE_PWG));
    vexotest::WriteFile(urf, vexotest::WriteRaster(Labels(40, 4), CUPS_RASTER_WRITE_APPLE));
    vexotest::WriteFile(stream, vexoapptest::FilterOutput({vexoapptest::FilterPage(
                                    vexoapptest::AppPage(5), "w136h85", {3, 1, 2, 4, 0, 0})}));
    const vexotest::ProcessResult jpeg =
        vexotest::RunProcess({vexocups::Tool("pdftoppm"), "-jpeg", "-r", "203", "-singlefile",
                              SAMPLES_DIR "/label.pdf", dir / "label"});
    EXPECT_EQ(jpeg.status, 0) << jpeg.err;
    return {{"png", SAMPLES_DIR "/label.png", "image/png"},
            {"jpeg", dir / "label.jpg", "image/jpeg"},
            {"pwg", pwg, "image/pwg-raster"},
            {"urf", urf, "image/urf"},
            {"stream", stream, "application/vnd.vexo"}};
}

bool Final(ipp_jstate_t state) {
    return state >= IPP_JSTATE_CANCELED;
}

// Prints the document as a client does: again after a moment while the
// printer is busy (PAPPL streams raster only to an idle printer).
int PrintUntilTaken(IppClient &client, const Document &doc, const std::string &name,
                    Clock::time_point deadline, ipp_status_t *status) {
    for (;;) {
        const int id = client.Print(doc.file, doc.format, name, status);
        if (id || *status != IPP_STATUS_ERROR_BUSY || Clock::now() > deadline)
            return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

class Traffic : public ::testing::TestWithParam<Burst> {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
        documents = Documents(dir);
    }

    // Each document printed alone first: what its job must make at any time.
    std::map<std::string, std::string> PrintedAlone() {
        std::map<std::string, std::string> alone;
        IppClient client(app.Port(), app.PrinterUri());
        for (const Document &doc : documents) {
            ipp_status_t status;
            const std::string name = "alone-" + doc.kind;
            const int id = client.Print(doc.file, doc.format, name, &status);
            EXPECT_NE(id, 0) << doc.kind << ": " << ippErrorString(status);
            EXPECT_EQ(client.WaitForFinalState(id, Clock::now() + std::chrono::seconds(60)),
                      IPP_JSTATE_COMPLETED)
                << doc.kind << "\n"
                << app.Log();
            alone[doc.kind] = vexotest::ReadFile(app.DeviceFile(name));
            EXPECT_TRUE(vexo::DecodeStream(alone[doc.kind]).ok) << doc.kind;
        }
        return alone;
    }

    PrinterApp app;
    vexocups::TempDir dir;
    std::vector<Document> documents;
};

struct ClientJob {
    int id = 0;
    ipp_status_t status = IPP_STATUS_OK;
    ipp_jstate_t state = ipp_jstate_t(0);
    std::string name, kind;
};

TEST_P(Traffic, EveryJobEndsAndEveryCompletedLabelIsTheOneItsDocumentMakesAlone) {
    const Burst burst = GetParam();
    const std::map<std::string, std::string> alone = PrintedAlone();
    ASSERT_FALSE(HasFailure());

    // The web interface, asked all through the burst.
    std::atomic<bool> done{false};
    std::atomic<unsigned> webAnswers{0}, webFailures{0};
    std::thread web([&] {
        for (unsigned i = 0; !done; i++) {
            const int status = vexoapptest::HttpGetStatus(app.Port(), i % 2 ? "/" : "/jw47", 20);
            (status == 200 ? webAnswers : webFailures)++;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a user's pace
        }
    });

    std::vector<ClientJob> jobs(burst.clients);
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + FinalWithin(burst.clients);
    std::atomic<unsigned> ready{0};
    std::vector<std::thread> clients;
    for (unsigned i = 0; i < burst.clients; i++)
        clients.emplace_back([&, i] {
            const Document &doc = documents[i % documents.size()];
            ClientJob &job = jobs[i];
            job.name = "c" + std::to_string(i);
            job.kind = doc.kind;
            IppClient client(app.Port(), app.PrinterUri());
            std::mt19937 random(i);
            ready++;
            while (ready < burst.clients)  // all at the same moment
                std::this_thread::yield();
            job.id = PrintUntilTaken(client, doc, job.name, deadline, &job.status);
            if (job.id && burst.cancelEvery && i % burst.cancelEvery == 0) {
                // A moment of the job, the case under test, at which it is cancelled.
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
                // Cancelled by an administrator: root over the command socket.
                IppClient(app.CommandSocket(), app.PrinterUri()).Cancel(job.id);
            }
            if (job.id)
                job.state = client.WaitForFinalState(job.id, deadline);
        });
    for (std::thread &client : clients)
        client.join();
    done = true;
    web.join();

    EXPECT_EQ(webFailures, 0u) << webAnswers << " answers";
    EXPECT_GT(webAnswers, 0u);
    unsigned completed = 0;
    for (const ClientJob &job : jobs) {
        ASSERT_NE(job.id, 0) << job.name << " (" << job.kind
                             << ") was not taken: " << ippErrorString(job.status);
        ASSERT_TRUE(Final(job.state))
            << job.name << " (" << job.kind << ") is in state " << job.state << " after the bound\n"
            << app.Log();
        const std::string device = vexotest::ReadFile(app.DeviceFile(job.name));
        if (job.state == IPP_JSTATE_COMPLETED) {
            completed++;
            EXPECT_EQ(device, alone.at(job.kind)) << job.name << " (" << job.kind << ")";
        } else {
            EXPECT_EQ(job.state, IPP_JSTATE_CANCELED) << job.name << " (" << job.kind << ")";
            const vexo::DecodeResult labels = vexo::DecodeStream(device);
            EXPECT_TRUE(labels.ok) << job.name << ": " << labels.error;  // whole labels only
        }
    }
    const unsigned cancels = burst.cancelEvery ? (burst.clients - 1) / burst.cancelEvery + 1 : 0;
    EXPECT_GE(completed, burst.clients - cancels);
    app.Stop();  // a sanitizer's report fails the test here
}

INSTANTIATE_TEST_SUITE_P(Clients, Traffic,
                         ::testing::Values(Burst{5, 2}, Burst{50, 0}, Burst{50, 3}),
                         [](const ::testing::TestParamInfo<Burst> &info) {
                             return std::to_string(info.param.clients) + "ClientsCancelEvery" +
                                    std::to_string(info.param.cancelEvery);
                         });

}  // namespace
