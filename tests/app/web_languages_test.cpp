// Every page of the web interface in every language of the printer
// description, in headless Chromium with Accept-Language set: no raw keyword
// and no English text the language translates on any page, the status line a sentence, the colour
// modes named for what they do on a label, the footer translated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_system.h"
#include "headless_chromium.h"
#include "printer_app.h"
#include "raster_writer.h"
#include "strings_files.h"

namespace {

using vexoapptest::ReadStrings;
using vexoapptest::Strings;
using vexoapptest::TextsOf;

const std::string kRootLogin = std::string("root:") + vexoapptest::kPassword;
const char *const kLanguages[] = {"en", "de", "es", "fr", "it", "ja", "pt", "pt-BR", "zh-CN"};
// Languages a browser may ask for and the one whose texts it gets.
const struct {
    const char *asked, *given;
} kFallbacks[] = {{"pt-PT", "pt"}, {"zh-Hans", "zh-CN"}, {"zh-SG", "zh-CN"}};
const char *const kPages[] = {"/",           "/addprinter",    "/config",      "/security",
                              "/logs",       "/jw47/",         "/jw47/config", "/jw47/jobs",
                              "/jw47/media", "/jw47/printing", "/jw47/labels", "/jw47/delete"};

// The keys that are IPP keywords ("print-scaling.fit", "label-gap-length"),
// of the English strings and of PAPPL's texts the application brings: none
// may show as it is.
std::vector<std::string> RawKeys() {
    Strings keys = ReadStrings("en.strings");
    for (const auto &entry : ReadStrings("pappl/pt-BR.strings"))
        keys.insert(entry);
    std::vector<std::string> raw;
    for (const auto &entry : keys)
        if (entry.first.find(' ') == std::string::npos &&
            entry.first.find_first_of("-.") != std::string::npos && entry.first != entry.second)
            raw.push_back(entry.first);
    return raw;
}

// The English texts (of more than one word) that the language's strings
// translate: none may be left on a page in that language.
std::vector<std::string> EnglishLeft(const Strings &texts) {
    std::vector<std::string> english;
    for (const auto &[key, text] : texts)
        if (key.find(' ') != std::string::npos && key.find('%') == std::string::npos && text != key)
            english.push_back(key);
    return english;
}

// What a person reads on the page: its text but the log's lines (the log
// file's own, in English), the buttons' labels and the choices of its lists.
constexpr const char *kReadableText =
    "document.querySelectorAll('pre').forEach(p => p.remove()), "
    "document.body.innerText + '\\n' + [...document.querySelectorAll("
    "'input[type=submit]')].map(e => e.value).join('\\n') + '\\n' + [...document."
    "querySelectorAll('option')].map(e => e.textContent).join('\\n')";
// The status line, up to its end or its line break.
constexpr const char *kStatusLine =
    "(document.querySelector('img[src$=\"icon-md.png\"]') || {parentElement: {innerText: "
    "'none'}}).parentElement.innerText.split('\\n')[0]";
// The names of the print-color-mode choices, radio buttons.
constexpr const char *kColorModes =
    "[...document.querySelectorAll('input[name=print-color-mode]')].map(i => "
    "i.parentElement.textContent.trim()).join('|')";

// What PAPPL 1.3.1 writes in English whatever the language, with no key to
// translate it by: the button of the location and contact form on the
// configuration pages (client-webif.c, _papplClientHTMLInfo). " none" on the
// other pages, and in the languages that leave the text as it is.
std::string PapplEnglish(const std::string &language, const std::string &page) {
    const Strings texts = TextsOf(language);
    const auto button = texts.find("Save Changes");
    const bool translated = button != texts.end() && button->second != button->first;
    return translated && (page == "/config" || page == "/jw47/config") ? " \"Save Changes\""
                                                                       : " none";
}

std::string Formatted(const std::string &format, int number) {
    char text[256];
    snprintf(text, sizeof(text), format.c_str(), number);
    return text;
}

// The footer's English text as the application sets it: its name, and when
// DNS-SD is off, what that means.
std::string FooterKey(const Strings &english) {
    const std::string name = "Vexo JW47 label printer application";
    for (const auto &entry : english)
        if (entry.first.rfind(name, 0) == 0 && (entry.first == name) == vexoapp::DnsSdRunning())
            return entry.first;
    return "";
}

std::string Authorization() {
    char encoded[256];
    httpEncode64_2(encoded, sizeof(encoded), kRootLogin.c_str(), int(kRootLogin.size()));
    return std::string("Authorization: Basic ") + encoded;
}

TEST(WebLanguages, EveryPageInEveryLanguage) {
    vexoapptest::PrinterApp app;
    ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    vexocups::TempDir files;
    const std::string label = files / "label.pwg";
    vexotest::WriteFile(label,
                        vexotest::WriteRaster({vexoapptest::AppPage(3)}, CUPS_RASTER_WRITE_PWG));
    vexoapptest::ExpectIppPass(
        app.Ipp("print-label.test",
                {"format=image/pwg-raster", "media=om_w136h85_48x30mm", "jobname=label"}, label),
        "printing");
    const std::vector<std::string> rawKeys = RawKeys();
    ASSERT_FALSE(rawKeys.empty());
    const std::string footer = FooterKey(TextsOf("en"));
    ASSERT_FALSE(footer.empty());

    const std::string base = "http://127.0.0.1:" + std::to_string(app.Port());
    std::string table;  // language x page: the raw keys and English texts each shows
    for (const char *language : kLanguages) {
        const Strings texts = TextsOf(language);
        vexoapptest::HeadlessChromium chromium(
            {std::string("Accept-Language: ") + language, Authorization()});
        for (const char *page : kPages) {
            const std::string text = chromium.Evaluate(base + page, kReadableText);
            ASSERT_TRUE(chromium.Error().empty())
                << language << " " << page << ": " << chromium.Error();
            if (std::string(page) == "/") {
                EXPECT_NE(text.find(texts.at(footer)), std::string::npos) << language;
            }
            std::string shown;
            for (const std::string &key : rawKeys)
                if (text.find(key) != std::string::npos)
                    shown += " " + key;
            for (const std::string &english : EnglishLeft(texts))
                if (text.find(english) != std::string::npos)
                    shown += " \"" + english + "\"";
            table +=
                std::string(language) + " " + page + ":" + (shown.empty() ? " none" : shown) + "\n";
        }
        // The status line: the printer's state and its jobs as words.
        const std::string status = chromium.Evaluate(base + "/jw47/", kStatusLine);
        EXPECT_FALSE(status.empty() || isdigit(static_cast<unsigned char>(status[0])))
            << language << ": " << status;
        if (texts.count("printer-state.3")) {
            EXPECT_EQ(status.substr(0, status.find('.')), texts.at("printer-state.3") + ", " +
                                                              Formatted(texts.at("%d jobs"), 0) +
                                                              ", " + texts.at("default printer"))
                << language;
        }
        // The colour modes by what they do on a label, in the language.
        EXPECT_EQ(
            chromium.Evaluate(base + "/jw47/printing", kColorModes),
            texts.at("print-color-mode.bi-level") + "|" + texts.at("print-color-mode.monochrome"))
            << language;
    }
    std::string expected;
    for (const char *language : kLanguages)
        for (const char *page : kPages)
            expected +=
                std::string(language) + " " + page + ":" + PapplEnglish(language, page) + "\n";
    EXPECT_EQ(table, expected);
}

// A regional language the application has no texts of gets those of its
// language: the status line in it.
TEST(WebLanguages, ARegionalLanguageGetsItsLanguagesTexts) {
    vexoapptest::PrinterApp app;
    ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    const std::string status = "http://127.0.0.1:" + std::to_string(app.Port()) + "/jw47/";
    for (const auto &fallback : kFallbacks) {
        vexoapptest::HeadlessChromium chromium(
            {std::string("Accept-Language: ") + fallback.asked, Authorization()});
        const std::string line = chromium.Evaluate(status, kStatusLine);
        ASSERT_TRUE(chromium.Error().empty()) << chromium.Error();
        EXPECT_EQ(line.substr(0, line.find(',')), TextsOf(fallback.given).at("printer-state.3"))
            << fallback.asked;
    }
}

}  // namespace
