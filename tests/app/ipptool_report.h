// What ipptool says of each test of a run, read from its XML report (-X): the
// text report cuts long test names, the XML one keeps them whole.
#ifndef VEXO_TEST_IPPTOOL_REPORT_H
#define VEXO_TEST_IPPTOOL_REPORT_H

#include <string>
#include <vector>

namespace vexoapptest {

enum class Outcome { kPass, kFail, kSkip };

const char *OutcomeName(Outcome outcome);

struct IppTestResult {
    std::string name;
    Outcome outcome = Outcome::kFail;
    std::vector<std::string> errors;  // what ipptool expected and did not get
};

struct IppReport {
    bool complete = false;             // the report's plist ended
    std::string errorMessage;          // a fatal error of the run (a file it could not read)
    std::vector<IppTestResult> tests;  // in the order they ran, included files too
};

// Reads ipptool's XML report; a report cut short gives the tests up to the cut.
IppReport ReadIppReport(const std::string &xml);

}  // namespace vexoapptest

#endif
