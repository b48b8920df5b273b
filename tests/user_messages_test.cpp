// The filter's messages to the user in the job's language: which catalog a locale
// picks, that every catalog has every message with its conversions, and the real
// filter's messages in a language while its log lines stay as they are.
#include "user_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "child_process.h"
#include "raster_writer.h"
#include "test_text.h"

using namespace vexotest;

namespace {

// Sets the locale variables for one test and puts back what was there.
class LocaleEnvironment {
public:
    LocaleEnvironment(const char *lcAll, const char *lcMessages, const char *lang) {
        Set("LC_ALL", lcAll);
        Set("LC_MESSAGES", lcMessages);
        Set("LANG", lang);
    }
    ~LocaleEnvironment() {
        for (const auto &[name, value] : m_saved)
            value.first ? setenv(name.c_str(), value.second.c_str(), 1) : unsetenv(name.c_str());
    }

private:
    void Set(const char *name, const char *value) {
        const char *old = getenv(name);
        m_saved.push_back({name, {old != nullptr, old ? old : ""}});
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};

TEST(UserMessages, LocaleNamesPickTheirCatalog) {
    const struct {
        const char *locale;
        const char *catalog;
    } cases[] = {
        {"de_DE.UTF-8", "de"},  // cupsd's LANG for a job in de-DE
        {"de.UTF-8", "de"},     // and for one in de
        {"de_AT", "de"},
        {"de_DE@euro", "de"},
        {"fr_CA.UTF-8", "fr"},
        {"es_ES.UTF-8", "es"},
        {"it_IT.UTF-8", "it"},
        {"pt_BR.UTF-8", "pt_BR"},
        {"pt_PT.UTF-8", "pt"},  // no pt_PT catalog: Portugal's is pt
        {"pt.UTF-8", "pt"},
        {"zh_CN.UTF-8", "zh_CN"},
        {"zh_TW.UTF-8", ""},  // simplified Chinese is not for Taiwan
        {"zh.UTF-8", ""},
        {"ja_JP.UTF-8", "ja"},
        {"en_US.UTF-8", ""},
        {"C", ""},
        {"C.UTF-8", ""},
        {"POSIX", ""},
        {"", ""},
        {"xx_YY.UTF-8", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MessageCatalog(c.locale), c.catalog) << c.locale;
    EXPECT_EQ(MessageCatalog(nullptr), "");
}

TEST(UserMessages, LocaleVariablesInPosixOrder) {
    const struct {
        const char *lcAll, *lcMessages, *lang, *expected;
    } cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de_DE.UTF-8"},
        {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"},
        {"ja_JP.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8"},
        {"", "", "it_IT.UTF-8", "it_IT.UTF-8"},  // empty ones do not count
        {nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        LocaleEnvironment env(c.lcAll, c.lcMessages, c.lang);
        const char *locale = MessageLocale();
        EXPECT_EQ(locale ? std::string(locale) : "(none)",
                  c.expected ? std::string(c.expected) : "(none)");
    }
}

TEST(UserMessages, ConversionsOfAFormat) {
    const struct {
        const char *format, *conversions;
    } cases[] = {
        {"Page %u of %s.", "%u%s"},
        {"%ld copies, 100%% at most %u", "%ld%u"},
        {"no conversion", ""},
        {"%-8.3f and %5s", "%-8.3f%5s"},
        {"a lone % at the end %", "% a"},  // "% a" is a conversion as printf reads it
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatConversions(c.format), c.conversions) << c.format;
}

// The catalogs of the build's languages are embedded, each with every message
// translated and its conversions in the English order.
TEST(UserMessages, EveryCatalogTranslatesEveryMessage) {
    std::vector<std::string> built;
    std::istringstream in(VEXO_PPD_LANGUAGES);
    for (std::string language; in >> language;)
        built.push_back(language);
    EXPECT_EQ(MessageCatalogs(), built);
    for (const std::string &catalog : built) {
        for (const char *english : usermsg::kAll) {
            const char *text = Translate(catalog, english);
            EXPECT_STRNE(text, english) << catalog << ": \"" << english << "\" is not translated";
            EXPECT_EQ(FormatConversions(text), FormatConversions(english))
                << catalog << ": " << text;
        }
    }
}

TEST(UserMessages, UnknownCatalogsAndMessagesStayEnglish) {
    EXPECT_STREQ(Translate("", usermsg::kNoData), usermsg::kNoData);
    EXPECT_STREQ(Translate("xx", usermsg::kNoData), usermsg::kNoData);
    EXPECT_STREQ(Translate("de", "Not a message of the filter"), "Not a message of the filter");
    EXPECT_STREQ(Translate("de", usermsg::kNoData),
                 "Der Auftrag enthält keine Druckdaten; es wurde nichts gedruckt.");
}

// The real filter in the environment cupsd gives it: the message line in the
// job's language, in UTF-8.
TEST(UserMessages, TheFilterTellsTheUserInTheJobsLanguage) {
    TestPage deep = MakePage(32, 8);
    deep.header.cupsBitsPerPixel = deep.header.cupsBitsPerColor = 8;
    deep.header.cupsBytesPerLine = 32;
    deep.pixels.assign(32 * 8, 0x80);
    const std::string refused = WriteRaster({MakePage(64, 8), deep});
    const struct {
        std::vector<std::string> env;
        std::string input, line;
    } cases[] = {
        {{"LANG=de_DE.UTF-8", "CHARSET=utf-8"},
         "",
         "ERROR: Der Auftrag enthält keine Druckdaten; es wurde nichts gedruckt."},
        {{"LANG=fr_FR.UTF-8"},
         "not raster at all",
         "ERROR: Les données d'impression ne sont pas un flux raster CUPS ; rien n'a été "
         "imprimé."},
        {{"LANG=pt_PT.UTF-8"},
         refused,
         "ERROR: A página 2 não foi impressa: não tem um bit por píxel."},
        {{"LANG=pt_BR.UTF-8"},
         refused,
         "ERROR: A página 2 não foi impressa: não tem um bit por pixel."},
        {{"LANG=zh_CN.UTF-8"}, refused, "ERROR: 第 2 页未打印：不是每像素 1 位。"},
        {{"LANG=ja_JP.UTF-8"},
         refused,
         "ERROR: ページ 2 は印刷されませんでした: 1 ピクセルあたり 1 ビットではありません。"},
        {{"LANG=de_DE.UTF-8", "LC_ALL=it_IT.UTF-8"},
         "",
         "ERROR: Il lavoro non contiene dati di stampa; non è stato stampato nulla."},
        {{"LANG=zh_TW.UTF-8"}, "", "ERROR: The job holds no print data; nothing was printed."},
        {{"LANG=C"}, refused, "ERROR: Page 2 was not printed: it is not one bit per pixel."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.env[0]);
        std::vector<std::string> env = c.env;
        for (const char *name : {"LC_ALL=", "LC_MESSAGES="})
            if (std::none_of(env.begin(), env.end(),
                             [&](const std::string &e) { return e.rfind(name, 0) == 0; }))
                env.push_back(name);  // what this process has must not decide
        ProcessResult r =
            RunProcess({VEXO_FILTER_PATH, "42", "user", "label job", "1", ""}, c.input, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Count(r.err, "\n" + c.line + "\n"), 1u) << r.err;
    }
}

}  // namespace
