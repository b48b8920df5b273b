// A job's message as its language says it: whole sentences, their parts in
// the order the language puts them, a system error's sentence naming the
// error, English as the key, byte for byte the text the log has.
#include "job_texts.h"

#include <gtest/gtest.h>
#include <pappl/pappl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "texts.h"

namespace {

using vexoapp::JobText;

// A system holding PAPPL's texts and the application's, as the server's does.
class JobTexts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_system = papplSystemCreate(PAPPL_SOPTIONS_NONE, "texts", 0, nullptr, papplGetTempDir(),
                                     "-", PAPPL_LOGLEVEL_FATAL, nullptr, false);
        ASSERT_NE(s_system, nullptr);
        vexoapp::AddTexts(s_system);
    }
    static pappl_system_t *s_system;
};
pappl_system_t *JobTexts::s_system = nullptr;

TEST_F(JobTexts, EachLanguageSaysTheWholeSentence) {
    const JobText unreachable("The label printer cannot be reached (%s); the job ends here.",
                              {vexoapp::ErrnoText(EPIPE)});
    const JobText cut(
        "The document ends inside page %s (after %s of its %s rows): it is cut "
        "short or damaged. The job ends there.",
        {JobText::Number(2), JobText::Number(17), JobText::Number(239)});
    const JobText unknownErrno("the renderer cannot be started: %s", {vexoapp::ErrnoText(EPROTO)});
    const struct {
        const JobText &text;
        const char *language, *said;
    } cases[] = {
        {unreachable, "en",
         "The label printer cannot be reached (Broken pipe); the job ends here."},
        {unreachable, "de",
         "Der Etikettendrucker ist nicht erreichbar: die Verbindung wurde unterbrochen (EPIPE). "
         "Der Auftrag endet hier."},
        {unreachable, "zh-CN", "无法连接标签打印机：连接已中断（EPIPE）。作业到此结束。"},
        {cut, "en",
         "The document ends inside page 2 (after 17 of its 239 rows): it is cut short or "
         "damaged. The job ends there."},
        {cut, "ja",
         "文書はページ 2 の途中（239 行中 17 行の後）で終わっています。途中で切れているか、"
         "破損しています。ジョブはそこで終了します。"},
        {cut, "pt-BR",
         "O documento termina no meio da página 2 (após 17 de suas 239 linhas): está cortado ou "
         "danificado. O trabalho termina aí."},
        // An error without a sentence of its own: the system's text, as in English.
        {unknownErrno, "fr", "le moteur de rendu ne peut pas être lancé : Protocol error"},
        // A language without texts, and a regional one without its own.
        {unreachable, "ko",
         "The label printer cannot be reached (Broken pipe); the job ends here."},
        {unreachable, "pt-PT",
         "Não é possível contactar a impressora de etiquetas: a ligação foi interrompida (EPIPE). "
         "O trabalho termina aqui."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text.In(s_system, c.language), c.said) << c.language;
    EXPECT_EQ(unreachable.English(), unreachable.In(s_system, "en"));
    EXPECT_EQ(cut.English(), cut.In(s_system, "en"));
}

}  // namespace
