#include "ipptool_report.h"

#include <cstddef>

namespace vexoapptest {

const char *OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::kPass:
            return "PASS";
        case Outcome::kFail:
            return "FAIL";
        case Outcome::kSkip:
            return "SKIP";
    }
    return "?";
}

namespace {

std::string Unescape(const std::string &text) {
    static const struct {
        const char *entity;
        char c;
    } entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        bool replaced = false;
        for (const auto &e : entities) {
            const std::string entity = e.entity;
            if (text.compare(i, entity.size(), entity) == 0) {
                out += e.c;
                i += entity.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[i];
    }
    return out;
}

// The plist as ipptool writes it: a root dict whose "Tests" array holds one
// dict a test, with its "Name", "Successful", "Skipped" and "Errors" (an array
// of strings); attribute values nest deeper and are passed over. ipptool 2.4.2
// starts a whole new plist (header, root dict, Tests array) inside the open
// Tests array for the tests of each file it INCLUDEs and closes only the last:
// each <plist> starts the levels anew.
class ReportReader {
public:
    explicit ReportReader(IppReport &report) : m_report(report) {}

    void Open(const std::string &tag) {
        if (tag == "plist") {
            m_keys.clear();
            m_testsLevel = m_errorsLevel = 0;
        }
        if (tag != "dict" && tag != "array" && tag != "plist")
            return;
        const std::string key = m_keys.empty() ? "" : m_keys.back();
        if (tag == "array" && m_keys.size() == kRootLevel && key == "Tests")
            m_testsLevel = m_keys.size() + 1;
        else if (tag == "dict" && m_testsLevel && m_keys.size() == m_testsLevel)
            m_report.tests.emplace_back();
        else if (tag == "array" && InTest() && key == "Errors")
            m_errorsLevel = m_keys.size() + 1;
        m_keys.emplace_back();
    }

    void Close(const std::string &tag) {
        if (tag == "plist")
            m_report.complete = true;
        if (tag != "dict" && tag != "array" && tag != "plist")
            return;
        if (!m_keys.empty())
            m_keys.pop_back();
        if (m_keys.size() < m_errorsLevel)
            m_errorsLevel = 0;
        if (m_keys.size() < m_testsLevel)
            m_testsLevel = 0;
    }

    void Value(const std::string &tag, const std::string &text) {
        if (m_keys.empty())
            return;
        if (tag == "key") {
            m_keys.back() = text;
            return;
        }
        const std::string &key = m_keys.back();
        if (m_keys.size() == kRootLevel && key == "ErrorMessage")
            m_report.errorMessage = text;
        if (m_errorsLevel && m_keys.size() == m_errorsLevel && tag == "string")
            m_report.tests.back().errors.push_back(text);
        if (!InTest())
            return;
        IppTestResult &test = m_report.tests.back();
        if (key == "Name")
            test.name = text;
        else if (key == "Successful" && test.outcome != Outcome::kSkip)
            test.outcome = tag == "true" ? Outcome::kPass : Outcome::kFail;
        else if (key == "Skipped" && tag == "true")
            test.outcome = Outcome::kSkip;
    }

private:
    static constexpr size_t kRootLevel = 2;  // inside <plist><dict>
    bool InTest() const {
        return m_testsLevel && m_keys.size() == m_testsLevel + 1 && !m_report.tests.empty();
    }

    IppReport &m_report;
    std::vector<std::string> m_keys;  // the last key of each open container
    size_t m_testsLevel = 0;          // containers open inside the Tests array
    size_t m_errorsLevel = 0;         // containers open inside a test's Errors
};

}  // namespace

IppReport ReadIppReport(const std::string &xml) {
    IppReport report;
    ReportReader reader(report);
    std::string openTag, text;
    size_t at = 0;
    while ((at = xml.find('<', at)) != std::string::npos) {
        const size_t end = xml.find('>', at);
        if (end == std::string::npos)
            break;
        std::string tag = xml.substr(at + 1, end - at - 1);
        const size_t next = xml.find('<', end);
        const std::string following =
            xml.substr(end + 1, (next == std::string::npos ? xml.size() : next) - end - 1);
        at = end + 1;
        if (tag.empty() || tag[0] == '?' || tag[0] == '!')
            continue;
        if (tag[0] == '/') {
            tag.erase(0, 1);
            if (tag == openTag)
                reader.Value(tag, Unescape(text));
            openTag.clear();
            reader.Close(tag);
            continue;
        }
        const bool selfClosing = tag.back() == '/';
        tag = tag.substr(0, tag.find_first_of(" /"));
        if (selfClosing) {
            reader.Value(tag, "");
            reader.Open(tag);
            reader.Close(tag);
            continue;
        }
        openTag = tag;
        text = following;
        reader.Open(tag);
    }
    return report;
}

}  // namespace vexoapptest
