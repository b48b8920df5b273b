// Every text the application says to a user in the languages of the printer
// description: each key its code gives JobText (a job's message) or the
// command line's texts has a text in each language's strings file, read from
// the source as the compiler reads its string literals. English is the key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "strings_files.h"

namespace {

const char *const kLanguages[] = {"de", "es", "fr", "it", "ja", "pt", "pt-BR", "zh-CN"};
// What the code says through: each call's first string literal is a key.
const char *const kCalls[] = {"JobText(", "SayOnCommandLine(stderr, ", "SayOnCommandLine(stdout, ",
                              "CommandLineText("};
// The errors whose system texts a job's message may hold (ErrnoText): a
// device's write, a renderer's start.
const int kErrnos[] = {EPIPE,  ECONNRESET, ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH, EIO,    ENOSPC,
                       ENODEV, ENXIO,      EMFILE,       ENFILE,    ENOMEM,       EAGAIN, EACCES};

// The string literals at `at` and after it, joined as the compiler joins
// them, their escapes undone; empty when no literal is there.
std::string Literals(const std::string &code, size_t at) {
    std::string text;
    while (true) {
        while (at < code.size() && isspace(static_cast<unsigned char>(code[at])))
            at++;
        if (at >= code.size() || code[at] != '"')
            return text;
        for (at++; at < code.size() && code[at] != '"'; at++) {
            if (code[at] == '\\') {
                at++;
                text += code[at] == 'n' ? '\n' : code[at];
            } else {
                text += code[at];
            }
        }
        at++;
    }
}

std::set<std::string> KeysOfTheCode() {
    std::set<std::string> keys;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(VEXO_APP_SOURCE_DIR)) {
        if (entry.path().extension() != ".cpp")
            continue;
        std::ifstream file(entry.path());
        std::stringstream code;
        code << file.rdbuf();
        const std::string text = code.str();
        for (const char *call : kCalls)
            for (size_t at = text.find(call); at != std::string::npos;
                 at = text.find(call, at + 1)) {
                const std::string key = Literals(text, at + strlen(call));
                if (!key.empty())
                    keys.insert(key);
            }
    }
    for (const int number : kErrnos)
        keys.insert(strerror(number));
    return keys;
}

// The conversions of a printf format, in order ("sd" of "%s: %d%%"); a
// translation that takes its parts in another order (%2$s) gives them sorted.
std::string Conversions(const std::string &format) {
    std::string letters;
    bool positional = false;
    for (size_t at = format.find('%'); at != std::string::npos; at = format.find('%', at + 2)) {
        size_t conversion = at + 1;
        if (conversion + 1 < format.size() &&
            isdigit(static_cast<unsigned char>(format[conversion])) &&
            format[conversion + 1] == '$') {
            positional = true;
            conversion += 2;
        }
        while (conversion < format.size() && strchr("0123456789.-l", format[conversion]))
            conversion++;
        if (conversion < format.size() && format[conversion] != '%')
            letters += format[conversion];
        at = conversion - 1;
    }
    if (positional)
        std::sort(letters.begin(), letters.end());
    return letters;
}

TEST(Texts, EveryKeyTheCodeSaysHasATextInEveryLanguage) {
    const std::set<std::string> keys = KeysOfTheCode();
    ASSERT_TRUE(keys.count("The document cannot be printed: %s."));
    for (const char *language : kLanguages) {
        const vexoapptest::Strings texts = vexoapptest::TextsOf(language);
        for (const std::string &key : keys) {
            const auto text = texts.find(key);
            if (text == texts.end()) {
                ADD_FAILURE() << language << " has no text of \"" << key << "\"";
                continue;
            }
            std::string expected = Conversions(key);
            if (text->second.find('$') != std::string::npos)
                std::sort(expected.begin(), expected.end());
            EXPECT_EQ(Conversions(text->second), expected)
                << language << ": \"" << text->second << "\" for \"" << key << "\"";
        }
    }
}

}  // namespace
