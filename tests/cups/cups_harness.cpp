/*
 * Runs the CUPS tools on sample labels and measures the resulting printer stream against the
 * label's drawing. PpdWithFilter writes a PPD that names the filter to test, RunCupsFilter feeds
 * it and a job to cupsfilter, DecodeOutput turns the captured output into pages, and ExpectLabelAt
 * checks a page's dots. Drawings are rectangles in millimetres on the unturned label; Rotate moves
 * them to their printed place before they are converted to dots. Problems are recorded as gtest
 * failures where they arise and the helper still returns, so callers may go on with an empty or
 * partial result.
 */
#include "cups_harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "raster_writer.h"

namespace vexocups {

namespace {

// Dots per inch of the head: 48 mm is 383.6, rounded to 384 dots.
constexpr double kDpi = 203.0;

bool IsExecutable(const std::string &path) {
    return access(path.c_str(), X_OK) == 0;
}

// PATH entries come first, so a program found there wins over the fixed directories. A directory
// listed twice does no harm, as Tool takes the first hit.
std::vector<std::string> SearchDirs() {
    std::vector<std::string> dirs;
    const char *path = getenv("PATH");
    // getenv returns null for an unset variable, which a string cannot be built from.
    std::stringstream list(path ? path : "");
    for (std::string dir; std::getline(list, dir, ':');) {
        if (!dir.empty()) {
            dirs.push_back(dir);
        }
    }
    // cupsd, cupsfilter and lpadmin live in sbin, which a user's PATH may lack.
    for (const char *dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        dirs.push_back(dir);
    }
    return dirs;
}

// Reads a raster held in memory through libcups's reader callback.
struct MemoryReader {
    // Not owned: the string must outlive the reader.
    const std::string *bytes;
    size_t pos = 0;
};

// Hands out at most what is left and returns 0 at the end, the usual sign for end of data. pos
// never passes the size, so the unsigned subtraction cannot wrap.
ssize_t ReadMemory(void *ctx, unsigned char *buffer, size_t length) {
    auto *reader = static_cast<MemoryReader *>(ctx);
    size_t n = std::min(length, reader->bytes->size() - reader->pos);
    memcpy(buffer, reader->bytes->data() + reader->pos, n);
    reader->pos += n;
    return static_cast<ssize_t>(n);
}

// Rounds to the nearest dot, also below zero, which a rectangle grown past the page edge can
// reach.
long ToDots(double mm) {
    return std::lround(mm * kDpi / 25.4);
}

// Left and top edges belong to the rectangle, right and bottom do not: 3 to 15 mm covers dots 24
// to 119.
bool InRect(long k, long line, const MmRect &r, double grow) {
    return k >= ToDots(r.x0 - grow) && k < ToDots(r.x1 + grow) && line >= ToDots(r.y0 - grow) &&
           line < ToDots(r.y1 + grow);
}

}  // namespace

std::string Tool(const std::string &name) {
    for (const std::string &dir : SearchDirs()) {
        if (IsExecutable(dir + "/" + name)) {
            return dir + "/" + name;
        }
    }
    ADD_FAILURE() << "needed program " << name
                  << " is missing: install the packages of scripts/setup.sh";
    // ADD_FAILURE does not stop the test, so the caller gets a path that cannot be run by
    // accident.
    return "/nonexistent/" + name;
}

std::string FilterPath() {
    return VEXO_FILTER_PATH;
}
std::string BuildPpd() {
    return VEXO_PPD_PATH;
}
std::string SamplePath(const std::string &name) {
    return std::string(VEXO_SAMPLES_DIR) + "/" + name;
}

std::string NickName() {
    return std::string("Vexo JW47, rastertovexo ") + VEXO_VERSION;
}

// Takes the first line that starts with the key, a colon and a space, so longer keys and entries
// with an option name before the colon do not match. A missing key and an empty value both give
// "".
std::string PpdValue(const std::string &ppdText, const std::string &key) {
    std::istringstream in(ppdText);
    const std::string head = "*" + key + ": ";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, head.size(), head) != 0) {
            continue;
        }
        std::string value = line.substr(head.size());
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return "";
}

std::string PpdWithFilter(const TempDir &dir, const std::string &filter) {
    std::string ppd = vexotest::ReadFile(BuildPpd());
    // The cost 0 before the name and the quote after it tie the match to the end of a filter
    // entry, not to the name elsewhere in the PPD.
    const std::string program = " 0 rastertovexo\"";
    size_t at = ppd.find(program);
    EXPECT_NE(at, std::string::npos) << "the PPD names no rastertovexo filter";
    // EXPECT_NE lets the test run on, and replace would throw for npos.
    if (at != std::string::npos) {
        ppd.replace(at, program.size(), " 0 " + filter + "\"");
    }
    std::string path = dir / "vexojw47.ppd";
    EXPECT_TRUE(vexotest::WriteFile(path, ppd));
    return path;
}

vexotest::ProcessResult RunCupsFilter(const std::string &ppd, const FilterJob &job) {
    std::vector<std::string> argv = {Tool("cupsfilter"), "-p", ppd, "-m", job.format};
    if (job.format.rfind("printer/", 0) == 0) {
        argv.push_back("-e");  // the PPD's own filters, ours among them
    }
    argv.insert(argv.end(), {"-n", std::to_string(job.copies)});
    for (const std::string &option : job.options) {
        argv.insert(argv.end(), {"-o", option});
    }
    argv.push_back(job.input);
    vexotest::ProcessResult run = vexotest::RunProcess(argv);
    // Jobs that are meant to fail clear this flag and check the result themselves.
    if (job.succeeds) {
        EXPECT_TRUE(run.exited && run.status == 0) << "cupsfilter failed:\n" << run.err;
    }
    return run;
}

std::vector<cups_page_header2_t> RasterHeaders(const std::string &stream) {
    std::vector<cups_page_header2_t> headers;
    MemoryReader reader{&stream};
    cups_raster_t *raster = cupsRasterOpenIO(ReadMemory, &reader, CUPS_RASTER_READ);
    if (raster == nullptr) {
        ADD_FAILURE() << "not a raster stream (" << stream.size() << " bytes)";
        return headers;
    }
    cups_page_header2_t header;
    std::vector<unsigned char> line;
    while (cupsRasterReadHeader2(raster, &header)) {
        headers.push_back(header);
        line.resize(header.cupsBytesPerLine);
        // Pages follow each other in the stream, so the pixels must be read, though they are
        // thrown away, to reach the next header.
        for (unsigned y = 0; y < header.cupsHeight; y++) {
            cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine);
        }
    }
    cupsRasterClose(raster);
    return headers;
}

vexo::DecodeResult DecodeOutput(const vexotest::ProcessResult &run) {
    vexo::DecodeResult decoded = vexo::DecodeStream(run.out);
    EXPECT_TRUE(decoded.ok) << "printer stream broken at byte " << decoded.errorOffset << ": "
                            << decoded.error << "\nlog:\n"
                            << run.err;
    return decoded;
}

// Corners are left, top, right, bottom in mm. The text is listed only as ink: letters do not fill
// their box, so it would fail the test for solid areas.
SampleLabel SmallLabel() {
    const MmRect block{3, 3, 15, 13}, bar{3, 24, 45, 27}, text{17, 7, 33, 12};
    return {48, 30, {block, bar}, {block, bar, text}};
}

SampleLabel TallLabel() {
    const MmRect block{3, 3, 20, 20}, bar{3, 35, 45, 40};
    return {48, 60, {block, bar}, {block, bar}};
}

// width and height are those of the unturned label. On 48 x 30 mm, rotation 1 takes {3, 3, 15, 13}
// to {17, 3, 27, 15}; opposite edges trade places so that the first corner stays top left.
MmRect Rotate(const MmRect &r, unsigned rotation, double width, double height) {
    switch (rotation) {
        case 1:  // source row y becomes dot height - y; column x becomes line x
            return {height - r.y1, r.x0, height - r.y0, r.x1};
        case 2:
            return {width - r.x1, height - r.y1, width - r.x0, height - r.y0};
        case 3:  // source column x becomes line width - x; row y becomes dot y
            return {r.y0, width - r.x1, r.y1, width - r.x0};
        default:
            return r;
    }
}

double InkInside(const vexo::DecodedPage &page, const MmRect &r, double margin) {
    unsigned set = 0, all = 0;
    for (long line = ToDots(r.y0 + margin); line < ToDots(r.y1 - margin); line++) {
        for (long k = ToDots(r.x0 + margin); k < ToDots(r.x1 - margin); k++) {
            set += page.Dot(unsigned(k), unsigned(line)) ? 1 : 0;
            all++;
        }
    }
    // An area that the margin shrinks to nothing counts as without ink, which avoids dividing by
    // zero and fails the check in ExpectLabelAt.
    return all == 0 ? 0.0 : double(set) / all;
}

unsigned InkOutside(const vexo::DecodedPage &page, const std::vector<MmRect> &areas,
                    double margin) {
    unsigned stray = 0;
    for (unsigned line = 0; line < page.lines; line++) {
        // Goes through whole bytes, so padding bits at the end of a line must be blank too.
        for (unsigned k = 0; k < page.lineBytes * 8; k++) {
            bool covered = std::any_of(areas.begin(), areas.end(),
                                       [&](const MmRect &r) { return InRect(k, line, r, margin); });
            stray += (!covered && page.Dot(k, line)) ? 1 : 0;
        }
    }
    return stray;
}

void ExpectLabelAt(const vexo::DecodedPage &page, const SampleLabel &label, unsigned rotation) {
    for (const MmRect &r : label.solid) {
        MmRect at = Rotate(r, rotation, label.width, label.height);
        // The margin of 0.5 mm, about 4 dots, shrinks the area here and widens it for the stray
        // dots below, so a small shift at the edges passes both checks.
        EXPECT_GT(InkInside(page, at, 0.5), 0.98)
            << "area " << at.x0 << "," << at.y0 << " - " << at.x1 << "," << at.y1 << " mm";
    }
    std::vector<MmRect> ink;
    for (const MmRect &r : label.ink) {
        ink.push_back(Rotate(r, rotation, label.width, label.height));
    }
    EXPECT_EQ(InkOutside(page, ink, 0.5), 0u) << "dots away from the label's drawing";
}

unsigned TrailingBlankLines(const vexo::DecodedPage &page) {
    unsigned blank = 0;
    // line is one more than the row looked at, so the unsigned counter can stop at 0. A blank page
    // gives page.lines.
    for (unsigned line = page.lines; line > 0; line--) {
        const unsigned char *row = page.bitmap.data() + size_t(line - 1) * page.lineBytes;
        if (std::any_of(row, row + page.lineBytes, [](unsigned char b) { return b != 0; })) {
            break;
        }
        blank++;
    }
    return blank;
}

unsigned MmToDots(double mm) {
    // Adding a half and cutting off rounds correctly only for lengths of zero or more: 30 mm is
    // 239.8, so 240.
    return unsigned(mm * kDpi / 25.4 + 0.5);
}

}  // namespace vexocups
