// A client's texts. PAPPL 1.3.1 keeps a client's texts (job and user names, a
// printer's location and the rest) in its state file one to a line, with
// their newlines (system-loadsave.c, papplSystemSaveState), and reads them back
// in lines of at most 2047 bytes (papplSystemLoadState): a newline, or a text
// long enough to be cut there, starts a line of the client's choosing at the
// next start.
//
// Mend: _papplClientProcessIPP makes every string of a request one line within
// its length limit (client_texts.h) before PAPPL logs, checks or keeps any of
// it; papplClientGetForm does the same for a web form.
//
// Tests: vexo_app_tests ClientTexts.AnyClientsJobAndUserNamesStayTheJobs,
// ClientTexts.AnAdministratorsTextsStayThoseTexts, ClientTexts.AWebFormsTextStaysThatText.
//
// Proof: ctest app.WithoutMend.request_texts.* runs
// ClientTexts.AnyClientsJobAndUserNamesStayTheJobs on the application built without this file
// (tests/app/CMakeLists.txt), where it fails: a job name adds printers to the state file.
//
// Delete when PAPPL writes and reads its state file so that a text stays one
// value: not so up to 1.3.4.
#include "client_texts.h"
#include "mend.h"

// Every IPP request, before PAPPL logs, checks or keeps any of it: its
// strings are made one line each, within their length limits.
bool _papplClientProcessIPP(pappl_client_t *client) {
    static const auto next = vexoapp::Next<decltype(&_papplClientProcessIPP)>(__func__);
    vexoapp::KeepTextsInTheirValues(papplClientGetRequest(client));
    return next(client);
}

// The web interface's forms, their values made one line each as a request's
// are.
int papplClientGetForm(pappl_client_t *client, cups_option_t **form) {
    static const auto next = vexoapp::Next<decltype(&papplClientGetForm)>(__func__);
    const int count = next(client, form);
    vexoapp::KeepTextsInTheirValues(count, form);
    return count;
}
