/*
 * Turns strings files into maps for the tests: ReadStrings takes two quoted strings from a line
 * that starts with a quote, and TextsOf joins the maps of two files.
 */
#include "strings_files.h"

#include <fstream>

namespace vexoapptest {

namespace {

// The quoted string at `at`, unescaped; `at` moves past it.
std::string Quoted(const std::string &line, size_t &at) {
    std::string text;
    for (at++; at < line.size() && line[at] != '"'; at++) {
        if (line[at] == '\\' && at + 1 < line.size()) {
            at++;
            text += line[at] == 'n' ? '\n' : line[at];
            continue;
        }
        text += line[at];
    }
    at++;
    return text;
}

}  // namespace

Strings ReadStrings(const std::string &name) {
    Strings strings;
    std::ifstream file(std::string(VEXO_APP_STRINGS_DIR) + "/" + name);
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] != '"')
            continue;
        size_t at = 0;
        const std::string key = Quoted(line, at);
        // After a key without its closing quote, at lies past the line's end, where find gives
        // npos and the line is dropped.
        at = line.find('"', at);
        if (at != std::string::npos)
            strings[key] = Quoted(line, at);
    }
    return strings;
}

Strings TextsOf(const std::string &language) {
    Strings texts = ReadStrings(language + ".strings");
    // emplace leaves a key that is already there, so the application's own text wins over PAPPL's.
    for (const auto &[key, text] : ReadStrings("pappl/" + language + ".strings"))
        texts.emplace(key, text);
    return texts;
}

}  // namespace vexoapptest
