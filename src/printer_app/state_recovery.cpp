#include "state_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>

#include "pappl_mends/mends.h"

namespace fs = std::filesystem;

namespace vexoapp {

namespace {

// A job's file in the spool: PAPPL names them pPPPPPjJJJJJJJJJ-NAME.EXT (the
// document, NAME.ipp for the job's settings, and the application's
// NAME.printing while the job prints), the test page test-page-XXXXXX.png.
struct SpoolFile {
    std::string path;
    int printer = 0;
    int job = 0;  // 0: a test page
    bool settings = false;
    bool printing = false;  // the mark of a job whose thread printed it
};

bool Digits(const std::string &text, size_t from, size_t count) {
    if (text.size() < from + count)
        return false;
    for (size_t i = from; i < from + count; i++)
        if (!isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

bool EndsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The spool file of that name, false for a file of no job.
bool ParseSpoolName(const std::string &name, SpoolFile &file) {
    if (name.rfind("test-page-", 0) == 0 && EndsWith(name, ".png"))
        return true;
    if (name.size() < 17 || name[0] != 'p' || !Digits(name, 1, 5) || name[6] != 'j' ||
        !Digits(name, 7, 9) || name[16] != '-')
        return false;
    file.printer = std::stoi(name.substr(1, 5));
    file.job = std::stoi(name.substr(7, 9));
    file.settings = EndsWith(name, ".ipp");
    file.printing = EndsWith(name, ".printing");
    return true;
}

std::vector<SpoolFile> ListSpool(const std::string &spool) {
    std::vector<SpoolFile> files;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(spool, error)) {
        SpoolFile file;
        if (entry.is_regular_file(error) && ParseSpoolName(entry.path().filename(), file)) {
            file.path = (fs::path(spool) / entry.path().filename()).lexically_normal();
            files.push_back(file);
        }
    }
    return files;
}

using Options = std::vector<std::pair<std::string, std::string>>;

Options ParseOptions(const std::string &text) {
    cups_option_t *parsed = nullptr;
    const int count = cupsParseOptions(text.c_str(), 0, &parsed);
    Options options;
    for (int i = 0; i < count; i++)
        options.emplace_back(parsed[i].name, parsed[i].value);
    cupsFreeOptions(count, parsed);
    return options;
}

const std::string *Find(const Options &options, const std::string &name) {
    for (const auto &[key, value] : options)
        if (key == name)
            return &value;
    return nullptr;
}

void Set(Options &options, const std::string &name, const std::string &value) {
    for (auto &[key, current] : options)
        if (key == name) {
            current = value;
            return;
        }
    options.emplace_back(name, value);
}

void Drop(Options &options, const std::string &name) {
    std::erase_if(options, [&](const auto &option) { return option.first == name; });
}

// A state file line as PAPPL writes it: every value quoted, with \ before
// each \ and ".
std::string OptionsLine(const std::string &directive, const Options &options) {
    std::string line = directive;
    for (const auto &[name, value] : options) {
        line += " " + name + "=\"";
        for (char c : value) {
            if (c == '\\' || c == '"')
                line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}

// The attributes PAPPL 1.3.1's loader gives a restored job itself, through
// _papplJobCreate, before it reads the job's saved ones into the same
// attributes (system-loadsave.c, papplSystemLoadState).
constexpr const char *kLoaderAttributes[] = {
    "job-name", "job-originating-user-name", "job-id", "job-uri", "job-uuid", "job-printer-uri"};

// Reads a job's saved settings: null when the file is not whole (a kill cut
// its writing short).
ipp_t *ReadSettings(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    ipp_t *ipp = ippNew();
    const bool whole = ippReadFile(fd, ipp) == IPP_STATE_DATA;
    close(fd);
    if (whole)
        return ipp;
    ippDelete(ipp);
    return nullptr;
}

bool WriteSettings(ipp_t *ipp, const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ippWriteFile(fd, ipp) == IPP_STATE_DATA;
    return close(fd) == 0 && written;
}

// Drops the attributes the loader adds again from a job's saved settings;
// false when they are not whole or cannot be written back.
bool TidySettings(const std::string &path) {
    ipp_t *ipp = ReadSettings(path);
    if (!ipp)
        return false;
    bool changed = false;
    for (const char *name : kLoaderAttributes)
        while (ipp_attribute_t *attr = ippFindAttribute(ipp, name, IPP_TAG_ZERO)) {
            ippDeleteAttribute(ipp, attr);
            changed = true;
        }
    const bool tidy = !changed || ReplaceWhole(path, [&](const std::string &temp) {
        return WriteSettings(ipp, temp);
    });
    ippDelete(ipp);
    return tidy;
}

// A job as the state file names it.
struct SavedJob {
    int printer = 0;
    int id = 0;
    ipp_jstate_t state = IPP_JSTATE_HELD;  // PAPPL's own for a job saved without one
    std::string filename;
};

SavedJob ReadJob(int printer, const Options &options) {
    SavedJob job;
    job.printer = printer;
    if (const std::string *id = Find(options, "id"))
        job.id = atoi(id->c_str());
    if (const std::string *state = Find(options, "state"))
        job.state = ipp_jstate_t(atoi(state->c_str()));
    if (const std::string *filename = Find(options, "filename"))
        job.filename = fs::path(*filename).lexically_normal();
    return job;
}

// The spool and what the jobs of the state need of it.
class SpoolUse {
public:
    explicit SpoolUse(const std::string &spool) : m_files(ListSpool(spool)) {}

    // The saved settings of the job, "" when it has none.
    std::string SettingsOf(const SavedJob &job) const {
        for (const SpoolFile &file : m_files)
            if (file.settings && file.printer == job.printer && file.job == job.id)
                return file.path;
        return "";
    }
    // Whether the job's thread was printing it.
    bool Printing(const SavedJob &job) const {
        for (const SpoolFile &file : m_files)
            if (file.printing && file.printer == job.printer && file.job == job.id)
                return true;
        return false;
    }
    bool Has(const std::string &path) const {
        for (const SpoolFile &file : m_files)
            if (file.path == path)
                return true;
        return false;
    }
    void Need(const std::string &path) { m_needed.insert(path); }
    // Removes every job file no job needs.
    void RemoveUnneeded(pappl_system_t *system) const {
        for (const SpoolFile &file : m_files) {
            if (m_needed.count(file.path))
                continue;
            if (unlink(file.path.c_str()) == 0)
                papplLog(system, PAPPL_LOGLEVEL_INFO, "Removed %s from the spool: no job needs it.",
                         file.path.c_str());
            else if (errno != ENOENT)
                papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to remove %s from the spool: %s",
                         file.path.c_str(), strerror(errno));
        }
    }

private:
    std::vector<SpoolFile> m_files;
    std::set<std::string> m_needed;
};

// Why the restart ends the job, "" when it keeps it (noting the files it
// needs).
std::string EndReason(const SavedJob &job, SpoolUse &spool) {
    if (job.state >= IPP_JSTATE_CANCELED)
        return "";  // the history keeps no documents
    if (job.state == IPP_JSTATE_STOPPED) {
        spool.Need(job.filename);
        return "";
    }
    if (job.state == IPP_JSTATE_PROCESSING || spool.Printing(job))
        return "The server stopped while the job printed; it was not printed again.";
    if (job.filename.empty() || !spool.Has(job.filename))
        return "The server stopped before the job's document had arrived.";
    // PAPPL writes a job's settings in place and drops them once it has
    // ended, both while the state is written aside: the kill cut them short,
    // or caught the job's end half saved.
    const std::string settings = spool.SettingsOf(job);
    if (settings.empty() || !TidySettings(settings))
        return "The server stopped while it saved the job; it was not printed again.";
    spool.Need(job.filename);
    spool.Need(settings);
    return "";
}

// The job's line of the state once it is ended: aborted by the system, now,
// without its document.
void EndJob(Options &options) {
    Set(options, "state", std::to_string(int(IPP_JSTATE_ABORTED)));
    Set(options, "state_reasons", std::to_string(int(PAPPL_JREASON_ABORTED_BY_SYSTEM)));
    if (!Find(options, "completed"))
        Set(options, "completed", std::to_string(long(time(nullptr))));
    Drop(options, "filename");
}

// The printer's id of a "<Printer id=... >" line, or 0.
int PrinterId(const std::string &value) {
    std::string options = value;
    if (!options.empty() && options.back() == '>')
        options.pop_back();
    const Options parsed = ParseOptions(options);
    const std::string *id = Find(parsed, "id");
    return id ? atoi(id->c_str()) : 0;
}

// Mends a job's line of the state in place; true if it changed it.
bool MendJob(pappl_system_t *system, int printer, std::string &line, SpoolUse &spool,
             Recovery &recovery) {
    Options options = ParseOptions(line.substr(line.find(' ') + 1));
    const SavedJob job = ReadJob(printer, options);
    const std::string why = EndReason(job, spool);
    if (why.empty() && job.state >= IPP_JSTATE_CANCELED && !job.filename.empty()) {
        // A kill between the save of its end and its document's removal.
        Drop(options, "filename");
        line = OptionsLine("Job", options);
        return true;
    }
    if (why.empty()) {
        if (job.state == IPP_JSTATE_PENDING)
            recovery.printersWithPending.insert(printer);
        return false;
    }
    papplLog(system, PAPPL_LOGLEVEL_WARN, "Job %d of printer %d ended: %s", job.id, printer,
             why.c_str());
    EndJob(options);
    line = OptionsLine("Job", options);
    recovery.ended.push_back({printer, job.id, why});
    return true;
}

// Mends the state's job lines in place; true if one changed.
bool MendJobs(pappl_system_t *system, std::vector<std::string> &lines, SpoolUse &spool,
              Recovery &recovery) {
    bool changed = false;
    int printer = 0;
    for (std::string &line : lines) {
        if (line.rfind("<Printer ", 0) == 0)
            printer = PrinterId(line.substr(9));
        else if (line.rfind("Job ", 0) == 0)
            changed = MendJob(system, printer, line, spool, recovery) || changed;
    }
    return changed;
}

// The state file's lines; false with errno set if it cannot be read (none
// when there is no file). Read by open() and read(), whose errno says why
// they failed, as a failed ifstream's need not.
bool ReadLines(const std::string &path, std::vector<std::string> &lines) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    std::string text;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof(buffer))) != 0) {
        if (got < 0 && errno != EINTR)
            break;
        if (got > 0)
            text.append(buffer, size_t(got));
    }
    const int error = errno;
    close(fd);
    if (got < 0) {
        errno = error;
        return false;
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return true;
}

bool WriteLines(const std::vector<std::string> &lines, const std::string &path) {
    std::ofstream out(path, std::ios::trunc);
    for (const std::string &line : lines)
        out << line << '\n';
    out.close();
    return bool(out);
}

std::string JournalPath(const std::string &stateFile) {
    return stateFile + ".journal";
}

// The journal's whole lines: a kill may have cut its last one short.
std::vector<std::string> JournalLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!in.eof())
            lines.push_back(line);
    return lines;
}

Options JobOptions(const std::string &jobLine) {
    return ParseOptions(jobLine.substr(jobLine.find(' ') + 1));
}

int JobId(const std::string &jobLine) {
    const Options options = JobOptions(jobLine);
    const std::string *id = Find(options, "id");
    return id ? atoi(id->c_str()) : 0;
}

// Whether the state's line of a job is older than the journal's: a whole state
// written while the job's document arrived names the job without it.
bool OlderThan(const std::string &stateLine, const std::string &journalLine) {
    return !Find(JobOptions(stateLine), "filename") && Find(JobOptions(journalLine), "filename");
}

// Each printer's next job id in the state's lines, by the printer's id.
std::map<int, int> NextJobIds(const std::vector<std::string> &lines) {
    std::map<int, int> next;
    int printer = 0;
    for (const std::string &line : lines)
        if (line.rfind("<Printer ", 0) == 0)
            printer = PrinterId(line.substr(9));
        else if (line.rfind("NextJobId ", 0) == 0)
            next[printer] = atoi(line.c_str() + 10);
    return next;
}

// Puts a journal's job line in place of the state's own line of the job if
// that is older, or, if the state does not name the job and numbers its jobs
// up to it only (an older job left the history), adds it before the end of its
// printer's section and raises the printer's next job id past it. True if it
// changed the state.
bool AddJob(std::vector<std::string> &lines, int printer, int nextId, const std::string &jobLine) {
    const int id = JobId(jobLine);
    int current = 0;
    for (size_t i = 0; i < lines.size() && id > 0; i++) {
        std::string &line = lines[i];
        if (line.rfind("<Printer ", 0) == 0) {
            current = PrinterId(line.substr(9));
        } else if (current != printer) {
            continue;
        } else if (line.rfind("NextJobId ", 0) == 0) {
            if (atoi(line.c_str() + 10) <= id)
                line = "NextJobId " + std::to_string(id + 1);
        } else if (line.rfind("Job ", 0) == 0 && JobId(line) == id) {
            if (!OlderThan(line, jobLine))
                return false;
            line = jobLine;
            return true;
        } else if (line == "</Printer>") {
            if (id < nextId)
                return false;
            lines.insert(lines.begin() + long(i), jobLine);
            return true;
        }
    }
    return false;
}

// Adds the journal's jobs to the state's lines (AddJob); true if one changed
// it.
bool MergeJournal(const std::string &journal, std::vector<std::string> &lines) {
    const std::map<int, int> next = NextJobIds(lines);
    bool changed = false;
    for (const std::string &entry : JournalLines(journal)) {
        const size_t space = entry.find(' ');
        if (space == std::string::npos || entry.compare(space + 1, 4, "Job ") != 0)
            continue;
        const int printer = atoi(entry.c_str());
        const std::string jobLine = entry.substr(space + 1);
        const auto nextId = next.find(printer);
        if (nextId != next.end())
            changed = AddJob(lines, printer, nextId->second, jobLine) || changed;
    }
    return changed;
}

// The job's line in the journal: its printer's id, then its line as the state
// writes it.
std::string JournalLine(pappl_job_t *job) {
    auto text = [](const char *value) { return std::string(value ? value : ""); };
    Options options = {{"id", std::to_string(papplJobGetID(job))},
                       {"name", text(papplJobGetName(job))},
                       {"username", text(papplJobGetUsername(job))},
                       {"format", text(papplJobGetFormat(job))}};
    if (const char *filename = papplJobGetFilename(job))
        options.emplace_back("filename", filename);
    options.emplace_back("state", std::to_string(int(papplJobGetState(job))));
    if (const pappl_jreason_t reasons = papplJobGetReasons(job))
        options.emplace_back("state_reasons", std::to_string(int(reasons)));
    options.emplace_back("created", std::to_string(long(papplJobGetTimeCreated(job))));
    return std::to_string(papplPrinterGetID(papplJobGetPrinter(job))) + " " +
           OptionsLine("Job", options) + "\n";
}

// The job's settings in the spool, as the whole state writes those of a job
// still to print.
bool SaveSettings(pappl_job_t *job, std::string &error) {
    char path[1024];
    const int fd = papplJobOpenFile(job, path, sizeof(path), nullptr, "ipp", "w");
    if (fd < 0) {
        error = std::string("cannot write the job's settings: ") + strerror(errno);
        return false;
    }
    ipp_t *settings = CopyJobSettings(job);
    const bool written = ippWriteFile(fd, settings) == IPP_STATE_DATA;
    ippDelete(settings);
    if (close(fd) != 0 || !written) {
        error = std::string("cannot write ") + path;
        return false;
    }
    return true;
}

bool WriteText(const std::string &text, const std::string &path) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    return bool(out);
}

// A printer whose restored jobs wait: PAPPL's resume looks for jobs to
// start. Only an idle printer, since it would also say idle over a job
// started meanwhile.
bool StartPendingJobs(pappl_system_t *system, void *data) {
    for (int id : *static_cast<const std::set<int> *>(data)) {
        pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, id, nullptr);
        if (printer && papplPrinterGetState(printer) == IPP_PSTATE_IDLE)
            papplPrinterResume(printer);
    }
    return false;  // once
}

}  // namespace

bool ReplaceWhole(const std::string &path, const std::function<bool(const std::string &)> &write) {
    const std::string temp = path + ".new";
    if (write(temp) && rename(temp.c_str(), path.c_str()) == 0)
        return true;
    const int error = errno;
    unlink(temp.c_str());
    errno = error;
    return false;
}

bool RecoverState(pappl_system_t *system, const std::string &stateFile, const std::string &spool,
                  Recovery &recovery, std::string &error) {
    if (unlink((stateFile + ".new").c_str()) == 0)
        papplLog(system, PAPPL_LOGLEVEL_INFO, "Removed %s.new, a state the server did not finish.",
                 stateFile.c_str());
    std::vector<std::string> lines;
    if (!ReadLines(stateFile, lines)) {
        error = "cannot read " + stateFile + ": " + strerror(errno);
        return false;
    }
    const bool merged = MergeJournal(JournalPath(stateFile), lines);
    SpoolUse use(spool);
    const bool mended = MendJobs(system, lines, use, recovery);
    if ((merged || mended) && !ReplaceWhole(stateFile, [&](const std::string &temp) {
            return WriteLines(lines, temp);
        })) {
        error = "cannot write " + stateFile + ": " + strerror(errno);
        return false;
    }
    if (unlink(JournalPath(stateFile).c_str()) != 0 && errno != ENOENT)
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to remove %s: %s",
                 JournalPath(stateFile).c_str(), strerror(errno));
    use.RemoveUnneeded(system);
    return true;
}

void JobJournal::SetStateFile(const std::string &stateFile) {
    m_path = JournalPath(stateFile);
}

bool JobJournal::Add(pappl_job_t *job, std::string &error) {
    if (papplJobGetState(job) < IPP_JSTATE_STOPPED && !SaveSettings(job, error))
        return false;
    const std::string line = JournalLine(job);
    std::lock_guard<std::mutex> lock(m_mutex);
    const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && write(fd, line.data(), line.size()) == ssize_t(line.size());
    const int writeError = errno;
    if (fd >= 0 && close(fd) != 0 && written) {
        error = "cannot write " + m_path + ": " + strerror(errno);
        return false;
    }
    if (!written)
        error = "cannot write " + m_path + ": " + strerror(writeError);
    return written;
}

size_t JobJournal::Length() {
    std::lock_guard<std::mutex> lock(m_mutex);
    struct stat info;
    return stat(m_path.c_str(), &info) == 0 ? size_t(info.st_size) : 0;
}

void JobJournal::Covered(size_t length) {
    if (length == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    {
        std::ifstream in(m_path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (text.size() <= length) {
        unlink(m_path.c_str());
        return;
    }
    // Lines added while the whole state was written stay.
    const std::string rest = text.substr(length);
    ReplaceWhole(m_path, [&](const std::string &temp) { return WriteText(rest, temp); });
}

void FinishRecovery(pappl_system_t *system, const Recovery &recovery) {
    for (const EndedJob &ended : recovery.ended) {
        pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, ended.printer, nullptr);
        pappl_job_t *job = printer ? papplPrinterFindJob(printer, ended.job) : nullptr;
        if (job)
            papplJobSetMessage(job, "%s", ended.why.c_str());
    }
    if (!recovery.printersWithPending.empty())
        papplSystemAddTimerCallback(system, 0, 0, StartPendingJobs,
                                    const_cast<std::set<int> *>(&recovery.printersWithPending));
}

}  // namespace vexoapp
