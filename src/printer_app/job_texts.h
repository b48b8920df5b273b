// A job's messages (job-state-message) in the job's language, the
// attributes-natural-language of the request that created it (job_senders.h),
// while the log keeps their English. A message is kept as its English text,
// the key of its translations, whose %s are its parts: texts of their own, or
// values said as they are (numbers, names). A translation may take its parts
// in another order with %1$s, %2$s ...
#ifndef VEXO_APP_JOB_TEXTS_H
#define VEXO_APP_JOB_TEXTS_H

#include <pappl/pappl.h>

#include <string>
#include <vector>

namespace vexoapp {

class JobText {
public:
    JobText() = default;
    // Implicit: a text is written as its key where a JobText is taken.
    JobText(const char *key, std::vector<JobText> parts = {});
    // A part said as it is in every language.
    static JobText Value(const std::string &value);
    static JobText Number(long long value);

    bool Empty() const { return m_key.empty(); }
    // The English text, as the log has it.
    std::string English() const;
    // The text in the language (English where it has no text of the key).
    std::string In(pappl_system_t *system, const std::string &language) const;

private:
    std::string Said(pappl_system_t *system, const std::string &language) const;

    std::string m_key;
    bool m_value = false;
    std::vector<JobText> m_parts;
};

// Sets the job's message, in the job's language.
void SetJobMessage(pappl_job_t *job, const JobText &text);

// The text of an errno value for a job's message: the system's English text
// (strerror's) as the key, whose translations name the value (EPIPE); where
// the language has none, that English text.
JobText ErrnoText(int number);

}  // namespace vexoapp

#endif
