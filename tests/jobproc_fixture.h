// A job processor whose spool is captured in memory, and a log captured in
// memory, for the tests that drive the job processor through its interfaces.
#ifndef VEXO_TEST_JOBPROC_FIXTURE_H
#define VEXO_TEST_JOBPROC_FIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jobproc.h"
#include "memory_log.h"
#include "streams.h"
#include "test_text.h"

namespace vexotest {

// The log of the LogCapture in scope, if any: the one a job processor made
// in its scope logs to.
inline VexoLog *&CapturedLog() {
    static VexoLog *log = nullptr;
    return log;
}

class CaptureJobProc : public CJobProc {
public:
    CaptureJobProc() { SetLog(CapturedLog()); }

    std::string spooled;              // every byte WriteToSpool was given
    std::vector<std::string> chunks;  // one entry per list page written
    int spoolCalls = 0;

    bool WriteToSpool(CPackageList const &list) override {
        spoolCalls++;
        for (const CPackagePage *page = list.GetHead(); page; page = list.GetNext(page)) {
            chunks.emplace_back(reinterpret_cast<const char *>(page->m_data), page->m_nUsed);
            spooled += chunks.back();
        }
        return true;
    }

    // A job at the given resolution with the head of the filter.
    void Start(unsigned dpi = 203, const char *sizeName = "w136h85") {
        tagJOB_INFO info = MakeInfo(dpi, sizeName);
        StartJob(7, &info);
    }

    static tagJOB_INFO MakeInfo(unsigned dpi = 203, const char *sizeName = "w136h85") {
        tagJOB_INFO info = {};
        info.nJobId = 7;
        info.nHeadDots = 384;
        info.nDpi = dpi;
        info.nDarkness = info.nSpeed = info.nGapType = 255;
        info.pszPageSizeName = sizeName;
        return info;
    }

    // A print line of `bytes` bytes with the given byte values from `offset` on.
    bool Line(std::vector<unsigned char> span, unsigned offset = 0, unsigned bytes = 48,
              unsigned lines = 1) {
        std::vector<unsigned char> line(bytes > offset + span.size() ? bytes
                                                                     : offset + span.size());
        for (size_t i = 0; i < span.size(); i++)
            line[offset + i] = span[i];
        return OnImagePrint(line.data(), bytes, lines);
    }
    bool Blank(unsigned lines = 1) {
        std::vector<unsigned char> line(48);
        return OnImagePrint(line.data(), 48, lines);
    }

    using CJobProc::m_bCustomPage;
    using CJobProc::m_jobInfo;
    using CJobProc::m_nDpi;
    using CJobProc::m_nLeadLines;
    using CJobProc::m_nLineDots;
    using CJobProc::m_nMaxLEDots;
    using CJobProc::m_nMaxLine;
    using CJobProc::m_nMaxPrint;
    using CJobProc::m_nMaxSfDots;
    using CJobProc::m_nMinSfDots;
    using CJobProc::m_nPageHeight;
    using CJobProc::m_nPageState;
    using CJobProc::m_nPageWidth;
    using CJobProc::m_nSumLines;
    using CJobProc::m_nSumPrints;
    using CJobProc::m_nTailLines;
    using CJobProc::m_nTotalDots;
    using CJobProc::m_nTotalLines;
    using CJobProc::m_packages;
    using CJobProc::m_wCopies;
    using CJobProc::m_wTotalPages;
};

// Points the logs at memory for the lifetime of the object: the filter's log
// stream, the global job processor's log, and that of every CaptureJobProc
// made meanwhile.
class LogCapture {
public:
    LogCapture() : m_saved(lfd), m_savedCaptured(CapturedLog()), m_savedJobProc(theJobProc.Log()) {
        lfd = CapturedLog() = &m_memory.Log();
        theJobProc.SetLog(lfd);
    }
    ~LogCapture() {
        lfd = m_saved;
        CapturedLog() = m_savedCaptured;
        theJobProc.SetLog(m_savedJobProc);
    }
    std::string Text() { return m_memory.Text(); }
    size_t Count(const std::string &needle) { return vexotest::Count(Text(), needle); }

private:
    VexoLog *m_saved;
    VexoLog *m_savedCaptured;
    VexoLog *m_savedJobProc;
    MemoryLog m_memory;
};

}  // namespace vexotest

#endif
