/*
 * Builds the sentences a job's user reads. A JobText is a tree: a key, which is itself the English
 * text, with parts for its placeholders, or a bare value. Said walks the tree and translates each
 * key when it has a system to ask, and Filled puts the parts in.
 */
#include "job_texts.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "job_senders.h"
#include "texts.h"

namespace vexoapp {

namespace {

// The text with its %s and %N$s put in place of the parts, and %% as %.
std::string Filled(const char *text, const std::vector<std::string> &parts) {
    std::string filled;
    size_t next = 0;
    for (const char *at = text; *at; at++) {
        if (*at != '%') {
            filled += *at;
            continue;
        }
        // A plain %s takes the part after the last one used: with parts a, b and c, "%2$s %s"
        // gives "b c".
        size_t part = next;
        const char *conversion = at + 1;
        if (isdigit(static_cast<unsigned char>(*conversion)) && conversion[1] == '$') {
            part = size_t(*conversion - '1');
            conversion += 2;
        }
        if (*conversion == 's') {
            // A placeholder without a part adds nothing.
            if (part < parts.size())
                filled += parts[part];
            next = part + 1;
            at = conversion;
        } else if (*conversion == '%') {
            filled += '%';
            at = conversion;
        } else {
            // An unknown conversion keeps its %, and the loop goes on with the character after it.
            filled += *at;
        }
    }
    return filled;
}

}  // namespace

JobText::JobText(const char *key, std::vector<JobText> parts)
    : m_key(key), m_parts(std::move(parts)) {}

JobText JobText::Value(const std::string &value) {
    JobText text;
    text.m_key = value;
    text.m_value = true;
    return text;
}

JobText JobText::Number(long long value) {
    return Value(std::to_string(value));
}

std::string JobText::English() const {
    return Said(nullptr, "en");
}

std::string JobText::In(pappl_system_t *system, const std::string &language) const {
    return Said(system, language);
}

std::string JobText::Said(pappl_system_t *system, const std::string &language) const {
    // A value returns before translation and filling, so a % in it stays.
    if (m_value)
        return m_key;
    std::vector<std::string> parts;
    for (const JobText &part : m_parts)
        parts.push_back(part.Said(system, language));
    const char *text = system ? TextIn(system, language, m_key.c_str()) : m_key.c_str();
    return Filled(text, parts);
}

void SetJobMessage(pappl_job_t *job, const JobText &text) {
    pappl_system_t *system = papplPrinterGetSystem(papplJobGetPrinter(job));
    // Passed as an argument, since a % in the text would act as a conversion in the format.
    papplJobSetMessage(job, "%s", text.In(system, JobLanguage(job)).c_str());
}

JobText ErrnoText(int number) {
    return JobText(strerror(number));
}

}  // namespace vexoapp
