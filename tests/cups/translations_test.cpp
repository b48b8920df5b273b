// The PPD in the user's language: every text of vexo.drv has a translation in each
// language's catalog (asked of ppdpo, CUPS's own extractor), and the compiled PPD
// carries those translations for every group, option and choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cups_harness.h"
#include "cups_server.h"
#include "raster_writer.h"
#include "test_text.h"
#include "wait.h"

namespace vexocups {
namespace {

std::vector<std::string> Languages() {
    std::vector<std::string> languages;
    std::istringstream in(VEXO_PPD_LANGUAGES);
    for (std::string language; in >> language;) {
        languages.push_back(language);
    }
    return languages;
}

std::string CatalogPath(const std::string &language) {
    return std::string(VEXO_DRIVER_DIR) + "/po/" + language + ".po";
}

// msgid -> msgstr of a gettext catalog (single-line entries, as ours are).
std::map<std::string, std::string> ReadCatalog(const std::string &text) {
    std::map<std::string, std::string> messages;
    std::istringstream in(text);
    std::string id;
    auto quoted = [](const std::string &line, size_t from) {
        size_t open = line.find('"', from), close = line.rfind('"');
        return open == std::string::npos || close <= open ? std::string()
                                                          : line.substr(open + 1, close - open - 1);
    };
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("msgid ", 0) == 0) {
            id = quoted(line, 5);
        } else if (line.rfind("msgstr ", 0) == 0) {
            messages[id] = quoted(line, 6);
        }
    }
    return messages;
}

// One text of the PPD to translate: "*OpenUI *Darkness/Darkness" gives the
// translation line "Translation Darkness/<text>", "*Darkness 0/0 (lightest)" gives
// "Darkness 0/<text>".
struct PpdText {
    std::string key;  // what follows "*<language>." up to the slash
    std::string english;
};

// The groups, options and choices of the English PPD. PageRegion repeats PageSize
// and has no translations of its own.
std::vector<PpdText> TranslatableTexts(const std::string &ppd) {
    std::vector<PpdText> texts;
    std::istringstream in(ppd);
    std::string option;
    for (std::string line; std::getline(in, line);) {
        size_t slash = line.find('/'), colon = line.find(':');
        if (line.rfind("*OpenGroup: ", 0) == 0 && slash != std::string::npos) {
            texts.push_back({"Translation " + line.substr(12, slash - 12), line.substr(slash + 1)});
        } else if (line.rfind("*OpenUI *", 0) == 0 && slash != std::string::npos &&
                   colon != std::string::npos && colon > slash) {
            option = line.substr(9, slash - 9);
            if (option != "PageRegion") {
                texts.push_back(
                    {"Translation " + option, line.substr(slash + 1, colon - slash - 1)});
            }
        } else if (line.rfind("*CloseUI", 0) == 0) {
            option.clear();
        } else if (!option.empty() && option != "PageRegion" &&
                   line.rfind("*" + option + " ", 0) == 0 && slash != std::string::npos &&
                   colon != std::string::npos && slash < colon) {
            texts.push_back({line.substr(1, slash - 1), line.substr(slash + 1, colon - slash - 1)});
        }
    }
    return texts;
}

// The languages the build compiles in (driver/CMakeLists.txt) are the catalogs the
// driver source names in its #po lines.
TEST(PpdTranslations, BuildAndDriverSourceNameTheSameLanguages) {
    std::istringstream drv(vexotest::ReadFile(std::string(VEXO_DRIVER_DIR) + "/vexo.drv"));
    std::vector<std::string> named;
    for (std::string line; std::getline(drv, line);) {
        std::istringstream words(line);
        std::string directive, language, file;
        if (words >> directive >> language >> file && directive == "#po") {
            EXPECT_EQ(file, "\"po/" + language + ".po\"");
            named.push_back(language);
        }
    }
    std::vector<std::string> built = Languages(), sortedNamed = named;
    std::sort(built.begin(), built.end());
    std::sort(sortedNamed.begin(), sortedNamed.end());
    EXPECT_EQ(sortedNamed, built);
}

// ppdpo adds every text of the driver source that a catalog lacks, marked
// "TRANSLATE": on a copy of a complete catalog it adds nothing.
TEST(PpdTranslations, EveryCatalogHasEveryTextOfTheDriverSource) {
    TempDir dir;
    for (const std::string &language : Languages()) {
        std::string original = vexotest::ReadFile(CatalogPath(language));
        ASSERT_FALSE(original.empty()) << CatalogPath(language);
        std::string copy = dir / (language + ".po");
        ASSERT_TRUE(vexotest::WriteFile(copy, original));
        vexotest::ProcessResult run =
            vexotest::RunProcess({Tool("ppdpo"), "-D", std::string("VEXO_VERSION=") + VEXO_VERSION,
                                  "-o", copy, std::string(VEXO_DRIVER_DIR) + "/vexo.drv"});
        ASSERT_TRUE(run.exited && run.status == 0) << run.out << run.err;
        std::map<std::string, std::string> before = ReadCatalog(original),
                                           after = ReadCatalog(vexotest::ReadFile(copy));
        EXPECT_EQ(after.size(), before.size()) << language << ": ppdpo added texts";
        for (const auto &[id, text] : after) {
            EXPECT_FALSE(text.empty()) << language << ": \"" << id << "\"";
            EXPECT_EQ(text.rfind("TRANSLATE", 0), std::string::npos)
                << language << ": no translation of \"" << id << "\"";
        }
    }
}

TEST(PpdTranslations, PpdCarriesEachLanguagesTexts) {
    std::string ppd = vexotest::ReadFile(BuildPpd());
    std::string expectedLanguages = "en";
    for (const std::string &language : Languages()) {
        expectedLanguages += " " + language;
    }
    EXPECT_EQ(PpdValue(ppd, "cupsLanguages"), expectedLanguages);

    std::vector<PpdText> texts = TranslatableTexts(ppd);
    ASSERT_GT(texts.size(), 60u) << "the PPD's options were not found";
    for (const std::string &language : Languages()) {
        std::map<std::string, std::string> catalog =
            ReadCatalog(vexotest::ReadFile(CatalogPath(language)));
        for (const PpdText &text : texts) {
            auto found = catalog.find(text.english);
            if (found == catalog.end()) {
                ADD_FAILURE() << language << ": no translation of \"" << text.english << "\"";
                continue;
            }
            std::string line = "*" + language + "." + text.key + "/" + found->second + ": \"\"\n";
            EXPECT_NE(ppd.find(line), std::string::npos) << "missing: " << line;
        }
    }
}

// A few texts as a user of each language reads them.
TEST(PpdTranslations, DarknessInEachLanguage) {
    std::string ppd = vexotest::ReadFile(BuildPpd());
    for (const char *line :
         {"*de.Translation Darkness/Schwärzung:", "*fr.Translation Darkness/Densité d'impression:",
          "*es.Darkness 14/14 (la más oscura):", "*it.Translation Speed/Velocità di stampa:",
          "*pt_BR.Darkness PrinterDefault/Padrão da impressora:",
          "*pt.Darkness PrinterDefault/Predefinição da impressora:",
          "*zh_CN.Translation Darkness/打印浓度:", "*ja.Rotation 90/時計回りに 90 度:",
          "*pt.Translation PageSize/Tamanho da etiqueta:",
          "*pt_BR.Translation PageSize/Tamanho da etiqueta:"}) {
        EXPECT_NE(ppd.find(line), std::string::npos) << line;
    }
}

// The LANG that cupsd gave the job's filters, as its debug log shows their
// environment (tag: "] [Job N] ").
std::string JobsLang(const std::string &log, const std::string &tag) {
    const std::string entry = tag + "envp[";
    for (size_t at = log.find(entry); at != std::string::npos; at = log.find(entry, at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        const size_t lang = line.find("]=\"LANG=");
        if (lang != std::string::npos)
            return line.substr(lang + 8, line.size() - lang - 9);
    }
    return "(none)";
}

// A job in a language, as a desktop's print dialog sends it: the request's
// attributes-natural-language, which cupsd hands to the filter as LANG
// ("de-de" as "de_DE.UTF-8"). The filter's message reaches cupsd in that language
// at error level.
TEST(CupsdLanguage, TheFiltersMessageIsInTheJobsLanguage) {
    ServerSetup setup;
    setup.filter = FilterPath();
    PrivateCupsd server(setup);
    ASSERT_TRUE(server.Running()) << server.StartError();
    cupsd::AddQueue(server, BuildPpd());
    // A raster document with a page the printer cannot print: only this filter runs.
    vexotest::TestPage deep = vexotest::MakePage(32, 8);
    deep.header.cupsBitsPerPixel = deep.header.cupsBitsPerColor = 8;
    deep.header.cupsBytesPerLine = 32;
    deep.pixels.assign(32 * 8, 0x80);
    const std::string raster = server.Path("refused.ras");
    ASSERT_TRUE(
        vexotest::WriteFile(raster, vexotest::WriteRaster({vexotest::Label(1, 64, 8), deep})));
    const std::string request = server.Path("print-job.test");
    ASSERT_TRUE(vexotest::WriteFile(request, R"({
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language $language
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name root
  ATTR mimeMediaType document-format application/vnd.cups-raster
  FILE $filename
  STATUS successful-ok
}
)"));
    const struct {
        const char *language, *filterLang, *message;
    } cases[] = {
        {"de-de", "de_DE.UTF-8", "Seite 2 wurde nicht gedruckt: sie hat nicht ein Bit pro Pixel."},
        {"de", "de.UTF-8", "Seite 2 wurde nicht gedruckt: sie hat nicht ein Bit pro Pixel."},
        {"pt-br", "pt_BR.UTF-8", "A página 2 não foi impressa: não tem um bit por pixel."},
        {"pt-pt", "pt_PT.UTF-8", "A página 2 não foi impressa: não tem um bit por píxel."},
        {"ja-jp", "ja_JP.UTF-8",
         "ページ 2 は印刷されませんでした: 1 ピクセルあたり 1 ビットではありません。"},
        {"zh-tw", "zh_TW.UTF-8", "Page 2 was not printed: it is not one bit per pixel."},
    };
    int job = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        job++;
        vexotest::ProcessResult sent = vexotest::RunProcess(
            {Tool("ipptool"), "-t", "-d", std::string("language=") + c.language, "-f", raster,
             "ipp://" + server.Address() + "/printers/jw47", request});
        ASSERT_TRUE(sent.exited && sent.status == 0) << sent.out << sent.err;
        // cupsd stops a job whose filter failed: it has ended when cupsd says so.
        const std::string tag = "] [Job " + std::to_string(job) + "] ";
        std::string log;
        vexotest::WaitUntil(
            [&] {
                log = server.ErrorLog();
                return vexotest::Has(log, tag + "Job stopped due to filter errors");
            },
            std::chrono::seconds(120), std::chrono::milliseconds(100));
        cupsd::ExpectSuccess(server.Client("cancel", {"-a", "jw47"}), "cancel");
        EXPECT_EQ(JobsLang(log, tag), c.filterLang);
        const size_t at = log.find(tag + c.message + "\n");
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.compare(log.rfind('\n', at) + 1, 2, "E "), 0);  // at error level
    }
}

}  // namespace
}  // namespace vexocups
