#include "job_outcome.h"

#include <cstdarg>
#include <cstdio>

namespace vexoapp {

void SetJobOutcome(pappl_job_t *job, const std::string &message, pappl_jreason_t reason) {
    papplJobSetMessage(job, "%s", message.c_str());
    papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
}

std::string Printed(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0)
        vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

}  // namespace vexoapp
