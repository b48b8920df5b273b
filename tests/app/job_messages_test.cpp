// A job's messages (job-state-message) in the job's language, that of the
// request that created it, as ipptool sees them: each language of the printer
// description, a regional form falling back to its language, and a language
// the application has no texts for getting English. The log stays English.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "printer_app.h"
#include "raster_writer.h"
#include "strings_files.h"
#include "temp_dir.h"

namespace {

// The text as a regular expression that matches it whole, for ipptool.
std::string Exactly(const std::string &text) {
    // ipptool takes a value between slashes as a regular expression, and "^" with "$" ties it to
    // both ends. Without these anchors a message with words added before or after the expected
    // text would pass too.
    std::string pattern = "/^";
    for (const char c : text) {
        // A backslash goes before each character that has a meaning in a regular expression, and
        // before the slash that would end it, so "(PDF)." becomes "\(PDF\)\.". The loop goes byte
        // by byte, yet leaves the accented and Asian texts whole: in UTF-8 no byte of a multi-byte
        // character equals an ASCII one.
        if (strchr(".[]{}()*+?^$|\\/", c))
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$/";
}

// The documents: one of no format, a PDF that is none, a PDF that the
// renderer refuses, an Apple raster file that holds fewer pages than it says.
enum Document { kNoFormat, kNotPdf, kUnreadablePdf, kShortRaster };

// The first test prints all the documents once for each row, and MessageOf finds a row by its
// exact tag, so a language added here is tested with no further change.
const struct {
    const char *language;
    // The four texts stand in the order of Document. The numbers 1 and 3 in shortRaster come from
    // the raster file SetUp writes, so changing its pages or its announced count means changing
    // this text in every row.
    const char *noFormat, *notPdf, *unreadablePdf, *shortRaster;
} kMessages[] = {
    {"en",
     "The document cannot be printed: it is none of the formats the printer takes (PWG or "
     "Apple raster, PDF, PNG, JPEG or the printer's own stream).",
     "The document cannot be printed: it is not a PDF document (it does not begin as one does).",
     "The document cannot be printed: it is not a PDF document, or a damaged one (it has no "
     "page that can be read).",
     "The document ends after page 1 of the 3 it announces: it is cut short or damaged."},
    {"de",
     "Das Dokument kann nicht gedruckt werden: Es hat keines der Formate, die der Drucker "
     "annimmt (PWG- oder Apple-Raster, PDF, PNG, JPEG oder der eigene Datenstrom des Druckers).",
     "Das Dokument kann nicht gedruckt werden, denn es ist kein PDF-Dokument (es beginnt nicht "
     "wie eines).",
     "Das Dokument kann nicht gedruckt werden, denn es ist kein PDF-Dokument oder ein "
     "beschädigtes (es hat keine lesbare Seite).",
     "Das Dokument endet nach Seite 1 der 3 angekündigten: Es ist abgeschnitten oder "
     "beschädigt."},
    {"es",
     "El documento no se puede imprimir: no tiene ninguno de los formatos que acepta la "
     "impresora (ráster PWG o Apple, PDF, PNG, JPEG o el flujo propio de la impresora).",
     "El documento no se puede imprimir: no es un documento PDF (no empieza como uno).",
     "El documento no se puede imprimir: no es un documento PDF o está dañado (no tiene ninguna "
     "página legible).",
     "El documento termina tras la página 1 de las 3 que anuncia: está cortado o dañado."},
    {"fr",
     "Le document ne peut pas être imprimé : il n'est dans aucun des formats que l'imprimante "
     "accepte (raster PWG ou Apple, PDF, PNG, JPEG ou le flux propre à l'imprimante).",
     "Le document ne peut pas être imprimé : ce n'est pas un document PDF (il ne commence pas "
     "comme tel).",
     "Le document ne peut pas être imprimé : ce n'est pas un document PDF, ou il est endommagé "
     "(il n'a aucune page lisible).",
     "Le document s'arrête après la page 1 sur les 3 qu'il annonce : il est tronqué ou "
     "endommagé."},
    {"it",
     "Il documento non può essere stampato: non è in nessuno dei formati accettati dalla "
     "stampante (raster PWG o Apple, PDF, PNG, JPEG o il flusso proprio della stampante).",
     "Il documento non può essere stampato: non è un documento PDF (non inizia come tale).",
     "Il documento non può essere stampato: non è un documento PDF, oppure è danneggiato (non "
     "ha pagine leggibili).",
     "Il documento termina dopo la pagina 1 delle 3 che annuncia: è troncato o danneggiato."},
    {"ja",
     "文書を印刷できません：プリンターが受け付ける形式（PWG または Apple ラスター、PDF、PNG、"
     "JPEG、プリンター独自のストリーム）のいずれでもありません。",
     "文書を印刷できません：PDF 文書ではありません（PDF の始まり方をしていません）。",
     "文書を印刷できません：PDF 文書ではないか、破損しています（読み取れるページがありません）。",
     "文書は予告された 3 ページのうちページ 1 の後で終わっています。途中で切れているか、破損して"
     "います。"},
    {"pt",
     "O documento não pode ser impresso: não está em nenhum dos formatos que a impressora aceita "
     "(raster PWG ou Apple, PDF, PNG, JPEG ou o fluxo próprio da impressora).",
     "O documento não pode ser impresso: não é um documento PDF (não começa como um).",
     "O documento não pode ser impresso: não é um documento PDF, ou está danificado (não tem "
     "nenhuma página legível).",
     "O documento termina após a página 1 das 3 que anuncia: está cortado ou danificado."},
    {"pt-BR",
     "O documento não pode ser impresso: não está em nenhum dos formatos que a impressora aceita "
     "(raster PWG ou Apple, PDF, PNG, JPEG ou o fluxo próprio da impressora).",
     "O documento não pode ser impresso: não é um documento PDF (não começa como um).",
     "O documento não pode ser impresso: não é um documento PDF, ou está danificado (não tem "
     "nenhuma página legível).",
     "O documento termina após a página 1 das 3 que anuncia: está cortado ou danificado."},
    {"zh-CN",
     "无法打印该文档：它不是打印机接受的任何格式（PWG 或 Apple 光栅、PDF、PNG、JPEG "
     "或打印机自己的数据流）。",
     "无法打印该文档：它不是 PDF 文档（开头不像 PDF）。",
     "无法打印该文档：它不是 PDF 文档，或已损坏（没有可读取的页面）。",
     "文档在其声明的 3 页中的第 1 页之后结束：它被截断或已损坏。"},
};

// Languages a client may name and the one whose texts its jobs get: a
// regional form PAPPL has no texts for gets its language's, one the
// application has no texts for English.
const struct {
    // The second tag must be one that kMessages has, spelled the same way, since the expected text
    // is looked up by it. The first is only sent with the job.
    const char *asked, *given;
} kFallbacks[] = {{"pt-PT", "pt"}, {"de-CH", "de"}, {"zh-TW", "zh-CN"}, {"ko", "en"}};

// Looks for the exact tag and does no falling back of its own: for "pt-PT" the caller has to pass
// "pt".
const char *MessageOf(const char *language, Document document) {
    for (const auto &messages : kMessages)
        if (strcmp(messages.language, language) == 0) {
            // The document's enumerator is the index here, so this order must follow the enum:
            // kShortRaster is 3 and picks the fourth text.
            const char *const texts[] = {messages.noFormat, messages.notPdf, messages.unreadablePdf,
                                         messages.shortRaster};
            return texts[document];
        }
    // No row has this tag. ExpectMessages makes a std::string of the result, which must not be
    // null, so it may be called only with languages of the table.
    return nullptr;
}

// GoogleTest builds this fixture anew for each test, so each has its own application and its own
// files. TheLogStaysEnglish counts on that: its jobs are the first ones of its application.
class JobMessages : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test's body from running, so an application that did
        // not start is reported once, with its error, and not again for every document.
        ASSERT_TRUE(app.Running()) << app.StartError();
        ASSERT_TRUE(app.StartError().empty()) << app.StartError();
        vexotest::TestPage page = vexoapptest::AppPage(7);
        // The header announces three pages while the raster below is written from this one alone,
        // which is what makes it end after page 1 of 3.
        page.header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 3;
        // Sent as it is, this lacks the "%PDF-" a PDF begins with. Behind a "%PDF-1.4" line it
        // begins as a PDF does but still has no page, so the two documents reach different
        // messages.
        const std::string postscript = "%!PS\n0 0 moveto showpage\n";
        const struct {
            Document document;
            std::string bytes;
            // The state is IPP's job-state number: 8 is aborted, 9 completed. Only the short
            // raster is expected to complete, with a reason that tells of the errors.
            const char *format, *state, *reason;
        } documents[] = {
            {kNoFormat, std::string(4096, '\x5a'), "application/octet-stream", "8",
             "document-format-error"},
            {kNotPdf, postscript, "application/pdf", "8", "document-format-error"},
            {kUnreadablePdf, "%PDF-1.4\n" + postscript, "application/pdf", "8",
             "document-format-error"},
            {kShortRaster, vexotest::WriteRaster({page}, CUPS_RASTER_WRITE_APPLE), "image/urf", "9",
             "job-completed-with-errors"},
        };
        for (const auto &d : documents) {
            const std::string file = dir / ("document-" + std::to_string(d.document));
            vexotest::WriteFile(file, d.bytes);
            m_documents.push_back({d.document, file, d.format, d.state, d.reason});
        }
    }

    // Prints each document in the language and expects the job's message.
    void ExpectMessages(const std::string &language, const std::string &given) {
        // Each call sends the four documents one after another in the enum's order, so it adds
        // four jobs.
        for (const auto &d : m_documents) {
            const std::string what = language + ", document " + std::to_string(d.document);
            vexoapptest::ExpectIppPass(
                app.Ipp("print-broken.test",
                        {"format=" + d.format, "language=" + language, "state=" + d.state,
                         "reason=" + d.reason,
                         "message=" + Exactly(MessageOf(given.c_str(), d.document)),
                         "jobname=" + language + "-" + std::to_string(d.document)},
                        d.file),
                what);
        }
    }

    // Holds its own strings, as the table in SetUp is gone by the time a test prints.
    struct Sent {
        Document document;
        std::string file, format, state, reason;
    };
    vexoapptest::PrinterApp app;
    vexocups::TempDir dir;
    std::vector<Sent> m_documents;
};

TEST_F(JobMessages, EachLanguageSaysWhyAJobEnded) {
    for (const auto &messages : kMessages)
        ExpectMessages(messages.language, messages.language);
}

TEST_F(JobMessages, ARegionalLanguageGetsItsLanguagesTextsAndAnotherEnglish) {
    for (const auto &fallback : kFallbacks)
        ExpectMessages(fallback.asked, fallback.given);
}

// Whatever the jobs' language, the log says why in English: the error lines
// of the jobs are those of the English jobs, byte for byte.
TEST_F(JobMessages, TheLogStaysEnglish) {
    // The order of these two calls matters: the English jobs get numbers 1 to 4 and the German
    // ones 5 to 8, and the split at 4 below rests on it.
    ExpectMessages("en", "en");
    ExpectMessages("de", "de");
    std::vector<std::string> english, german;
    std::istringstream log(app.Log());
    for (std::string line; std::getline(log, line);) {
        const size_t job = line.find("] [Job ");
        // Keeps only error lines that belong to a job; rfind from position 0 matches just the
        // start of the line.
        if (line.rfind("E [", 0) != 0 || job == std::string::npos)
            continue;
        // In "E [time] [Job 5] text", job points at the bracket closing the time. Searching from
        // two further on finds the one closing the job's number, and the text starts after it. The
        // number has to go, as it differs between the two languages' jobs. It is read seven
        // characters after job, the length of "] [Job ".
        const std::string said = line.substr(line.find("] ", job + 2) + 2);
        (std::stoi(line.substr(job + 7)) <= 4 ? english : german).push_back(said);
    }
    // One error line for each job. Without this count, a log with no such lines would give two
    // empty lists, and the comparison below would pass.
    EXPECT_EQ(english.size(), 4u) << app.Log();
    EXPECT_EQ(german, english);
}

}  // namespace
