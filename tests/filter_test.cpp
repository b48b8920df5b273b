// The filter program, run as CUPS runs it: arguments, raster input, log,
// printer stream and exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "raster_writer.h"
#include "temp_dir.h"
#include "test_text.h"
#include "vexo_stream.h"
#include "wait.h"

using namespace vexotest;

namespace {

// Starts the built filter program as a child process for each test and checks three results: exit
// status, stderr text and the bytes sent to the printer. Rasters are built in memory and reach the
// program through stdin or a file argument. The printer stream is decoded back into pages, so dots
// and settings can be compared with the input. Log wording and line counts are compared literally,
// so rewording a message in the filter breaks tests here.
const std::string kFilter = VEXO_FILTER_PATH;

// Builds the six arguments the filter needs, program name included, or seven when a raster file is
// named. Tests that vary the copies overwrite element 4.
std::vector<std::string> Args(const std::string &file = "") {
    std::vector<std::string> args = {kFilter, "42", "user", "label job", "1", "Darkness=8"};
    if (!file.empty())
        args.push_back(file);
    return args;
}

// With no file argument the filter takes its raster from stdin, so `raster` is the complete job.
ProcessResult RunOnStdin(const std::string &raster) {
    return RunProcess(Args(), raster);
}

}  // namespace

TEST(Filter, WrongArgumentCountPrintsUsage) {
    // 1 is the bare program name, 5 is one short of the six required, and 8 is one more than the
    // seven allowed. The eight-element list is cut to each count.
    for (size_t count : {1u, 5u, 8u}) {
        std::vector<std::string> args = {kFilter, "1", "u", "t", "1", "", "f", "x"};
        args.resize(count);
        ProcessResult r = RunProcess(args);
        EXPECT_EQ(r.status, 1) << count;
        // The whole of stderr is compared, so the usage check must come before the first log line
        // is written.
        EXPECT_EQ(r.err, "ERROR: rastertovexo job-id user title copies options [file]\n");
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(Filter, MissingFileIsReported) {
    ProcessResult r = RunProcess(Args("/nonexistent/label.ras"));
    EXPECT_EQ(r.status, 1);
    // Again an exact match: a file that cannot be opened is reported before the arguments are
    // logged.
    EXPECT_EQ(r.err, "ERROR: Unable to open raster file - : No such file or directory\n");
    EXPECT_TRUE(r.out.empty());
}

TEST(Filter, EmptyInputHasNoPages) {
    ProcessResult r = RunOnStdin("");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(Has(r.err, "[rastertovexo.cpp::DebugArgv("));
    // Only six arguments were passed, so argv[6] is the null pointer that ends the argument list,
    // and the log has to print it as text.
    EXPECT_TRUE(Has(r.err, "] [INFO  ]: argv[6]=(null)"));
    EXPECT_TRUE(Has(r.err, "] [INFO  ]: JobId = 42"));
    EXPECT_TRUE(Has(r.err, "] [INFO  ]: JobName = label job"));
    EXPECT_TRUE(Has(r.err, "] [INFO  ]: OemModelName = JW47"));
    EXPECT_TRUE(Has(r.err, "] [INFO  ]: modelNumber = 384"));
    EXPECT_TRUE(Has(r.err, "[jobproc.cpp::EndJob("));
    // The job is opened and closed even though no header was read; the missing pages show only in
    // the warning and the exit status.
    EXPECT_TRUE(Has(r.err, "] [INFO  ]: EndJob(FALSE)"));
    EXPECT_TRUE(Has(r.err, "[rastertovexo.cpp::main("));
    EXPECT_TRUE(Has(r.err, "] [WARN  ]: No pages found!"));
    EXPECT_FALSE(Has(r.err, "DebugPrintHeader"));
}

TEST(Filter, LogLinesHaveTheCommonForm) {
    ProcessResult r = RunOnStdin(WriteRaster({Label(1)}));
    ASSERT_EQ(r.status, 0);
    // Every line ends with a newline; the log lines begin with their site
    // and level (the header dump's further lines and the status lines begin
    // otherwise).
    std::string text = r.err;
    ASSERT_EQ(text.back(), '\n');
    ASSERT_EQ(text[0], '[');
    size_t lines = 0;
    // Each pass stands on the '[' of a log line. The first starts at offset 0; later ones find a
    // newline followed by '[' and step over the newline. Lines that begin otherwise are skipped.
    for (size_t at = 0; at != std::string::npos; at = text.find("\n[", at)) {
        if (text[at] == '\n')
            at++;
        lines++;
        // The site is the text between the first pair of brackets, such as "jobproc.cpp::EndJob("
        // and what follows it.
        size_t end = text.find(']', at);
        std::string field = text.substr(at + 1, end - at - 1);
        EXPECT_TRUE(field.find("rastertovexo.cpp::") == 0 || field.find("jobproc.cpp::") == 0 ||
                    field.find("oemproc_tesk.cpp::") == 0)
            << field;
        // Skips the closing bracket and one space, then takes nine characters: "[INFO  ]:" is
        // exactly that long, because the level names are padded to equal width.
        std::string level = text.substr(end + 2, 9);
        EXPECT_TRUE(level == "[INFO  ]:" || level == "[WARN  ]:" || level == "[ERROR ]:") << level;
    }
    // Shows that the loop really walked a full log; a search that stopped early would pass the
    // checks inside it.
    EXPECT_GT(lines, 300u);
}

TEST(Filter, SettingsLinesFollowEveryHeader) {
    TestPage first = Label(1), second = Label(2);
    // Slot 4 of cupsInteger is the rotation and slot 0 the darkness. The two pages differ in both,
    // so the log and the printed result show whose values were used.
    second.header.cupsInteger[4] = 2;
    second.header.cupsInteger[0] = 3;
    first.header.cupsInteger[0] = 9;
    ProcessResult r = RunOnStdin(WriteRaster({first, second}));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(Count(r.err, "[INFO  ]: ### rotation: 0"), 1u);
    EXPECT_EQ(Count(r.err, "[INFO  ]: ### rotation: 2"), 1u);
    // Ten settings lines for each of the two headers.
    EXPECT_EQ(Count(r.err, "update_settings_from_job("), 20u);
    EXPECT_TRUE(Has(r.err, "[INFO  ]: ### pageSizeName: w136h85"));
    EXPECT_TRUE(Has(r.err, "[INFO  ]: ### Printer DPI: 203"));
    // The second header's darkness is logged as read, although the decoded pages below still carry
    // the first page's 9.
    EXPECT_TRUE(Has(r.err, "[INFO  ]: ### printDarkness: 3"));

    // The job keeps the first page's settings: darkness 9 and no turn on both pages.
    vexo::DecodeResult d = vexo::DecodeStream(r.out);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.pages.size(), 2u);
    for (const vexo::DecodedPage &p : d.pages)
        EXPECT_EQ(p.darkness, 9);
    // One sample dot of the second label is found at its own coordinates, as the rotation of 2 in
    // its header must not be applied.
    EXPECT_EQ(d.pages[1].Dot(20, 20), second.GetPixel(20, 20));
}

TEST(Filter, CustomOnSecondPageOnly) {
    TestPage first = MakePage(384, 200), second = MakePage(384, 200);
    // Only the second header gets the name, so the page size has to be looked at page by page,
    // unlike the darkness and rotation, which stay as the first page set them.
    strcpy(second.header.cupsPageSizeName, "Custom");
    // Both pages end in 100 blank lines: cut to 64 on the named size only.
    for (TestPage *p : {&first, &second})
        std::fill(p->pixels.begin(), p->pixels.begin() + 100 * 48, 0x81);
    ProcessResult r = RunOnStdin(WriteRaster({first, second}));
    ASSERT_EQ(r.status, 0);
    // StartPage counts pages from 0; the letter is C for the custom size and F for the other.
    EXPECT_TRUE(Has(r.err, "StartPage(0, F) normal."));
    EXPECT_TRUE(Has(r.err, "StartPage(1, C) normal."));
    vexo::DecodeResult d = vexo::DecodeStream(r.out);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.pages.size(), 2u);
    // 100 inked lines and the 64 blank ones that are kept make 164. The custom page keeps all 200.
    EXPECT_EQ(d.pages[0].lines, 164u);
    EXPECT_EQ(d.pages[1].lines, 200u);
}

TEST(Filter, PagesBeforeABadHeaderStand) {
    TestPage bad = MakePage(384, 10);
    std::string raster = WriteRaster({Label(1), Label(2)});
    // A third header whose line size is 0: the reader refuses it.
    cups_page_header2_t zero = bad.header;
    // With no bytes per line the page has no pixel data either, so the stream simply ends after
    // this header.
    zero.cupsBytesPerLine = 0;
    TestPage third;
    third.header = zero;
    std::string withBad = WriteRaster({Label(1), Label(2), third});
    ProcessResult r = RunOnStdin(withBad);
    EXPECT_EQ(r.status, 0);
    // The refused header is neither dumped nor are its settings logged: both counts are those of
    // two pages.
    EXPECT_EQ(Count(r.err, "DebugPrintHeader("), 2u);
    EXPECT_EQ(Count(r.err, "update_settings_from_job("), 20u);
    EXPECT_TRUE(Has(r.err, "[INFO  ]: Ready to print."));
    // Byte for byte the output of the two-label job, so the bad header leaves no trace in the
    // printer stream.
    EXPECT_EQ(r.out, RunOnStdin(raster).out);
    EXPECT_EQ(vexo::DecodeStream(r.out).pages.size(), 2u);
}

TEST(Filter, FirstHeaderWithoutLinesHasNoPages) {
    TestPage empty;
    // A height of 0 is refused like a line size of 0. Being the first header, it leaves the job
    // without pages, and the good label behind it is never reached.
    empty.header = MakeHeader(384, 0);
    ProcessResult r = RunOnStdin(WriteRaster({empty, Label(1)}));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(Has(r.err, "[WARN  ]: No pages found!"));
    EXPECT_FALSE(Has(r.err, "StartPage("));
}

TEST(Filter, TruncatedPageIsStillSentWithBlankLines) {
    TestPage first = MakePage(384, 100), second = MakePage(384, 100);
    std::fill(first.pixels.begin(), first.pixels.end(), 0xFF);
    std::fill(second.pixels.begin(), second.pixels.end(), 0x81);
    std::string raster = WriteRaster({first, second});
    // Cuts 40 lines of 48 bytes, 1920 bytes in all. The cut falls on a line boundary, so each
    // missing line reads as 0 bytes and gives one warning, 40 in total.
    raster.resize(raster.size() - 40 * 48);  // the second page ends after 60 lines
    ProcessResult r = RunOnStdin(raster);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Count(r.err, "[WARN  ]: ****** Error to read pixels, [expect: 48d, actual: 0d]"),
              40u);
    EXPECT_TRUE(Has(r.err, "[INFO  ]: Ready to print."));
    vexo::DecodeResult d = vexo::DecodeStream(r.out);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.pages.size(), 2u);
    // The missing lines are blank, not the first page's black.
    EXPECT_EQ(d.pages[1].lines, 100u);
    for (unsigned y = 0; y < d.pages[1].lines; y++)
        EXPECT_EQ(d.pages[1].Dot(0, y), y < 60) << y;
}

TEST(Filter, HeaderDump) {
    TestPage page = MakePage(16, 2);
    // All 64 bytes of the field are used, so the dump must stop at the field's size and not look
    // for a terminator.
    memset(page.header.MediaClass, 'M', sizeof(page.header.MediaClass));  // no NUL
    // The largest unsigned value has to come out as -1, since the dump prints these integers as
    // signed.
    page.header.cupsInteger[9] = 4294967295u;
    page.header.cupsBorderlessScalingFactor = 1.0f;
    strcpy(page.header.cupsString[3], "three");
    ProcessResult r = RunOnStdin(WriteRaster({page}));
    ASSERT_EQ(r.status, 0);
    size_t at = r.err.find("[INFO  ]: MediaClass '");
    ASSERT_NE(at, std::string::npos);
    // The dump is one log record of many lines. It starts after the ten characters "[INFO  ]: "
    // and runs up to the newline before the next line that begins with '['.
    std::string dump = r.err.substr(at + 10, r.err.find("\n[", at) - at - 10);
    const char *names[] = {"MediaClass",
                           "MediaColor",
                           "MediaType",
                           "OutputType",
                           "AdvanceDistance",
                           "AdvanceMedia",
                           "Collate",
                           "CutMedia",
                           "Duplex",
                           "HWResolution",
                           "ImagingBoundingBox",
                           "InsertSheet",
                           "Jog",
                           "LeadingEdge",
                           "Margins",
                           "ManualFeed",
                           "MediaPosition",
                           "MediaWeight",
                           "MirrorPrint",
                           "NegativePrint",
                           "NumCopies",
                           "Orientation",
                           "OutputFaceUp",
                           "PageSize",
                           "Separations",
                           "TraySwitch",
                           "Tumble",
                           "cupsWidth",
                           "cupsHeight",
                           "cupsMediaType",
                           "cupsBitsPerColor",
                           "cupsBitsPerPixel",
                           "cupsBytesPerLine",
                           "cupsColorOrder",
                           "cupsColorSpace",
                           "cupsCompression",
                           "cupsRowCount",
                           "cupsRowFeed",
                           "cupsRowStep",
                           "cupsNumColors",
                           "cupsBorderlessScalingFactor",
                           "cupsPageSize",
                           "cupsImagingBBox",
                           "cupsInteger",
                           "cupsReal",
                           "cupsString",
                           "cupsMarkerType",
                           "cupsRenderingIntent",
                           "cupsPageSizeName"};
    std::vector<std::string> lines;
    std::stringstream stream(dump);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    // One line for each header member, in the order of the names above.
    ASSERT_EQ(lines.size(), 49u);
    // The space added to each name makes the match exact: without it "cupsPageSize" would also
    // accept a "cupsPageSizeName" line.
    for (size_t i = 0; i < 49; i++)
        EXPECT_EQ(lines[i].substr(0, strlen(names[i]) + 1), std::string(names[i]) + " ") << i;
    EXPECT_EQ(lines[0], "MediaClass '" + std::string(64, 'M') + "'");
    EXPECT_EQ(lines[1], "MediaColor ''");
    EXPECT_EQ(lines[9], "HWResolution 203 203");
    EXPECT_EQ(lines[40], "cupsBorderlessScalingFactor 1.000000");
    // The three 255s are already in the header MakePage builds; slot 9 holds the value set above.
    EXPECT_EQ(lines[43], "cupsInteger 255 255 255 0 0 0 0 0 0 -1 0 0 0 0 0 0");
    EXPECT_EQ(lines[45], "cupsString '' '' '' 'three' '' '' '' '' '' '' '' '' '' '' '' ''");
    EXPECT_EQ(lines[48], "cupsPageSizeName 'w136h85'");
}

TEST(Filter, PageLogAndStatusLines) {
    ProcessResult r =
        RunProcess({kFilter, "42", "user", "t", "1", ""}, WriteRaster({Label(1), Label(2)}));
    ASSERT_EQ(r.status, 0);
    // This is the log's own mention of the page. The real status lines are told apart below by the
    // newline directly before "PAGE:".
    EXPECT_TRUE(Has(r.err, "[INFO  ]: rastertovexo::main() PAGE: 1 1\n["));
    EXPECT_TRUE(Has(r.err, "[INFO  ]: ---- page index : 2"));
    EXPECT_TRUE(Has(r.err, "[INFO  ]:     cupsBytesPerLine=48\n"));
    // A label's status line follows its bytes, as soon as they are written.
    EXPECT_TRUE(Has(r.err, "\nPAGE: 1 1\n[rastertovexo.cpp::main("));
    EXPECT_TRUE(Has(r.err, "\nPAGE: 2 1\n"));
    EXPECT_EQ(Count(r.err, ") normal."), 2u);
    // Index 1 is the second label here, while the status lines number the same label 2.
    EXPECT_TRUE(Has(r.err, "StartPage(1, F) normal."));
    EXPECT_EQ(Count(r.err, "EndJob(FALSE)"), 1u);
    EXPECT_EQ(Count(r.err, "[INFO  ]: rastertovexo::outputarray() buffLength = "), 4u);
    // The expected ending is 16 characters long, newline included.
    EXPECT_EQ(r.err.substr(r.err.size() - 16), "Ready to print.\n");  // the job's last line ends
}

TEST(Filter, ReadsFileArgumentAndCompressedStreams) {
    std::vector<TestPage> pages = {Label(3), Label(4, 200, 120)};
    const std::string expected = RunOnStdin(WriteRaster(pages)).out;
    // If the reference were empty, a filter that printed nothing would pass the comparisons below.
    ASSERT_FALSE(expected.empty());
    TempDir dir;
    // How the raster was packed, and whether it came from a file or stdin, must not change a byte
    // sent to the printer.
    for (cups_mode_t mode : {CUPS_RASTER_WRITE_COMPRESSED, CUPS_RASTER_WRITE_PWG}) {
        std::string path = dir / "in.ras";
        ASSERT_TRUE(WriteFile(path, WriteRaster(pages, mode)));
        ProcessResult r = RunProcess(Args(path));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(Has(r.err, "argv[6]=" + path));
        EXPECT_EQ(r.out, expected) << mode;
    }
}

TEST(Filter, LaterPagesMayBeLargerAndTooLargeOnesEndTheJob) {
    TestPage small = Label(1, 384, 100), large = Label(2, 800, 1200), last = Label(3, 384, 50);
    // A page past what the filter holds in memory ends the job: nothing of it is read.
    TestPage huge = MakePage(8000, 17000);
    std::string raster = WriteRaster({small, large, huge, last});
    ProcessResult r = RunOnStdin(raster);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Count(r.err, "[ERROR ]: page of 17000 x 1000 bytes cannot be held, dropped"), 1u);
    EXPECT_EQ(Count(r.err,
                    "\nERROR: Page 3 is too large for the printer (17000 lines of 1000 "
                    "bytes); the job ends there.\n"),
              1u);
    vexo::DecodeResult d = vexo::DecodeStream(r.out);
    ASSERT_TRUE(d.ok) << d.error;
    // The two pages before the huge one stand; the small label after it is not printed, as the job
    // ends there.
    ASSERT_EQ(d.pages.size(), 2u);
    // Samples every 7th line and 5th column of the larger label, up to column 384 of its 800. Data
    // lost when the second page outgrows the first would show here.
    for (unsigned y = 0; y < 1200; y += 7)
        for (unsigned x = 0; x < 384; x += 5)
            ASSERT_EQ(d.pages[1].Dot(x, y), large.GetPixel(x, y)) << x << "," << y;
    EXPECT_EQ(Count(r.err, "\nPAGE: "), 2u);
}

TEST(Filter, FirstPageTooLargeTakesTheMemoryPath) {
    TestPage huge;
    // A header without pixels is enough, because the page is refused by its measurements: 1000
    // bytes by 100000 lines.
    huge.header = MakeHeader(8000, 100000);
    ProcessResult r = RunOnStdin(WriteRaster({huge}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Count(r.err, "[WARN  ]: -----------------------------------------"), 2u);
    EXPECT_TRUE(Has(r.err, "[WARN  ]: ### not enough memory, print by line!!!!"));
    // Unlike a job without pages, this one leaves before the job processor is closed, and no page
    // is started.
    EXPECT_FALSE(Has(r.err, "EndJob("));
    EXPECT_FALSE(Has(r.err, "StartPage("));
    EXPECT_TRUE(r.out.empty());
}

TEST(Filter, SigtermDuringSecondOfThreePagesEndsTheJob) {
    std::vector<TestPage> pages = {Label(1), Label(2), Label(3)};
    pages[0].header.cupsInteger[0] = 6;
    const std::string raster = WriteRaster(pages);
    const size_t pageBytes = (raster.size() - 4) / 3;  // sync word, then three equal pages

    ChildProcess child(Args());
    // The first page and half of the second; the filter then waits for more, which
    // never comes: the cancel must end the wait.
    ASSERT_TRUE(child.Write(raster.substr(0, 4 + pageBytes + pageBytes / 2)));
    // The first label must be out before the signal is sent, otherwise the page count and status
    // checked below would depend on timing.
    EXPECT_TRUE(vexotest::WaitUntil([&] { return Has(child.ErrorSoFar(), "PAGE: 1 1"); },
                                    std::chrono::seconds(10), std::chrono::milliseconds(5)));
    // Waits until the filter is blocked reading the rest of page two. The child's input stays
    // open, so only the signal can end that read.
    EXPECT_TRUE(vexotest::WaitUntilWaitingForInput(child.Pid(), std::chrono::seconds(10)));
    child.Signal(SIGTERM);
    ProcessResult r = child.Wait();

    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);  // as at the end of its stream: a page was printed
    EXPECT_EQ(Count(r.err, "EndJob(TRUE)"), 1u);
    // Counted from 0, this would be the third page.
    EXPECT_FALSE(Has(r.err, "StartPage(2"));
    EXPECT_EQ(Count(r.err, "\nPAGE: "), 1u);
    EXPECT_TRUE(Has(r.err, "\nWARNING: The job was cancelled: no further labels are printed.\n"));
    // The half page is dropped; it is not filled up with blank lines as a page from a stream that
    // ends early is.
    EXPECT_FALSE(Has(r.err, "Error to read pixels"));
    vexo::DecodeResult d = vexo::DecodeStream(r.out);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.pages.size(), 1u);
    EXPECT_EQ(d.pages[0].darkness, 6);
    EXPECT_TRUE(Has(r.err, "Ready to print."));
}

// A signal that whoever runs the filter ignores would not end the process, and it
// does not cancel the job either: every label prints.
TEST(Filter, AnIgnoredSignalLeavesTheJobAlone) {
    const std::string raster = WriteRaster({Label(1), Label(2), Label(3)});
    const size_t pageBytes = (raster.size() - 4) / 3;
    struct sigaction ignore, before;
    memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    // An ignored signal stays ignored in a program started afterwards, so this has to be set
    // before the child is created. The old action is put back right after, to leave this process
    // as it was.
    sigaction(SIGUSR1, &ignore, &before);
    ChildProcess child(Args());  // ignores SIGUSR1 as this process does now
    sigaction(SIGUSR1, &before, nullptr);

    ASSERT_TRUE(child.Write(raster.substr(0, 4 + pageBytes + pageBytes / 2)));
    std::string err;
    // Polls for up to 10 seconds (2000 times 5 ms) until the first label is out, so the signal
    // arrives with the second page half delivered.
    for (int i = 0; i < 2000 && !Has(err, "PAGE: 1 1"); i++, usleep(5000))
        err = child.ErrorSoFar();
    child.Signal(SIGUSR1);
    // Sends the rest of page two and all of page three. Closing the input then gives the filter
    // its normal end of stream.
    ASSERT_TRUE(child.Write(raster.substr(4 + pageBytes + pageBytes / 2)));
    child.CloseInput();
    ProcessResult r = child.Wait();

    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Has(r.err, "EndJob(TRUE)"));
    EXPECT_FALSE(Has(r.err, "The job was cancelled"));
    vexo::DecodeResult d = vexo::DecodeStream(r.out);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.pages.size(), 3u);
}

TEST(Filter, PagesLongerThanHeldAreRefusedWhateverTheirBytes) {
    // Either side of a page can become the label's length: both are bounded.
    struct {
        // Both pages are small in bytes: 8 by 70000 is 70,000 bytes and 70000 by 1 is 8,750. They
        // are refused for their length alone.
        unsigned width, height;
    } cases[] = {{8, 70000}, {70000, 1}};
    for (const auto &c : cases) {
        TestPage first;
        first.header = MakeHeader(c.width, c.height);
        ProcessResult r = RunOnStdin(WriteRaster({first}));
        // As the first page of a job it is refused from its header and takes the memory path; the
        // same size later in a job is dropped with a different message.
        EXPECT_EQ(r.status, 1) << c.width << "x" << c.height;
        EXPECT_TRUE(Has(r.err, "[WARN  ]: ### not enough memory, print by line!!!!"));

        TestPage later;
        later.header = MakeHeader(c.width, c.height);
        later.pixels.assign(size_t(later.header.cupsBytesPerLine) * c.height, 0xFF);
        r = RunOnStdin(WriteRaster({Label(1), later, Label(2)}));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Has(r.err, "cannot be held, dropped"));
        // Only the label before the oversized page is printed; the job ends without reaching
        // Label(2).
        EXPECT_EQ(vexo::DecodeStream(r.out).pages.size(), 1u);
    }
}

TEST(Filter, RefusedPageSendsNothingAndTheJobGoesOn) {
    TestPage deep = MakePage(32, 8);
    // At eight bits per pixel 32 dots take 32 bytes a line instead of 4, so line size and pixel
    // data are changed to match and the next header is found where it should be.
    deep.header.cupsBitsPerPixel = deep.header.cupsBitsPerColor = 8;
    deep.header.cupsBytesPerLine = 32;
    deep.pixels.assign(32 * 8, 0x80);
    ProcessResult r = RunOnStdin(WriteRaster({Label(1), deep, Label(3)}));
    EXPECT_EQ(r.status, 1);  // the job lost a page
    EXPECT_TRUE(Has(r.err, "[ERROR ]: not supported bitsPerPixel:[8]"));
    EXPECT_EQ(Count(r.err, "\nERROR: Page 2 was not printed: it is not one bit per pixel.\n"), 1u);
    EXPECT_TRUE(Has(r.err, "\nPAGE: 1 1\n"));
    EXPECT_FALSE(Has(r.err, "\nPAGE: 2 "));
    // Numbers follow the input, not the output: the third page keeps number 3 although it is the
    // second one printed.
    EXPECT_TRUE(Has(r.err, "\nPAGE: 3 1\n"));
    vexo::DecodeResult d = vexo::DecodeStream(r.out);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.pages.size(), 2u);
    EXPECT_EQ(d.pages[1].lines, 240u);
}

// Streams whose headers carry no label settings: PWG raster (its page count, transforms
// and image box where CUPS raster has the settings) and version 1 (no such members).
std::string VersionOne(const std::string &v3) {
    const size_t header = sizeof(cups_page_header2_t), v1Header = sizeof(cups_page_header_t);
    const unsigned sync = CUPS_RASTER_SYNCv1;  // in native byte order, as the v3 stream
    std::string out(reinterpret_cast<const char *>(&sync), sizeof(sync));
    // Starts after the 4-byte sync word, which has been replaced by the version 1 word.
    for (size_t at = 4; at < v3.size();) {
        cups_page_header2_t h;
        // Copied out because a header inside the string need not be aligned for direct access.
        memcpy(&h, v3.data() + at, header);
        const size_t data = size_t(h.cupsBytesPerLine) * h.cupsHeight;
        // The version 1 header is the leading part of the longer one, so a prefix is enough; the
        // pixel data follows unchanged.
        out.append(v3, at, v1Header);
        out.append(v3, at + header, data);
        at += header + data;
    }
    return out;
}

TEST(Filter, StreamsWithoutLabelSettingsPrintWithThePrintersOwn) {
    std::vector<TestPage> pages = {Label(1, 384, 240), Label(2, 384, 240)};
    for (TestPage &page : pages) {
        // Slots 0 to 7 get 3 to 10, values that would show up if they were taken as label
        // settings.
        for (unsigned i = 0; i < 8; i++)
            page.header.cupsInteger[i] = i + 3;  // page count, transforms, image box ...
        page.header.cupsInteger[4] = 3;          // ImageBoxTop 3: as a rotation, a turn
    }
    const std::string v3 = WriteRaster(pages);
    const struct {
        const char *name;
        std::string stream;
    } kinds[] = {{"pwg", WriteRaster(pages, CUPS_RASTER_WRITE_PWG)}, {"version 1", VersionOne(v3)}};
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        ProcessResult r = RunOnStdin(kind.stream);
        EXPECT_EQ(r.status, 0) << r.err;
        // The settings expected when the header's numbers are ignored, logged once for each of the
        // two pages.
        for (const char *line : {"### printDarkness: 255", "### printSpeed: 255",
                                 "### gapType: 255", "### gapLength: 0", "### rotation: 0",
                                 "### horizontalAlignment: 0", "### threshold: 0"})
            EXPECT_EQ(Count(r.err, line), 2u) << line;
        vexo::DecodeResult d = vexo::DecodeStream(r.out);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.pages.size(), 2u);
        for (const vexo::DecodedPage &page : d.pages) {
            // The decoder must find none of these settings in the stream. A darkness of 3 here
            // would mean slot 0 had been used after all.
            EXPECT_EQ(page.darkness, -1);
            EXPECT_EQ(page.speed, -1);
            EXPECT_EQ(page.gapType, -1);
            EXPECT_EQ(page.gapDots, -1);
            // 384 dots are 48 bytes; a quarter turn would make the 240-line label 30 bytes wide.
            EXPECT_EQ(page.lineBytes, 48u);  // not turned
        }
        for (unsigned y = 0; y < 240; y += 3)
            for (unsigned x = 0; x < 384; x += 3)
                ASSERT_EQ(d.pages[1].Dot(x, y), pages[1].GetPixel(x, y)) << x << "," << y;
    }
    // CUPS raster with the same numbers takes them as the label settings.
    ProcessResult r = RunOnStdin(v3);
    // Slot 0 holds 0 + 3. This run shows that the numbers do matter in CUPS raster, so the checks
    // above are not passing by accident.
    EXPECT_TRUE(Has(r.err, "### printDarkness: 3"));
    EXPECT_TRUE(Has(r.err, "### rotation: 3"));
}

// More copies than the printer's commands count are told to the user, not cut in
// silence: the largest count is printed.
TEST(Filter, CopiesBeyondTheLargestCountAreTold) {
    // As small as a label gets here, with a single dot, because it is printed 65535 times.
    TestPage tiny = MakePage(8, 2);
    tiny.SetPixel(0, 0);
    std::vector<std::string> args = Args();
    args[4] = "70000";
    // The content type is needed: without it the filter would leave the copies to others and print
    // one label.
    ProcessResult r =
        RunProcess(args, WriteRaster({tiny}), {"CONTENT_TYPE=application/vnd.cups-raster"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Count(r.err,
                    "\nWARNING: 70000 copies were asked for; the printer makes at most "
                    "65535 of each label.\n"),
              1u);
    const vexo::DecodeResult d = vexo::DecodeStream(r.out);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.pages.size(), 65535u);
    EXPECT_EQ(Count(r.err, "\nPAGE: 1 1\n"), 65535u);
}

// The filter makes the copies only for a raster document, where it is the job's only
// filter; after a producer the pages arrive copied already.
TEST(Filter, CopiesOfARasterDocument) {
    const std::string raster = WriteRaster({Label(1), Label(2)});
    std::vector<std::string> args = Args();
    args[4] = "3";
    // Reference run with a copy count of 1, giving each label's bitmap once.
    const vexo::DecodeResult once = vexo::DecodeStream(RunOnStdin(raster).out);
    ASSERT_EQ(once.pages.size(), 2u);
    // Each copy is accounted as it is written: a status line "PAGE: page 1" each.
    const struct {
        const char *env;
        std::vector<unsigned> labels;  // which label each page on the wire is
    } cases[] = {{"CONTENT_TYPE=application/vnd.cups-raster", {0, 0, 0, 1, 1, 1}},
                 {"CONTENT_TYPE=application/pdf", {0, 1}},
                 {"VEXO_UNRELATED=1", {0, 1}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.env);
        ProcessResult r = RunProcess(args, raster, {c.env});
        EXPECT_EQ(r.status, 0);
        vexo::DecodeResult d = vexo::DecodeStream(r.out);
        ASSERT_TRUE(d.ok) << d.error;
        // Stops here on a mismatch, since the loop below uses the same index for both lists.
        ASSERT_EQ(d.pages.size(), c.labels.size());
        for (size_t i = 0; i < d.pages.size(); i++)
            EXPECT_EQ(d.pages[i].bitmap, once.pages[c.labels[i]].bitmap) << i;
        // Each list covers two labels equally, so half its length is the copies per label: 6 / 2 =
        // 3, or 2 / 2 = 1.
        const size_t copies = c.labels.size() / 2;
        EXPECT_EQ(Count(r.err, "\nPAGE: 1 1\n"), copies);
        EXPECT_EQ(Count(r.err, "\nPAGE: 2 1\n"), copies);
        EXPECT_EQ(Count(r.err, "\nPAGE: "), c.labels.size());
    }
}
