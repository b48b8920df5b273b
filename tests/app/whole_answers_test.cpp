// Every IPP answer whole while many clients ask at once: each client on a
// connection of its own sends Get-Printer-Attributes and Get-Jobs in turn while
// jobs print and an administrator changes defaults. Each answer's body is read
// raw off the socket and must be exactly its Content-Length, one whole IPP
// message of that length answering its request, followed by nothing but the
// next answer, and arrive within a liveness bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipp_client.h"
#include "printer_app.h"
#include "raw_connection.h"

using Clock = std::chrono::steady_clock;
using vexoapptest::IppClient;
using vexoapptest::PrinterApp;
using vexoapptest::RawConnection;

namespace {

// How long one answer may take at most: not a speed, a sign of life (the
// sanitizer build on a shared machine is the slow case).
constexpr auto kAnswerWithin = std::chrono::seconds(10);

struct MemoryReader {
    const std::string &bytes;
    size_t at = 0;
};

ssize_t ReadFromMemory(void *context, ipp_uchar_t *buffer, size_t size) {
    MemoryReader *reader = static_cast<MemoryReader *>(context);
    const size_t n = std::min(size, reader->bytes.size() - reader->at);
    memcpy(buffer, reader->bytes.data() + reader->at, n);
    reader->at += n;
    return ssize_t(n);
}

// Why the body is not one whole IPP answer of its own length to the request
// numbered id ("" when it is).
std::string WholeAnswerFault(const std::string &body, int id) {
    MemoryReader reader{body};
    ipp_t *answer = ippNew();
    const ipp_state_t state = ippReadIO(&reader, ReadFromMemory, 1, nullptr, answer);
    std::string fault;
    if (state != IPP_STATE_DATA)
        fault = "not a whole IPP message";
    else if (reader.at != body.size())
        fault = "the IPP message ends after " + std::to_string(reader.at) + " bytes";
    else if (ippGetRequestId(answer) != id)
        fault = "request-id " + std::to_string(ippGetRequestId(answer));
    else if (ippGetStatusCode(answer) != IPP_STATUS_OK)
        fault = std::string("status ") + ippErrorString(ippGetStatusCode(answer));
    ippDelete(answer);
    return fault;
}

// What a client asks, in turn.
struct Question {
    ipp_op_t op;
    const char *requested;
    bool fixed;  // the answer is the same whatever happens meanwhile
};

constexpr Question kQuestions[] = {
    {IPP_OP_GET_PRINTER_ATTRIBUTES, "all", false},
    {IPP_OP_GET_JOBS, "all", false},
    {IPP_OP_GET_PRINTER_ATTRIBUTES, "media-col-database", true},
};

// An answer's body after its version, status and request-id.
std::string AfterRequestId(const std::string &body) {
    return body.size() < 8 ? "" : body.substr(8);
}

std::string HttpPost(int port, const std::string &body) {
    return "POST /ipp/print HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string RequestBytes(const PrinterApp &app, const Question &question, int id) {
    ipp_t *request = ippNewRequest(question.op);
    ippSetRequestId(request, id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 app.PrinterUri().c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 question.requested);
    if (question.op == IPP_OP_GET_JOBS)
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    const std::string bytes = vexoapptest::IppBytes(request);
    ippDelete(request);
    return HttpPost(app.Port(), bytes);
}

// Asks the question on the connection: "" when the answer (in *body) is whole
// and in time, else what is wrong with it.
std::string Ask(RawConnection &connection, const PrinterApp &app, const Question &question, int id,
                std::string *body) {
    if (!connection.Send(RequestBytes(app, question, id)))
        return "the request could not be sent";
    std::string header;
    const std::string fault = connection.TakeAnswer(Clock::now() + kAnswerWithin, &header, body);
    if (!header.empty() && header.compare(0, 13, "HTTP/1.1 200 ") != 0)
        return "header: " + header.substr(0, header.find('\r'));
    return fault.empty() ? WholeAnswerFault(*body, id) : fault;
}

class WholeAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    }

    // Prints label after label until told to stop, each job with a media-col
    // (as CUPS sends it) that Get-Jobs answers with.
    void PrintAll(const std::atomic<bool> &stop) {
        IppClient client(app.Port(), app.PrinterUri());
        for (int i = 0; !stop; i++) {
            ipp_t *answer =
                client.Send(LabelJob(client, "w" + std::to_string(i)), SAMPLES_DIR "/label.png");
            const int id = ippGetInteger(ippFindAttribute(answer, "job-id", IPP_TAG_INTEGER), 0);
            ippDelete(answer);
            if (id)
                client.WaitForFinalState(id, Clock::now() + std::chrono::seconds(60));
        }
    }

    static ipp_t *LabelJob(IppClient &client, const std::string &name) {
        ipp_t *request = client.NewRequest(IPP_OP_PRINT_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     "image/png");
        ipp_t *size = ippNew();
        ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 4800);
        ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 3000);
        ipp_t *media = ippNew();
        ippAddCollection(media, IPP_TAG_ZERO, "media-size", size);
        ippAddCollection(request, IPP_TAG_JOB, "media-col", media);
        ippDelete(size);
        ippDelete(media);
        return request;
    }

    // Changes defaults as an administrator (over the command socket) until told to stop.
    void ChangeDefaults(const std::atomic<bool> &stop) {
        IppClient client(app.CommandSocket(), app.PrinterUri());
        for (int i = 0; !stop; i++) {
            client.SetDefault("printer-darkness-configured", 10 + i % 80);
            client.SetDefault("label-gap-length-default", i % 10);
        }
    }

    PrinterApp app;
};

struct Faults {
    std::mutex guard;
    std::vector<std::string> seen;
    void Add(const std::string &fault) {
        std::lock_guard<std::mutex> lock(guard);
        seen.push_back(fault);
    }
};

TEST_F(WholeAnswers, EveryAnswerIsItsContentLengthAndOneWholeMessageUnderConcurrentClients) {
    constexpr unsigned kClients = 16, kRounds = 100;
    // What a lone client is answered to the fixed question.
    std::string alone;
    {
        RawConnection connection(app.Port());
        ASSERT_EQ(Ask(connection, app, kQuestions[2], 1, &alone), "");
    }
    std::atomic<bool> stop{false};
    std::thread printer([&] { PrintAll(stop); });
    std::thread admin([&] { ChangeDefaults(stop); });

    Faults faults;
    std::atomic<unsigned> answered{0};
    std::vector<std::thread> clients;
    for (unsigned c = 0; c < kClients; c++)
        clients.emplace_back([&, c] {
            RawConnection connection(app.Port());
            if (!connection.Open())
                return faults.Add("client " + std::to_string(c) + " could not connect");
            int id = 0;
            for (unsigned r = 0; r < kRounds; r++)
                for (const Question &question : kQuestions) {
                    std::string body;
                    std::string fault = Ask(connection, app, question, ++id, &body);
                    if (fault.empty() && question.fixed &&
                        AfterRequestId(body) != AfterRequestId(alone))
                        fault = "not the answer a lone client gets";
                    if (!fault.empty())
                        // The connection is out of step after a faulty answer.
                        return faults.Add("client " + std::to_string(c) + ", " +
                                          ippOpString(question.op) + " " + question.requested +
                                          " #" + std::to_string(id) + ": " + fault);
                    answered++;
                }
        });
    for (std::thread &client : clients)
        client.join();
    stop = true;
    printer.join();
    admin.join();

    // The jobs' collections were in the Get-Jobs answers too.
    IppClient client(app.Port(), app.PrinterUri());
    ipp_t *request = client.NewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "media-col");
    ipp_t *jobs = client.Send(request);
    ipp_t *media =
        ippGetCollection(ippFindAttribute(jobs, "media-col", IPP_TAG_BEGIN_COLLECTION), 0);
    ipp_t *size =
        ippGetCollection(ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION), 0);
    EXPECT_EQ(ippGetInteger(ippFindAttribute(size, "x-dimension", IPP_TAG_INTEGER), 0), 4800);
    ippDelete(jobs);

    std::string shown;
    for (size_t i = 0; i < faults.seen.size() && i < 8; i++)
        shown += faults.seen[i] + "\n";
    EXPECT_EQ(answered, kClients * kRounds * std::size(kQuestions))
        << faults.seen.size() << " clients stopped at a faulty answer:\n"
        << shown;
    app.Stop();  // a sanitizer's report fails the test here
}

}  // namespace
