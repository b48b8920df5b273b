// The lock the mends take for a job (pappl_mends/mend.h) is the one PAPPL
// itself holds while it changes the job: a PAPPL system, printer and job in
// this process, and the event PAPPL sends while it holds a job's hold.
#include <gtest/gtest.h>
#include <pappl/pappl.h>

#include <cerrno>
#include <string>

#include "driver.h"
#include "pappl_mends/mend.h"
#include "temp_dir.h"

extern "C" pappl_job_t *_papplJobCreate(pappl_printer_t *printer, int job_id, const char *username,
                                        const char *format, const char *job_name, ipp_t *attrs);

namespace {

// What the lock said to a writer while PAPPL sent the job's event.
struct Seen {
    pappl_job_t *job = nullptr;
    int held = -1;
};

void NoteJobLock(pappl_system_t *, pappl_printer_t *, pappl_job_t *job, pappl_event_t event,
                 void *data) {
    auto *seen = static_cast<Seen *>(data);
    if (job != seen->job || event != PAPPL_EVENT_JOB_STATE_CHANGED)
        return;
    seen->held = pthread_rwlock_trywrlock(vexoapp::JobLock(job));
    if (seen->held == 0)
        pthread_rwlock_unlock(vexoapp::JobLock(job));
}

TEST(JobLock, IsTheLockPapplHoldsWhileItChangesAJob) {
    vexotest::TempDir dir("joblock");
    const std::string spool = dir / "spool", log = dir / "log";
    pappl_system_t *system =
        papplSystemCreate(PAPPL_SOPTIONS_MULTI_QUEUE, "lock test", 0, nullptr, spool.c_str(),
                          log.c_str(), PAPPL_LOGLEVEL_ERROR, nullptr, false);
    ASSERT_NE(system, nullptr);
    papplSystemSetPrinterDrivers(system, 1, vexoapp::kDrivers, nullptr, nullptr,
                                 vexoapp::DriverCallback, nullptr);
    pappl_printer_t *printer = papplPrinterCreate(system, 0, "jw47", vexoapp::kDrivers[0].name,
                                                  nullptr, "socket://127.0.0.1:9");
    ASSERT_NE(printer, nullptr);
    Seen seen;
    seen.job = _papplJobCreate(printer, 0, "tester", "image/pwg-raster", "held", nullptr);
    ASSERT_NE(seen.job, nullptr);
    papplSystemSetEventCallback(system, NoteJobLock, &seen);

    // No one holds it: a writer takes it.
    ASSERT_EQ(pthread_rwlock_trywrlock(vexoapp::JobLock(seen.job)), 0);
    pthread_rwlock_unlock(vexoapp::JobLock(seen.job));
    // PAPPL holds it for writing while it holds the job.
    EXPECT_TRUE(papplJobHold(seen.job, "tester", "indefinite", 0));
    EXPECT_EQ(seen.held, EBUSY);
    // A reader keeps PAPPL's writers out.
    {
        vexoapp::JobReading reading(seen.job);
        EXPECT_EQ(pthread_rwlock_trywrlock(vexoapp::JobLock(seen.job)), EBUSY);
    }
    EXPECT_EQ(pthread_rwlock_trywrlock(vexoapp::JobLock(seen.job)), 0);
    pthread_rwlock_unlock(vexoapp::JobLock(seen.job));
    papplSystemDelete(system);
}

}  // namespace
