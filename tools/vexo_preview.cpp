// vexo-preview: shows what a printer stream would print, page by page, as PNG
// images, so a label can be checked before paper is spent.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "vexo_png.h"

namespace {

// Exit codes after sysexits.h, plus 2 for a malformed stream.
constexpr int kExitOk = 0;
constexpr int kExitBadStream = 2;
constexpr int kExitUsage = 64;
constexpr int kExitNoInput = 66;
constexpr int kExitCantCreate = 73;

// This text repeats behaviour set elsewhere: the exit codes above, the name rules in DefaultPrefix
// and the "printer default" wording of SettingText and GapText. A change to one of those needs the
// same change here.
constexpr const char *kHelp =
    "Usage: vexo-preview [-o PREFIX] [FILE]\n"
    "Decodes a label printer stream (as the rastertovexo filter writes it) and\n"
    "writes every page as an image, so a label can be checked before printing.\n"
    "\n"
    "  FILE       the stream; standard input when absent or \"-\"\n"
    "  -o PREFIX  write page N to PREFIX-N.png (N from 1); default: the base\n"
    "             name of FILE without its extension, in the current directory,\n"
    "             or \"preview\" for standard input\n"
    "  -h, --help this text\n"
    "\n"
    "Images are 1-bit grayscale PNG, one pixel per dot and one row per print\n"
    "line, black = dot. A page without print lines (or of width 0) has no\n"
    "image: no file is written for it and its summary line says so.\n"
    "For each page one summary line goes to standard output: width, lines,\n"
    "dot statistics (max, window), darkness, speed, gap, size in bytes and\n"
    "the image written. Settings the stream leaves out print as \"printer\n"
    "default\".\n"
    "\n"
    "The stream is checked strictly. On the first fault its byte offset and\n"
    "cause go to standard error; the pages before it are still written.\n"
    "\n"
    "Exit status: 0 all pages written, 2 malformed stream, 64 usage error,\n"
    "66 input unreadable, 73 an image could not be written.\n";

struct Options {
    // "-" stands for standard input, and ReadInput, DefaultPrefix and main each compare against
    // it, so a file really named "-" has to be given as "./-".
    std::string input = "-";
    std::string prefix;  // empty: derived from the input
    bool help = false;
};

// Fills options from left to right and stops at the first fault, leaving its text in error.
// Options and the file may come in either order, and a repeated -o keeps the last prefix.
bool ParseArgs(int argc, char **argv, Options &options, std::string &error) {
    bool haveInput = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            // Parsing goes on after the flag is set, so a bad argument later on the line still
            // ends in a usage error instead of the help text.
            options.help = true;
        } else if (!optionsEnded && arg == "-o") {
            // The next argument is taken whatever it looks like: "-o -h" sets the prefix "-h". An
            // empty one is refused because an empty prefix means "derive it from the input".
            if (++i >= argc || argv[i][0] == '\0') {
                error = "-o needs a prefix";
                return false;
            }
            options.prefix = argv[i];
        } else if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (haveInput) {
            // The flag is needed because input starts as "-", so its value alone can't tell
            // whether a file was named.
            error = "more than one input file";
            return false;
        } else {
            options.input = arg;
            haveInput = true;
        }
    }
    return true;
}

// "dir/label.bin" gives "label"; a leading dot is part of the name, not an extension.
std::string DefaultPrefix(const std::string &input) {
    if (input == "-")
        return "preview";
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole
    // string.
    std::string name = input.substr(input.find_last_of('/') + 1);
    size_t dot = name.find_last_of('.');
    // Only the last extension goes: "a.tar.gz" gives "a.tar", while ".bin" has its dot at 0 and
    // stays whole.
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    // The name is empty when the input ends in a slash.
    return name.empty() ? "preview" : name;
}

bool ReadInput(const std::string &input, std::string &bytes, std::string &error) {
    FILE *file = input == "-" ? stdin : std::fopen(input.c_str(), "rb");
    if (!file) {
        error = input + ": " + std::strerror(errno);
        return false;
    }
    char buffer[65536];
    size_t got;
    // fread returns 0 both at the end of the input and on an error; ferror below tells them apart.
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.append(buffer, got);
    bool failed = std::ferror(file);
    // Saved before fclose, which may overwrite errno.
    int cause = errno;
    if (file != stdin)
        std::fclose(file);
    if (failed)
        error = (input == "-" ? "standard input" : input) + ": " + std::strerror(cause);
    return !failed;
}

// A negative value marks a setting the stream left out; 0 is a real value and prints as "0".
std::string SettingText(int value) {
    return value < 0 ? "printer default" : std::to_string(value);
}

// The distance is shown only for types above 0: type 1 with 24 dots gives "gap type 1 gap 24
// dots", type 0 just "gap type 0".
std::string GapText(const vexo::DecodedPage &page) {
    if (page.gapType < 0)
        return "gap printer default";
    std::string text = "gap type " + std::to_string(page.gapType);
    if (page.gapType > 0)
        text += " gap " +
                (page.gapDots < 0 ? "printer default" : std::to_string(page.gapDots) + " dots");
    return text;
}

std::string Summary(const vexo::DecodedPage &page, size_t number, const std::string &target) {
    std::ostringstream line;
    // Eight dots are packed in a byte, so 48 bytes print as a width of 384 dots.
    line << "page " << number << ": width " << page.lineBytes * 8 << " dots (" << page.lineBytes
         << " bytes), " << page.lines << " lines, dots max " << page.maxSfDots << " window "
         << page.maxLEDots << ", darkness " << SettingText(page.darkness) << ", speed "
         << SettingText(page.speed) << ", " << GapText(page) << ", " << page.bytes << " bytes -> "
         << target;
    return line.str();
}

// Both sizes must be positive, as PNG does not allow an image of zero width or height.
bool HasImage(const vexo::DecodedPage &page) {
    return page.lines > 0 && page.lineBytes > 0;
}

// Writes one page's image and its summary line; false when the image failed.
bool PreviewPage(const vexo::DecodedPage &page, size_t number, const std::string &prefix) {
    if (!HasImage(page)) {
        std::cout << Summary(page, number, "no image (page has no dots to show)") << "\n";
        // A page without dots counts as success, but keeps its number: if page 2 is blank, the
        // files are PREFIX-1.png and PREFIX-3.png.
        return true;
    }
    std::string path = prefix + "-" + std::to_string(number) + ".png";
    std::string error;
    bool written = vexo::WritePng(page, path, &error);
    std::cout << Summary(page, number, written ? path : "no image (write failed)") << "\n";
    if (!written)
        std::cerr << "vexo-preview: " << error << "\n";
    return written;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    std::string error;
    if (!ParseArgs(argc, argv, options, error)) {
        std::cerr << "vexo-preview: " << error << "\n"
                  << "Try 'vexo-preview --help' for more information.\n";
        return kExitUsage;
    }
    // Checked before any reading, so --help does not wait on standard input.
    if (options.help) {
        std::cout << kHelp;
        return kExitOk;
    }
    std::string bytes;
    if (!ReadInput(options.input, bytes, error)) {
        std::cerr << "vexo-preview: " << error << "\n";
        return kExitNoInput;
    }
    std::string prefix = options.prefix.empty() ? DefaultPrefix(options.input) : options.prefix;

    vexo::DecodeResult result = vexo::DecodeStream(bytes);
    bool allWritten = true;
    // PreviewPage stands left of && so that it runs for every page; the other way round, the first
    // failed image would skip all later pages.
    for (size_t i = 0; i < result.pages.size(); i++)
        allWritten = PreviewPage(result.pages[i], i + 1, prefix) && allWritten;
    std::cout.flush();
    // Tested after the loop so the pages decoded ahead of the fault are still written. A bad
    // stream also outranks a failed image in the exit code.
    if (!result.ok) {
        std::cerr << "vexo-preview: " << (options.input == "-" ? "standard input" : options.input)
                  << ": bad stream at byte offset " << result.errorOffset << ": " << result.error
                  << "\n";
        return kExitBadStream;
    }
    return allWritten ? kExitOk : kExitCantCreate;
}
