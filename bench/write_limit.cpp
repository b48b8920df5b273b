// The physical limit of a filter run: the raster read through the filter's
// own read path (as the read floor does), and, page by page, the filter's
// own write calls replayed: printer stream chunks of the same sizes, and the
// log's writes of up to 4 KiB as its staging makes them. Nothing is converted,
// formatted or copied: no filter that reads this stream and writes these
// bytes can take less.
//
//   vexo_write_limit --plan FILTER_LOG > PLAN
//   vexo_write_limit [--unframed] RASTER PLAN
//
// The first form reads what the filter logged for RASTER and writes the plan:
// a line per page with its log bytes and its printer stream chunk sizes. The
// second, the one to time, replays it: the printer stream to standard output,
// the log to standard error. What the bytes hold does not change what writing
// them costs, so they are a pattern. With --unframed the log of a page goes in
// one write, as the filter wrote it before its log writes were held to a
// pipe's atomic size: the two forms' difference is what that guarantee costs
// in write calls alone.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "raster_input.h"
#include "raster_rows.h"
#include "vexolog.h"

namespace {

std::string ReadAll(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One page's share of the filter's output: its log up to and including its
// PAGE: line (where the filter flushes the log) and the sizes of the printer
// stream chunks it wrote meanwhile.
struct PageWrites {
    size_t logEnd = 0;
    std::vector<size_t> chunks;
};

std::vector<PageWrites> SplitByPage(const std::string &log) {
    static const char kChunk[] = "rastertovexo::outputarray() buffLength = ";
    std::vector<PageWrites> pages(1);
    size_t at = 0;
    for (;;) {
        const size_t chunk = log.find(kChunk, at);
        const size_t page = log.find("\nPAGE: ", at);
        if (chunk == std::string::npos && page == std::string::npos)
            break;
        if (chunk < page) {
            pages.back().chunks.push_back(
                strtoul(log.c_str() + chunk + sizeof(kChunk) - 1, nullptr, 10));
            at = chunk + 1;
            continue;
        }
        const size_t end = log.find('\n', page + 1);
        at = end == std::string::npos ? log.size() : end + 1;
        pages.back().logEnd = at;
        pages.emplace_back();
    }
    pages.back().logEnd = log.size();
    return pages;
}

// What is written: its bytes do not matter.
const char pattern[1 << 16] = {};

void WriteAllOf(int fd, const char *data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n <= 0)
            return;
        data += n;
        length -= size_t(n);
    }
}

}  // namespace

// The plan: per page, its log bytes and its chunk sizes.
int WritePlan(const char *logPath) {
    const std::string log = ReadAll(logPath);
    size_t logAt = 0;
    for (const PageWrites &page : SplitByPage(log)) {
        printf("%zu", page.logEnd - logAt);
        for (size_t chunk : page.chunks)
            printf(" %zu", chunk);
        printf("\n");
        logAt = page.logEnd;
    }
    return 0;
}

std::vector<std::vector<size_t>> ReadPlan(const char *path) {
    std::vector<std::vector<size_t>> plan;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        plan.emplace_back();
        for (size_t n; fields >> n;)
            plan.back().push_back(n);
    }
    return plan;
}

// One page's writes as the filter's streams make them: the printer stream
// chunk by chunk, and the log as its staging writes it, a write whenever the
// staging fills (whole lines, at most kVexoLogWriteBytes; taken here as full)
// and the rest at the end of the page, where the filter hands it over. Only
// the write calls are made: nothing is copied.
void Replay(const std::vector<size_t> &page, size_t logWriteBytes) {
    if (page.empty())
        return;
    for (size_t i = 1; i < page.size(); i++)
        for (size_t left = page[i]; left > 0;) {
            const size_t n = left < sizeof(pattern) ? left : sizeof(pattern);
            WriteAllOf(1, pattern, n);
            left -= n;
        }
    for (size_t left = page[0]; left > 0;) {
        const size_t n = left < logWriteBytes ? left : logWriteBytes;
        WriteAllOf(2, pattern, n);
        left -= n;
    }
}

int main(int argc, char *argv[]) {
    if (argc == 3 && strcmp(argv[1], "--plan") == 0)
        return WritePlan(argv[2]);
    const bool unframed = argc == 4 && strcmp(argv[1], "--unframed") == 0;
    if (argc != 3 && !unframed) {
        fprintf(stderr, "usage: vexo_write_limit --plan FILTER_LOG | [--unframed] RASTER PLAN\n");
        return 2;
    }
    const char *raster = argv[argc - 2];
    const std::vector<std::vector<size_t>> plan = ReadPlan(argv[argc - 1]);
    const size_t logWriteBytes = unframed ? sizeof(pattern) : kVexoLogWriteBytes;
    const int fd = open(raster, O_RDONLY);
    if (fd < 0) {
        perror(raster);
        return 1;
    }
    static RasterInput input;
    static volatile sig_atomic_t never = 0;
    OpenRasterInput(&input, fd, &never);
    RasterRows rows(ReadRaster, &input);  // the rows as the filter reads them
    rows.Open();
    cups_page_header2_t header;
    std::vector<unsigned char> line;
    size_t page = 0;
    while (rows.ReadHeader(&header) && header.cupsHeight && header.cupsBytesPerLine) {
        line.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight; y++)
            rows.ReadRow(line.data());
        if (page < plan.size())
            Replay(plan[page++], logWriteBytes);
    }
    while (page < plan.size())
        Replay(plan[page++], logWriteBytes);
    rows.Close();
    close(fd);
    return 0;
}
