// The command line in the language of LANG (as LC_ALL and LC_MESSAGES are
// unset): PAPPL's usage and messages, and the application's own, word for
// word in each language of the printer description; a regional form falling
// back to its language, a language without texts English, as "C" is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "printer_app.h"

namespace {

const struct {
    const char *lang;
    const char *usage;    // the usage's first line
    const char *status;   // its line of the status subcommand
    const char *unknown;  // an unknown option, -x
    const char *notRunning;
    const char *notRead;  // the status of a printer that is not there
} kLanguages[] = {
    {"C", "Usage: @ SUB-COMMAND [OPTIONS] [FILENAME]",
     "  status           Show server/printer/job status.", "@: Unknown option '-x'.\n",
     "@: the server is not running\n", "@: cannot read the status: "},
    {"en_US.UTF-8", "Usage: @ SUB-COMMAND [OPTIONS] [FILENAME]",
     "  status           Show server/printer/job status.", "@: Unknown option '-x'.\n",
     "@: the server is not running\n", "@: cannot read the status: "},
    {"de_DE.UTF-8", "Verwendung: @ UNTERBEFEHL [OPTIONEN] [DATEINAME]",
     "  status           Server/Drucker/Auftragsstatus anzeigen.", "@: Unbekannte Option '-x'.\n",
     "@: Der Server läuft nicht\n", "@: Der Status kann nicht gelesen werden: "},
    {"es_ES.UTF-8", "Uso: @ SUBORDEN [OPCIONES] [ARCHIVO]",
     "  status           Mostrar el estado del servidor/printer/job.",
     "@: Opción desconocida '-x'.\n", "@: el servidor no está en ejecución\n",
     "@: no se puede leer el estado: "},
    {"fr_FR.UTF-8", "Utilisation : @ SOUS-COMMANDE [OPTIONS] [FICHIER]",
     "  status           Afficher le statut serveur/imprimante/job.", "@: Option inconnue '-x'.\n",
     "@ : le serveur n'est pas en cours d'exécution\n", "@ : impossible de lire l'état : "},
    {"it_IT.UTF-8", "Utilizzo: @ SOTTOCOMANDO [OPZIONI] [FILE]",
     "  status           Mostra lo stato server/printer/job.", "@: Opzione sconosciuta '-x'.\n",
     "@: il server non è in esecuzione\n", "@: impossibile leggere lo stato: "},
    {"ja_JP.UTF-8", "使用法: @ サブコマンド [オプション] [ファイル名]",
     "  status ステータス サーバ/プリンター/ジョブの状態を表示します。",
     "@: 不明なオプション '-x'.\n", "@: サーバーは動作していません\n", "@: 状態を読み取れません："},
    {"pt_PT.UTF-8", "Utilização: @ SUBCOMANDO [OPÇÕES] [FICHEIRO]",
     "  status           Mostrar o estado do servidor/impressora/trabalho.",
     "@: Opção desconhecida '-x'.\n", "@: o servidor não está em execução\n",
     "@: não é possível ler o estado: "},
    {"pt_BR.UTF-8", "Uso: @ SUBCOMANDO [OPÇÕES] [ARQUIVO]",
     "  status           Mostrar o status do servidor/impressora/trabalho.",
     "@: Opção desconhecida '-x'.\n", "@: o servidor não está em execução\n",
     "@: não é possível ler o status: "},
    {"zh_CN.UTF-8", "用法：@ 子命令 [选项] [文件名]",
     "  status           显示服务器/打印机/作业状态。", "@：未知选项“-x”。\n", "@：服务器未运行\n",
     "@：无法读取状态："},
    // Regional forms without texts of their own, and a language without texts.
    {"de_CH.UTF-8", "Verwendung: @ UNTERBEFEHL [OPTIONEN] [DATEINAME]",
     "  status           Server/Drucker/Auftragsstatus anzeigen.", "@: Unbekannte Option '-x'.\n",
     "@: Der Server läuft nicht\n", "@: Der Status kann nicht gelesen werden: "},
    {"zh_TW.UTF-8", "用法：@ 子命令 [选项] [文件名]",
     "  status           显示服务器/打印机/作业状态。", "@：未知选项“-x”。\n", "@：服务器未运行\n",
     "@：无法读取状态："},
    {"ko_KR.UTF-8", "Usage: @ SUB-COMMAND [OPTIONS] [FILENAME]",
     "  status           Show server/printer/job status.", "@: Unknown option '-x'.\n",
     "@: the server is not running\n", "@: cannot read the status: "},
};

// The program under a name of its own, and so a command socket of its own,
// where no server runs.
class CommandLineLanguages : public ::testing::Test {
protected:
    CommandLineLanguages() {
        std::filesystem::create_symlink(vexoapptest::AppProgram(), dir / m_name);
    }

    // The command's run with LANG as given and neither LC_ALL nor LC_MESSAGES.
    vexotest::ProcessResult RunIn(const std::string &lang, std::vector<std::string> args) {
        args.insert(args.begin(), dir / m_name);
        return vexotest::RunProcess(args, "", {"LANG=" + lang, "LC_ALL=", "LC_MESSAGES="});
    }

    // The text with the program's name in place of @.
    std::string Named(std::string text) const {
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
            text.replace(at, 1, m_name);
        return text;
    }

    vexocups::TempDir dir;
    const std::string m_name = "vexo-languages-" + std::to_string(getpid());
};

// The line of the text that starts as `start` does, whole; empty when none does.
std::string LineStarting(const std::string &text, const std::string &start) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0)
            return line;
    return "";
}

// PAPPL's usage and its message of an unknown option, with no server about
// (a state directory of the test's own, whose server is not running).
TEST_F(CommandLineLanguages, PapplsMessagesInEveryLanguage) {
    for (const auto &language : kLanguages) {
        SCOPED_TRACE(language.lang);
        const vexotest::ProcessResult usage = RunIn(language.lang, {"--help"});
        EXPECT_EQ(usage.out.substr(0, usage.out.find('\n')), Named(language.usage));
        EXPECT_EQ(LineStarting(usage.out, "  status "), language.status);
        const vexotest::ProcessResult unknown = RunIn(language.lang, {"-x"});
        EXPECT_TRUE(unknown.exited && unknown.status == 1);
        EXPECT_EQ(unknown.err, Named(language.unknown));
    }
}

// The application's messages: a server that is not running, the status of
// a printer that is not there (the server's own reason after the sentence).
TEST_F(CommandLineLanguages, TheApplicationsMessagesInEveryLanguage) {
    for (const auto &language : kLanguages) {
        SCOPED_TRACE(language.lang);
        const vexotest::ProcessResult status = RunIn(language.lang, {"status"});
        EXPECT_TRUE(status.exited && status.status == 1);
        EXPECT_EQ(status.err, Named(language.notRunning));
    }
    vexoapptest::PrinterApp app;
    ASSERT_TRUE(app.Running()) << app.StartError();
    const std::string uri = "ipp://127.0.0.1:" + std::to_string(app.Port()) + "/ipp/print/nosuch";
    for (const auto &language : kLanguages) {
        SCOPED_TRACE(language.lang);
        const vexotest::ProcessResult status = RunIn(language.lang, {"status", "-u", uri});
        EXPECT_TRUE(status.exited && status.status == 1);
        const std::string sentence = Named(language.notRead);
        EXPECT_EQ(status.err.substr(0, sentence.size()), sentence) << status.err;
        EXPECT_EQ(status.out, "");
    }
}

}  // namespace
