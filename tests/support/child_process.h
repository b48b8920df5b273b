// Runs a program as a child process with pipes on all three standard streams.
#ifndef VEXO_TEST_CHILD_PROCESS_H
#define VEXO_TEST_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

namespace vexotest {

struct ProcessResult {
    bool exited = false;  // ended by exit(); status holds its code
    int status = -1;
    bool signaled = false;  // killed; signal holds the number
    int signal = 0;
    std::string out;  // standard output bytes
    std::string err;  // standard error text
};

class ChildProcess {
public:
    // Starts argv[0] (a path) with the rest as arguments. Standard input stays
    // open for Write() until CloseInput(). The child has this process's environment
    // with each NAME=value of extraEnv in place of any inherited NAME.
    explicit ChildProcess(const std::vector<std::string> &argv,
                          const std::vector<std::string> &extraEnv = {});
    ~ChildProcess();

    pid_t Pid() const { return m_pid; }
    bool Write(const std::string &bytes);  // false once the child closed its input
    void CloseInput();
    void Signal(int sig);
    ProcessResult Wait();  // closes input, collects both streams, reaps the child

    // Bytes of standard error collected so far.
    size_t ErrorBytesSoFar();
    std::string ErrorSoFar();

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outBytes;
    std::string m_errBytes;
    std::thread m_reader;
    void *m_lock;
    bool m_waited = false;
};

// Runs the program to its end with the given standard input.
ProcessResult RunProcess(const std::vector<std::string> &argv, const std::string &input = "",
                         const std::vector<std::string> &extraEnv = {});

}  // namespace vexotest

#endif
