// A client asking after a job right after sending it, as CUPS's ipp backend
// does, is told of the job's end: the answer waits for a label that ends
// meanwhile.
#include <gtest/gtest.h>

#include <string>

#include "ipp_client.h"
#include "printer_app.h"
#include "raster_writer.h"
#include "temp_dir.h"

using vexoapptest::IppClient;
using vexoapptest::PrinterApp;

namespace {

class JobEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    }

    PrinterApp app;
    vexocups::TempDir dir;
};

TEST_F(JobEnd, AStatusAskedWhileTheJobPrintsIsAnsweredAtItsEnd) {
    IppClient client(app.Port(), app.PrinterUri());
    for (unsigned i = 0; i < 5; i++) {
        const std::string file = dir / ("label-" + std::to_string(i) + ".pwg");
        vexotest::WriteFile(
            file, vexotest::WriteRaster({vexoapptest::AppPage(i + 1)}, CUPS_RASTER_WRITE_PWG));
        const std::string name = "label-" + std::to_string(i);
        ipp_status_t status = IPP_STATUS_OK;
        const int id = client.Print(file, "image/pwg-raster", name, &status);
        ASSERT_NE(id, 0) << ippErrorString(status);
        EXPECT_EQ(client.JobState(id), IPP_JSTATE_COMPLETED) << name;
        EXPECT_EQ(app.DeviceFilesOf(name).size(), 1u) << name;
    }
}

}  // namespace
