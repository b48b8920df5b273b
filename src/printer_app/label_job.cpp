#include "label_job.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device_writing.h"
#include "directory_device.h"
#include "driver.h"
#include "job_outcome.h"
#include "label_pictures.h"

namespace vexoapp {

// Written and flushed whole, or failed with what the device reported.
bool CDeviceJobProc::Write(const void *data, size_t size) {
    if (!m_failed)
        m_failed = !WriteWhole(m_job, m_device, data, size, &m_error);
    return !m_failed;
}

bool CDeviceJobProc::WriteToSpool(CPackageList const &list) {
    // Only a page's stream has bytes: the job's start and end write none.
    if (m_keeping && list.GetBytes() > 0)
        m_kept.emplace_back();
    for (const CPackagePage *page = list.GetHead(); page && !m_failed; page = list.GetNext(page)) {
        Write(page->m_data, page->m_nUsed);
        if (m_keeping && list.GetBytes() > 0)
            m_kept.back().append(reinterpret_cast<const char *>(page->m_data), page->m_nUsed);
    }
    return !m_failed;
}

bool CDeviceJobProc::WriteKeptPage(size_t page) {
    return Write(m_kept[page].data(), m_kept[page].size());
}

unsigned JobCopies(const pappl_pr_options_t &options) {
    return options.copies < 1            ? 1
           : options.copies > UINT16_MAX ? UINT16_MAX
                                         : unsigned(options.copies);
}

namespace {

// The printer's default of a vendor attribute ("name-default") in its driver
// attributes, as text.
std::string VendorDefault(ipp_t *driverAttrs, const char *name) {
    const std::string defaultName = std::string(name) + "-default";
    std::string value;
    if (ipp_attribute_t *attr = ippFindAttribute(driverAttrs, defaultName.c_str(), IPP_TAG_ZERO)) {
        char text[256];
        ippAttributeString(attr, text, sizeof(text));
        value = text;
    }
    return value;
}

// The value of a vendor attribute in the job's options, else in the printer's
// defaults; a value the attribute does not offer is not used but added to
// `refused` ("name=value"), and the one after it is taken (at last none: the
// printer's own setting).
std::string VendorValue(ipp_t *driverAttrs, const pappl_pr_options_t &options, const char *name,
                        std::vector<std::string> *refused) {
    const char *given = cupsGetOption(name, options.num_vendor, options.vendor);
    for (const std::string &value :
         {given ? std::string(given) : std::string(), VendorDefault(driverAttrs, name)}) {
        if (value.empty())
            continue;
        if (VendorValueSupported(name, value))
            return value;
        refused->push_back(std::string(name) + "=" + value);
    }
    return "";
}

LabelJob *JobOf(pappl_job_t *job) {
    return static_cast<LabelJob *>(papplJobGetData(job));
}

}  // namespace

VendorValues VendorValuesOf(pappl_job_t *job, const pappl_pr_options_t &options,
                            std::vector<std::string> *refused) {
    // One copy of the printer's attributes for the three (a copy is a whole
    // answer's worth of attributes).
    ipp_t *attrs = DriverAttributes(papplJobGetPrinter(job));
    VendorValues values{VendorValue(attrs, options, kGapLengthAttr, refused),
                        VendorValue(attrs, options, kAlignmentAttr, refused),
                        VendorValue(attrs, options, kDarknessSourceAttr, refused)};
    ippDelete(attrs);
    return values;
}

namespace {

// Tells the job's owner the values that were not used: the job completes
// with a warning that names them.
void ReportRefused(pappl_job_t *job, const std::vector<std::string> &refused) {
    if (refused.empty())
        return;
    std::string list;
    for (const std::string &value : refused)
        list += (list.empty() ? "" : ", ") + value;
    VEXO_TELL_JOB(job, PAPPL_LOGLEVEL_WARN, PAPPL_JREASON_WARNINGS_DETECTED,
                  JobText("Not supported and not used: %s.", {JobText::Value(list)}),
                  "Unsupported label settings not used: %s", list.c_str());
}

}  // namespace

LabelJob::LabelJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
    : m_job(job), m_proc(device, job) {
    StartJobFile(device, papplJobGetName(job));
    StartKeepingLabels(job);
    SetSizeName(options->media);
    std::vector<std::string> refused;
    m_info = JobInfo(*options, VendorValuesOf(job, *options, &refused), papplJobGetName(job),
                     unsigned(papplJobGetID(job)), m_sizeName);
    ReportRefused(job, refused);
    papplLogJob(job, PAPPL_LOGLEVEL_INFO,
                "Label %s: darkness %u, speed %u, gap type %u, gap %u mm, rotation %u, "
                "alignment %u",
                m_sizeName, m_info.nDarkness, m_info.nSpeed, m_info.nGapType, m_info.nGapLength,
                m_info.nRotation, m_info.nHorizontalAlignment);
    m_proc.StartJob(m_info.nJobId, &m_info);
    SetUpCopies(*options);
}

void LabelJob::SetUpCopies(const pappl_pr_options_t &options) {
    m_copies = JobCopies(options);
    ipp_attribute_t *handling = papplJobGetAttribute(m_job, "multiple-document-handling");
    m_collated = m_copies > 1 && !(handling && strcmp(ippGetString(handling, 0, nullptr),
                                                      "separate-documents-uncollated-copies") == 0);
    if (m_collated) {
        m_proc.KeepPages();
        m_proc.SetCopies(1);
    } else {
        m_proc.SetCopies(m_copies);
        m_proc.SetCancelFlag(&m_cancelCopies);
        m_proc.SetCopyWritten(CopyWritten, this);
    }
    if (m_copies > 1)
        papplLogJob(m_job, PAPPL_LOGLEVEL_INFO, "%u copies, %s", m_copies,
                    m_collated ? "collated" : "uncollated");
}

// PAPPL counts a page as it starts; each further copy is counted once it is
// sent, and a cancel stops the copies still to come.
void LabelJob::CopyWritten(void *context) {
    LabelJob *label = static_cast<LabelJob *>(context);
    if (label->m_copiesOfPage++ > 0)
        papplJobSetImpressionsCompleted(label->m_job, 1);
    label->m_cancelCopies = label->Cancelled();
}

void LabelJob::SendCollatedCopies() {
    for (unsigned copy = 2; copy <= m_copies; copy++)
        for (size_t page = 0; page < m_proc.KeptPages(); page++) {
            if (Cancelled() || !m_proc.WriteKeptPage(page))
                return;
            papplJobSetImpressionsCompleted(m_job, 1);
        }
}

bool LabelJob::Cancelled() {
    return papplJobIsCanceled(m_job);
}

void LabelJob::SetSizeName(const pappl_media_col_t &media) {
    snprintf(m_sizeName, sizeof(m_sizeName), "%s", PageSizeName(media).c_str());
}

bool LabelJob::StartPage(unsigned page, const pappl_pr_options_t *options) {
    const cups_page_header2_t &header = options->header;
    const FeedPage described = LabelPages::Describe(header, options->print_color_mode);
    if (!PageFeeder::Fits(described))
        return RefusePage(page, header);
    SetSizeName(options->media);  // the job processor reads it as the page starts
    m_page = page;
    m_copiesOfPage = 0;
    if (!m_pages.StartPage(page, described))
        return RefusePage(page, header);
    return true;
}

bool LabelJob::RefusePage(unsigned page, const cups_page_header2_t &header) {
    VEXO_TELL_JOB(
        m_job, PAPPL_LOGLEVEL_ERROR, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
        JobText("Page %s is too large for the printer (%s x %s dots); the job ends there.",
                {JobText::Number(page + 1), JobText::Number(header.cupsWidth),
                 JobText::Number(header.cupsHeight)}),
        "Page %u of %u x %u pixels cannot be held", page + 1, header.cupsWidth, header.cupsHeight);
    return false;
}

bool LabelJob::Row(unsigned y, const unsigned char *line) {
    if (m_pages.Cancelled() || m_proc.WriteFailed())
        return false;
    // A cancel is acted on between rows: the page is dropped at its end.
    if (Cancelled())
        return false;
    m_pages.Row(y, line);
    return true;
}

bool LabelJob::EndPage() {
    // PAPPL pads a page whose rows are short of its size, and stops at a row
    // it cannot read: rows missing at the end mean the stream broke there.
    if (!Cancelled() && !m_proc.WriteFailed() && !m_pages.Cancelled() && !m_pages.Whole())
        return CutPage();
    m_pages.EndPage(Cancelled());
    if (m_proc.WriteFailed()) {
        DeviceFailed(m_job, m_proc.Error().Empty() ? JobText("the label could not be sent")
                                                   : m_proc.Error());
        return false;
    }
    DeviceWorks(papplJobGetPrinter(m_job));
    if (m_pages.Cancelled())
        return false;
    m_pagesPrinted++;
    return true;
}

bool LabelJob::CutPage() {
    const unsigned rows = m_pages.Rows(), height = m_pages.Height();
    VEXO_TELL_JOB(
        m_job, PAPPL_LOGLEVEL_ERROR, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
        JobText("The document ends inside page %s (after %s of its %s rows): it "
                "is cut short or damaged. The job ends there.",
                {JobText::Number(m_page + 1), JobText::Number(rows), JobText::Number(height)}),
        "Page %u ends after %u of its %u rows", m_page + 1, rows, height);
    m_pages.EndPage(true);
    return false;
}

void LabelJob::CheckPageCount() {
    // A job that already ended at a page or at its device has its message.
    const int announced = papplJobGetImpressions(m_job);
    const pappl_jreason_t ended =
        PAPPL_JREASON_ABORTED_BY_SYSTEM | PAPPL_JREASON_DOCUMENT_FORMAT_ERROR;
    if (papplJobGetState(m_job) != IPP_JSTATE_PROCESSING || Cancelled() ||
        (papplJobGetReasons(m_job) & ended) || announced <= 0 ||
        m_pagesPrinted >= unsigned(announced))
        return;
    VEXO_TELL_JOB(m_job, PAPPL_LOGLEVEL_ERROR,
                  PAPPL_JREASON_DOCUMENT_FORMAT_ERROR | PAPPL_JREASON_JOB_COMPLETED_WITH_ERRORS,
                  JobText("The document ends after page %s of the %s it announces: it is "
                          "cut short or damaged.",
                          {JobText::Number(m_pagesPrinted), JobText::Number(announced)}),
                  "The document ends after page %u of %d", m_pagesPrinted, announced);
}

void LabelJob::End() {
    m_pages.End();
    // A failure while the pages were printed is told already, as the page ended.
    const bool failedBefore = m_proc.WriteFailed();
    if (m_collated && !m_pages.Cancelled() && !failedBefore)
        SendCollatedCopies();
    if (m_proc.WriteFailed() && !failedBefore)
        DeviceFailed(m_job, m_proc.Error().Empty() ? JobText("the label could not be sent")
                                                   : m_proc.Error());
    CheckPageCount();
}

bool StartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
    papplJobSetData(job, new LabelJob(job, options, device));
    return true;
}

bool StartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *, unsigned page) {
    return JobOf(job)->StartPage(page - 1, options);
}

bool WriteLine(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned y,
               const unsigned char *line) {
    return JobOf(job)->Row(y, line);
}

bool EndPage(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned) {
    return JobOf(job)->EndPage();
}

bool EndJob(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *) {
    LabelJob *label = JobOf(job);
    label->End();
    delete label;
    papplJobSetData(job, nullptr);
    return true;
}

}  // namespace vexoapp
