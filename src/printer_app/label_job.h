// A job of the printer application: the job processor of the filter, writing
// its pages to the PAPPL device instead of the filter's printer stream, fed
// with the rows PAPPL's raster callbacks deliver.
#ifndef VEXO_APP_LABEL_JOB_H
#define VEXO_APP_LABEL_JOB_H

#include <pappl/pappl.h>

#include <string>
#include <vector>

#include "job_texts.h"
#include "jobproc.h"
#include "label_pages.h"
#include "label_settings.h"

namespace vexoapp {

class CDeviceJobProc : public CJobProc {
public:
    CDeviceJobProc(pappl_device_t *device, pappl_job_t *job) : m_device(device), m_job(job) {}
    bool WriteToSpool(CPackageList const &list) override;
    bool WriteFailed() const { return m_failed; }
    const JobText &Error() const { return m_error; }
    // Keeps the stream of every page written from now on, to send it again.
    void KeepPages() { m_keeping = true; }
    size_t KeptPages() const { return m_kept.size(); }
    // Sends the kept page (from 0) once more; false once the device failed.
    bool WriteKeptPage(size_t page);

private:
    bool Write(const void *data, size_t size);

    pappl_device_t *m_device;
    pappl_job_t *m_job;
    bool m_failed = false;
    JobText m_error;  // what the device reported
    bool m_keeping = false;
    std::vector<std::string> m_kept;
};

class LabelJob {
public:
    LabelJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

    // The options PAPPL makes anew for every page. False for a page too large
    // to hold, which ends the job.
    bool StartPage(unsigned page, const pappl_pr_options_t *options);
    // Row y of the page; false once the job is cancelled or the device failed.
    bool Row(unsigned y, const unsigned char *line);
    // False once the job ends at this page: a page whose rows did not all
    // come (a client's stream cut inside it), a cancel, a device that failed.
    bool EndPage();
    void End();

private:
    bool Cancelled();
    // Ends the job at a page too large to hold: its message and reason.
    bool RefusePage(unsigned page, const cups_page_header2_t &header);
    // Ends the job at a page cut short: the page is dropped.
    bool CutPage();
    // A document that ends before the pages its first header announced.
    void CheckPageCount();
    void SetSizeName(const pappl_media_col_t &media);
    // How the job's copies are made: collated ones are the kept pages sent
    // again at the job's end, uncollated ones each page repeated as it goes out.
    void SetUpCopies(const pappl_pr_options_t &options);
    static void CopyWritten(void *context);
    void SendCollatedCopies();

    pappl_job_t *m_job;
    CDeviceJobProc m_proc;
    LabelPages m_pages{m_proc};
    // The page size name the job processor reads at every page start, through
    // the pointer its copy of the settings holds.
    char m_sizeName[kPageSizeNameMax + 1] = {};
    tagJOB_INFO m_info{};
    unsigned m_page = 0;  // the page started last, from 0
    unsigned m_pagesPrinted = 0;
    unsigned m_copies = 1;
    bool m_collated = false;
    unsigned m_copiesOfPage = 0;  // uncollated copies of the page going out
    volatile sig_atomic_t m_cancelCopies = 0;
};

// The copies the job asks for (at least 1, at most the printer's count).
unsigned JobCopies(const pappl_pr_options_t &options);

// The raster callbacks of the driver.
bool StartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
bool StartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
               unsigned page);
bool WriteLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
               const unsigned char *line);
bool EndPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool EndJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// The vendor attributes' values for a job: its own, else the printer's
// defaults; the values not offered are added to refused ("name=value").
VendorValues VendorValuesOf(pappl_job_t *job, const pappl_pr_options_t &options,
                            std::vector<std::string> *refused);

}  // namespace vexoapp

#endif
