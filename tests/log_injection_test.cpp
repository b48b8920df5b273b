// The scheduler reads the filter's log line by line and acts on every line
// that begins with one of its keywords. The texts of a job (the page header's
// text members and the filter's arguments) are written to that log: whatever
// they hold, the only such lines are the filter's own page counts, and a text
// without control bytes shows as it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "raster_writer.h"
#include "temp_dir.h"
#include "vexo_stream.h"

using namespace vexotest;

namespace {

const std::string kFilter = VEXO_FILTER_PATH;

const char *const kKeywords[] = {
    "PAGE:",  "STATE:",  "ATTR:",     "PPD:",   "ERROR:", "WARNING:", "INFO:",
    "DEBUG:", "DEBUG2:", "CRITICAL:", "ALERT:", "EMERG:", "NOTICE:"};

// The last of them fills a text member's 64 bytes, with no NUL after them.
std::string FillsMember(std::string text) {
    text.resize(63, 'z');
    return text + "\n";
}

// Each fits a header's 64-byte text member; together they carry every keyword.
const std::vector<std::string> kHostile = {
    "\nPPD: DefaultDarkness=14\nSTATE: +media-jam-error\nPAGE: 9 9\n",
    "\nATTR: marker-levels=0\nERROR: jam\nWARNING: low\nINFO: done\n",
    "\nDEBUG: a\nDEBUG2: b\nCRITICAL: c\nALERT: d\nEMERG: e\nNOTICE: f\n",
    FillsMember("\r\nPAGE: total 99\r\nSTATE: -media-empty\v\fPPD: *x=1\x1b\x7f\nINFO: "),
};

// Printable bytes, a backslash, UTF-8 and a quote: written as they are.
const std::string kHarmless = "Roll 48x30 mm \\n \xc3\xa9tiquette ~#%'\" [ok]";

// Where a text of the job goes: a text member of the page header (its offset)
// or an argument of the filter (its index).
struct Place {
    std::string name;
    size_t member;
    int argument;
};

constexpr size_t kNoMember = size_t(-1);

void PrintTo(const Place &place, std::ostream *os) {
    *os << place.name;
}

Place Member(const char *name, size_t offset) {
    return {name, offset, -1};
}

Place Argument(const char *name, int index) {
    return {name, kNoMember, index};
}

std::vector<Place> Places() {
    std::vector<Place> places = {
        Member("MediaClass", offsetof(cups_page_header2_t, MediaClass)),
        Member("MediaColor", offsetof(cups_page_header2_t, MediaColor)),
        Member("MediaType", offsetof(cups_page_header2_t, MediaType)),
        Member("OutputType", offsetof(cups_page_header2_t, OutputType)),
    };
    for (size_t i = 0; i < 16; i++)
        places.push_back({"cupsString" + std::to_string(i),
                          offsetof(cups_page_header2_t, cupsString) + i * 64, -1});
    for (const Place &p :
         {Member("cupsMarkerType", offsetof(cups_page_header2_t, cupsMarkerType)),
          Member("cupsRenderingIntent", offsetof(cups_page_header2_t, cupsRenderingIntent)),
          Member("cupsPageSizeName", offsetof(cups_page_header2_t, cupsPageSizeName)),
          Argument("argv0", 0), Argument("jobId", 1), Argument("user", 2), Argument("title", 3),
          Argument("copies", 4), Argument("options", 5), Argument("fileName", 6)})
        places.push_back(p);
    return places;
}

// The text as the log shows it: control bytes as "\xHH".
std::string Escaped(const std::string &text) {
    std::string shown;
    for (unsigned char c : text) {
        if ((c >= 0x01 && c <= 0x1F) || c == 0x7F) {
            char escape[5];
            snprintf(escape, sizeof(escape), "\\x%02x", c);
            shown += escape;
        } else {
            shown += char(c);
        }
    }
    return shown;
}

std::string Joined(const std::vector<std::string> &texts) {
    std::string all;
    for (const std::string &t : texts)
        all += t;
    return all;
}

struct Job {
    ProcessResult result;
    size_t pages = 0;
};

// Runs the filter on one page per text and a last page that repeats the one
// before it (so that its header dump is the kept line). A header place has
// text k in page k's member; an argument place has all texts after the
// argument's usual value.
Job RunJob(const Place &place, const std::vector<std::string> &texts) {
    // A folder of the job's own for the raster file and the filter's link.
    const TempDir folder("log");
    std::vector<TestPage> pages;
    for (size_t k = 0; k <= texts.size(); k++) {
        TestPage page = Label(unsigned(k), 384, 120);
        if (place.member != kNoMember) {
            const std::string &text = texts[k < texts.size() ? k : texts.size() - 1];
            char *member = reinterpret_cast<char *>(&page.header) + place.member;
            memset(member, 0, 64);
            memcpy(member, text.data(), text.size() < 64 ? text.size() : 64);
        }
        pages.push_back(page);
    }
    pages.back().pixels = pages[pages.size() - 2].pixels;

    std::vector<std::string> args = {"rastertovexo", "42",       "user", "label job", "1",
                                     "Darkness=8",   "label.ras"};
    if (place.argument >= 0)
        args[size_t(place.argument)] += Joined(texts);
    const std::string file = folder / args[6];
    EXPECT_TRUE(WriteFile(file, WriteRaster(pages)));
    args[6] = file;
    args[0] = folder / args[0];
    EXPECT_EQ(symlink(kFilter.c_str(), args[0].c_str()), 0) << args[0];

    Job job;
    job.result = RunProcess(args);
    job.pages = pages.size();
    return job;
}

// Lines of the log, split where the scheduler splits them.
std::vector<std::string> Lines(const std::string &log) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(log.substr(start, end - start));
    lines.push_back(log.substr(start));
    return lines;
}

// A word of capitals and digits and a colon, as the scheduler's keywords.
bool StartsWithKeyword(const std::string &line) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] < 'A' || line[i] > 'Z')
        return false;
    while (i < line.size() &&
           ((line[i] >= 'A' && line[i] <= 'Z') || (line[i] >= '0' && line[i] <= '9')))
        i++;
    return i < line.size() && line[i] == ':';
}

class LogInjection : public testing::TestWithParam<Place> {};

}  // namespace

TEST(LogInjectionTexts, CarryEveryKeyword) {
    const std::string all = Joined(kHostile);
    for (const char *keyword : kKeywords)
        EXPECT_NE(all.find(std::string("\n") + keyword), std::string::npos) << keyword;
    for (const std::string &text : kHostile) {
        EXPECT_LE(text.size(), 64u);
        EXPECT_EQ(text.find('/'), std::string::npos);  // also a file name
    }
    EXPECT_EQ(kHostile.back().size(), 64u);
}

TEST_P(LogInjection, JobTextsStartNoSchedulerLine) {
    const Place &place = GetParam();
    const Job job = RunJob(place, kHostile);
    const ProcessResult &r = job.result;
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);

    vexo::DecodeResult d = vexo::DecodeStream(r.out);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.pages.size(), job.pages);

    // The filter's own "PAGE: n 1" after each page, and no other line a keyword.
    std::vector<std::string> pageLines;
    for (const std::string &line : Lines(r.err)) {
        if (!StartsWithKeyword(line))
            continue;
        EXPECT_EQ(line, "PAGE: " + std::to_string(pageLines.size() + 1) + " 1") << Escaped(line);
        pageLines.push_back(line);
    }
    EXPECT_EQ(pageLines.size(), d.pages.size());

    // The only control bytes are the newlines the filter writes itself.
    for (unsigned char c : r.err)
        EXPECT_FALSE((c >= 0x01 && c <= 0x1F && c != '\n') || c == 0x7F) << int(c);

    // Each text shows, escaped.
    if (place.member != kNoMember) {
        for (const std::string &text : kHostile)
            EXPECT_NE(r.err.find(Escaped(text)), std::string::npos) << Escaped(text);
    } else {
        EXPECT_NE(r.err.find(Escaped(Joined(kHostile))), std::string::npos);
    }

    const Job plain = RunJob(place, {kHarmless});
    ASSERT_EQ(plain.result.status, 0);
    EXPECT_NE(plain.result.err.find(kHarmless), std::string::npos);
    EXPECT_EQ(vexo::DecodeStream(plain.result.out).pages.size(), plain.pages);
}

INSTANTIATE_TEST_SUITE_P(Texts, LogInjection, testing::ValuesIn(Places()),
                         [](const testing::TestParamInfo<Place> &info) { return info.param.name; });
