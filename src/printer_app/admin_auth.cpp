#include "admin_auth.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_system.h"
#include "job_senders.h"
#include "peer_account.h"

// PAPPL 1.3.1's printer home page (exported by libpappl, not in its headers).
extern "C" void _papplPrinterWebHome(pappl_client_t *client, pappl_printer_t *printer);

namespace vexoapp {

namespace {

// The printer's page, shown by PAPPL; a form sent to it only after a login.
// True: the connection stays open, as after PAPPL's own pages.
bool PrinterPage(pappl_client_t *client, void *data) {
    if (papplClientGetMethod(client) == HTTP_STATE_POST && !papplClientHTMLAuthorize(client))
        return true;
    _papplPrinterWebHome(client, static_cast<pappl_printer_t *>(data));
    return true;
}

struct Login {
    std::string user, password;
};

// The user and password of an "Authorization: Basic ..." header; false when
// the request has none or it cannot be read.
bool BasicLogin(pappl_client_t *client, Login &login) {
    const char *header = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
    if (!header || strncmp(header, "Basic ", 6) != 0)
        return false;
    char decoded[1024];
    int length = sizeof(decoded);
    if (!httpDecode64_2(decoded, &length, header + 6))
        return false;
    const std::string text(decoded, size_t(length));
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    login.user = text.substr(0, colon);
    login.password = text.substr(colon + 1);
    return true;
}

// PAM's questions: the user name for a prompt that echoes, the password for
// one that does not.
int Converse(int count, const struct pam_message **messages, struct pam_response **responses,
             void *data) {
    const Login &login = *static_cast<const Login *>(data);
    auto *replies = static_cast<pam_response *>(calloc(size_t(count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; i++) {
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF)
            replies[i].resp = strdup(login.password.c_str());
        else if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON)
            replies[i].resp = strdup(login.user.c_str());
    }
    *responses = replies;
    return PAM_SUCCESS;
}

bool PasswordAccepted(pappl_client_t *client, const std::string &service, const Login &login) {
    pam_conv conversation = {Converse, const_cast<Login *>(&login)};
    pam_handle_t *pam = nullptr;
    int status = pam_start(service.c_str(), login.user.c_str(), &conversation, &pam);
    if (status == PAM_SUCCESS)
        status = pam_set_item(pam, PAM_RHOST, papplClientGetHostName(client));
    if (status == PAM_SUCCESS)
        status = pam_authenticate(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_SUCCESS)
        status = pam_acct_mgmt(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (status != PAM_SUCCESS)
        papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Login of \"%s\" refused: %s",
                       login.user.c_str(), pam_strerror(pam, status));
    if (pam)
        pam_end(pam, status);
    return status == PAM_SUCCESS;
}

// What every client may do without a login. PAPPL asks with the printer's
// print group, none here, for printing, listing jobs and reading status, and
// with the admin group when a client acts on a job that is not its own, as
// every client without a login is to it. Of those job operations, reading a
// job's state and sending the documents of a job being created stay open
// (clients such as CUPS follow their jobs so); cancelling, holding and
// releasing a job need its owner: the account at the other end of a
// loopback connection (PeerOwnsTheJob), or the owner's login (OwnsTheJob), or
// an administrator's. Disabling or enabling a printer and cancelling whatever job
// it prints act on everyone's printing, yet PAPPL 1.3.1 asks only for print
// access for them.
bool OpenToEveryone(pappl_client_t *client, const char *group) {
    // The operation of an IPP request only: PAPPL keeps a connection's last
    // one while it serves the web interface on it.
    ipp_t *request = papplClientGetRequest(client);
    switch (request ? ippGetOperation(request) : IPP_OP_CUPS_NONE) {
        case IPP_OP_DISABLE_PRINTER:
        case IPP_OP_ENABLE_PRINTER:
        case IPP_OP_CANCEL_CURRENT_JOB:
            return false;
        case IPP_OP_GET_JOB_ATTRIBUTES:
        case IPP_OP_SEND_DOCUMENT:
        case IPP_OP_CLOSE_JOB:
            return true;
        default:
            return !group;
    }
}

// The job a request cancels, holds or releases, null for any other request.
// The job is this request's only when the request is IPP: PAPPL keeps a
// connection's last job while it serves a web page on it.
pappl_job_t *ManagedJob(pappl_client_t *client) {
    ipp_t *request = papplClientGetRequest(client);
    if (!request)
        return nullptr;
    switch (ippGetOperation(request)) {
        case IPP_OP_CANCEL_JOB:
        case IPP_OP_HOLD_JOB:
        case IPP_OP_RELEASE_JOB:
            return papplClientGetJob(client);
        default:
            return nullptr;
    }
}

// Whether the request cancels, holds or releases a job that the user owns,
// as PAPPL names a job's owner (job-originating-user-name).
bool OwnsTheJob(pappl_client_t *client, const std::string &user) {
    pappl_job_t *job = ManagedJob(client);
    const char *owner = job ? papplJobGetUsername(job) : nullptr;
    return owner && user == owner;
}

// Whether the request cancels, holds or releases a job of the account at the
// other end of a loopback connection, as the kernel names that account: the
// job bears the account's user name, or that account sent it (a CUPS queue's
// back end sends and cancels its jobs as the scheduler's account). What a
// client says in the request, requesting-user-name among it, is not asked.
// The account then acts as that user.
bool PeerOwnsTheJob(pappl_client_t *client) {
    pappl_job_t *job = ManagedJob(client);
    uid_t uid;
    if (!job || !LoopbackPeerAccount(client, &uid))
        return false;
    const std::string name = AccountName(uid);
    const char *owner = papplJobGetUsername(job);
    if (!(owner && !name.empty() && name == owner) && !SentBy(job, uid))
        return false;
    if (!name.empty())
        papplClientSetUsername(client, name.c_str());
    return true;
}

// Print-Job and Create-Job: the requests that make a job.
bool CreatesAJob(pappl_client_t *client) {
    ipp_t *request = papplClientGetRequest(client);
    const ipp_op_t operation = request ? ippGetOperation(request) : IPP_OP_CUPS_NONE;
    return operation == IPP_OP_PRINT_JOB || operation == IPP_OP_CREATE_JOB;
}

http_status_t Authorize(pappl_client_t *client, const char *group, gid_t gid, void *data) {
    const AdminPolicy &policy = *static_cast<const AdminPolicy *>(data);
    if (CreatesAJob(client))
        NoteJobLanguage(client);
    if (OpenToEveryone(client, group)) {
        if (CreatesAJob(client))
            NoteJobSender(client);
        return HTTP_STATUS_CONTINUE;
    }
    if (group && PeerOwnsTheJob(client))
        return HTTP_STATUS_CONTINUE;
    Login login;
    if (!BasicLogin(client, login) || !PasswordAccepted(client, policy.pamService, login))
        return HTTP_STATUS_UNAUTHORIZED;
    if (!IsMember(login.user.c_str(), group ? gid : policy.gid) &&
        !OwnsTheJob(client, login.user)) {
        papplLogClient(client, PAPPL_LOGLEVEL_WARN, "\"%s\" is not an administrator",
                       login.user.c_str());
        return HTTP_STATUS_FORBIDDEN;
    }
    papplClientSetUsername(client, login.user.c_str());
    return HTTP_STATUS_CONTINUE;
}

}  // namespace

bool IsMember(const char *user, gid_t gid) {
    passwd entry, *found = nullptr;
    std::vector<char> strings(16384);
    if (getpwnam_r(user, &entry, strings.data(), strings.size(), &found) != 0 || !found)
        return false;
    if (found->pw_uid == 0 || found->pw_gid == gid)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(user, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (getgrouplist(user, found->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; i++)
        if (groups[size_t(i)] == gid)
            return true;
    return false;
}

bool ReadAdminPolicy(int count, cups_option_t *options, AdminPolicy &policy, std::string &error) {
    const char *service = cupsGetOption("auth-service", count, options);
    const char *group = cupsGetOption("admin-group", count, options);
    policy.pamService = service && *service ? service : kAppName;
    policy.group = group && *group ? group : kDefaultAdminGroup;
    const struct group *entry = getgrnam(policy.group.c_str());
    if (!entry) {
        error = "there is no group " + policy.group + " for the administrators";
        return false;
    }
    policy.gid = entry->gr_gid;
    return true;
}

// Called before PAPPL adds the printer's pages: PAPPL keeps the first
// resource added for a path.
void GuardPrinterPage(pappl_printer_t *printer, void *) {
    char path[1024];
    papplPrinterGetPath(printer, nullptr, path, sizeof(path) - 1);
    strncat(path, "/", sizeof(path) - strlen(path) - 1);
    papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", PrinterPage,
                                   printer);
}

void ApplyAdminPolicy(pappl_system_t *system, const AdminPolicy &policy) {
    papplSystemSetAdminGroup(system, policy.group.c_str());
    papplSystemSetAuthCallback(system, "Basic", Authorize, const_cast<AdminPolicy *>(&policy));
}

}  // namespace vexoapp
