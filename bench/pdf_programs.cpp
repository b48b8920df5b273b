// The renderer's parts as commands of their own, for bench/pdf_path.sh to time
// where a PDF label's time goes:
//
//   vexo_pdf_programs LABEL.pdf DIRECTORY
//
// writes scripts to DIRECTORY, each running Ghostscript as the application does
// for the label-sized document (48 x 30 mm at 203 dpi): the interpreter's start
// with the label's device and no document, the page listing and the drawing as
// the two runs of a command line each that the application made before, and
// the one run that lists and draws, its programs on its standard input; and
// DIRECTORY/list, the pairs to time against each other, a line
// "A.sh|B.sh|what they run" each.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pdf_rendering.h"

namespace {

std::string Quoted(const std::string &text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A script that runs args with the document as descriptor 3 and program (a
// file of the directory, or nothing) as standard input.
void WriteScript(const std::string &path, const std::vector<std::string> &args,
                 const std::string &document, const std::string &program) {
    std::ofstream script(path);
    script << "#!/bin/sh\nexec";
    for (const std::string &arg : args)
        script << " " << Quoted(arg);
    script << " 3<" << Quoted(document) << " <" << Quoted(program.empty() ? "/dev/null" : program)
           << " >/dev/null 2>&1\n";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: vexo_pdf_programs LABEL.pdf DIRECTORY\n");
        return 2;
    }
    const std::string document = argv[1], dir = argv[2];
    const vexoapp::LabelArea label = vexoapp::LabelAreaOf(4800, 3000, 203);
    const vexoapp::PdfPage page = {label.width, label.height};
    const std::vector<vexoapp::PageRun> runs =
        vexoapp::PageRuns({page}, label, vexoapp::Scaling::kAuto);
    {
        std::ofstream program(dir + "/one-run.ps");
        program << vexoapp::PageListProgram("listed") << vexoapp::RenderProgram(runs, false);
    }
    const std::vector<std::string> listing = {
        vexoapp::kGhostscript, "-q",          "-dSAFER",   "-dBATCH",
        "-dNOPAUSE",           "-dNODISPLAY", "-dPDFINFO", "/proc/self/fd/3"};
    WriteScript(dir + "/start.sh", vexoapp::RendererArguments(label), document, "");
    WriteScript(dir + "/listing.sh", listing, document, "");
    WriteScript(dir + "/drawing.sh", vexoapp::RenderArguments(label, runs[0], false), document, "");
    WriteScript(dir + "/one-run.sh", vexoapp::RendererArguments(label), document,
                dir + "/one-run.ps");
    std::ofstream(dir + "/two-runs.sh")
        << "#!/bin/sh\n"
        << Quoted(dir + "/listing.sh") << " && exec " << Quoted(dir + "/drawing.sh") << "\n";
    std::ofstream list(dir + "/list");
    list << "one-run.sh|two-runs.sh|A: one run, the listing then the drawing (now); B: the "
            "listing and the drawing, a run of a command line each (before)\n"
            "start.sh|one-run.sh|A: the interpreter's start with the label's device and no "
            "document; B: the one run\n";
    return 0;
}
