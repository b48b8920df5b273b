// Who may administer the printer application over HTTP and IPP: root and the
// members of one group (lpadmin), after a login checked by PAM. Printing and
// reading status stay open to every local client. A job's owner cancels,
// holds and releases it: a user who logs in, or, without a login, the local
// account that the kernel shows at the other end of a loopback connection
// when the job bears its name or it sent the job (as a CUPS queue's back end
// does for its users' jobs).
//
// PAPPL 1.3.1 has two gaps this closes. With a PAM service of its own it asks
// for a login before every print job too, so the app decides itself through
// PAPPL's authentication callback. And it trusts every client of its command
// socket as an administrator, whoever that is, so the socket is kept from
// everyone else by the file system (command_socket.h).
#ifndef VEXO_APP_ADMIN_AUTH_H
#define VEXO_APP_ADMIN_AUTH_H

#include <pappl/pappl.h>
#include <sys/types.h>

#include <string>

namespace vexoapp {

constexpr const char *kDefaultAdminGroup = "lpadmin";

struct AdminPolicy {
    std::string pamService;  // the PAM service that checks a login's password
    std::string group;       // the administrators' group
    gid_t gid = gid_t(-1);
};

// The policy of the options auth-service (default: the application's name) and
// admin-group (default lpadmin). False, with the reason in `error`, when the
// group does not exist: without it every user who can log in would administer.
bool ReadAdminPolicy(int count, cups_option_t *options, AdminPolicy &policy, std::string &error);

// Makes the policy the system's: its admin group and the authentication
// callback. The policy must outlive the system.
void ApplyAdminPolicy(pappl_system_t *system, const AdminPolicy &policy);

// PAPPL's printer creation callback: the printer's web page asks for an
// administrator's login before it acts on a form. PAPPL 1.3.1's own page
// pauses, resumes, holds jobs and prints the test page for anyone on a POST.
void GuardPrinterPage(pappl_printer_t *printer, void *data);

// Whether the user is root or a member of the group.
bool IsMember(const char *user, gid_t gid);

}  // namespace vexoapp

#endif
