/*
 * Answers two command-line requests: it prints the status of a server or printer, and it lists the
 * devices that can be found. For a status, the command line is turned into a target (connection,
 * resource and URI), an IPP request is built for it, and the response becomes one line of text.
 * Whether the target has a printer URI decides the operation, the URI attribute and the prefix of
 * the attributes asked for and read back, so these have to agree. Results go to standard output
 * and failures to standard error, with 1 as the exit status.
 */
#include "subcommands.h"

#include <pappl/pappl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "app_system.h"
#include "command_socket.h"
#include "texts.h"

namespace vexoapp {

namespace {

// Where a status request goes: a connection, the request's resource, and
// whether it asks a printer or the system.
struct StatusTarget {
    // Set by a successful connect and closed by ShowStatus; it stays null when connecting fails,
    // so the early return there has nothing to close.
    http_t *http = nullptr;
    std::string resource;
    std::string printerUri;  // empty: the system
};

// The connection to the printer at an ipp: or ipps: URI; false with the
// reason on standard error.
bool ConnectToUri(const std::string &name, const std::string &uri, StatusTarget &target) {
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    // The scheme is compared only once the URI has parsed, as the buffers are filled by the
    // parsing.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof(scheme), user,
                        sizeof(user), host, sizeof(host), &port, resource,
                        sizeof(resource)) < HTTP_URI_STATUS_OK ||
        (strcmp(scheme, "ipp") != 0 && strcmp(scheme, "ipps") != 0)) {
        SayOnCommandLine(stderr, "%s: not an ipp: or ipps: printer URI: %s", name.c_str(),
                         uri.c_str());
        return false;
    }
    // ipps: demands TLS from the first byte, while ipp: starts in the clear and upgrades only if
    // the server asks for it.
    const http_encryption_t encryption =
        strcmp(scheme, "ipps") == 0 ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED;
    // Blocking, and given up after 30000 ms, so an unreachable host cannot hang the command.
    target.http = httpConnect2(host, port, nullptr, AF_UNSPEC, encryption, 1, 30000, nullptr);
    if (!target.http) {
        SayOnCommandLine(stderr, "%s: cannot connect to %s:%d: %s", name.c_str(), host, port,
                         cupsLastErrorString());
        return false;
    }
    target.resource = resource;
    target.printerUri = uri;
    return true;
}

// The target the command line names: a URI, a printer of the local server, or
// the local server itself.
bool ConnectForStatus(const std::string &name, const CommandLine &line, StatusTarget &target) {
    // A URI wins over a printer name when the command line has both.
    if (!line.printerUri.empty())
        return ConnectToUri(name, line.printerUri, target);
    target.http = ConnectToServer(name);
    if (!target.http) {
        SayServerNotRunning(name);
        return false;
    }
    if (line.printerName.empty()) {
        target.resource = "/ipp/system";
        return true;
    }
    target.resource = PrinterResource(line.printerName);
    target.printerUri = "ipp://localhost" + target.resource;
    return true;
}

// The caller owns the request until cupsDoRequest, which frees it. The prefix must be "printer"
// for a target with a printer URI and "system" otherwise, since it forms the attribute names, as
// in printer-state-reasons.
ipp_t *StatusRequest(const StatusTarget &target, const std::string &prefix) {
    const bool printer = !target.printerUri.empty();
    ipp_t *request =
        ippNewRequest(printer ? IPP_OP_GET_PRINTER_ATTRIBUTES : IPP_OP_GET_SYSTEM_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, printer ? "printer-uri" : "system-uri",
                 nullptr, printer ? target.printerUri.c_str() : "ipp://localhost/ipp/system");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    // The strings are kept in an array of their own because the pointers below point into them
    // until ippAddStrings has run.
    const std::string names[] = {prefix + "-state", prefix + "-state-change-date-time",
                                 prefix + "-state-reasons"};
    const char *requested[] = {names[0].c_str(), names[1].c_str(), names[2].c_str()};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  requested);
    return request;
}

// Serves system-state as well as printer-state, as both use the values 3 (idle), 4 (processing)
// and 5 (stopped).
const char *StateText(int state) {
    switch (state) {
        case IPP_PSTATE_PROCESSING:
            return CommandLineText("processing jobs");
        case IPP_PSTATE_STOPPED:
            return CommandLineText("stopped");
        default:
            return CommandLineText("idle");
    }
}

// The reasons other than "none", separated by commas: IPP's keywords, in
// every language.
std::string ReasonsText(ipp_attribute_t *reasons) {
    std::string text;
    for (int i = 0; i < ippGetCount(reasons); i++) {
        const char *reason = ippGetString(reasons, i, nullptr);
        if (!reason || strcmp(reason, "none") == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += reason;
    }
    return text;
}

// The line's text: the state, since when (a date or none), the reasons (or none).
std::string StatusText(const char *state, const char *since, const std::string &reasons) {
    // With no date and the reason media-empty, a stopped printer gives "Running, stopped;
    // media-empty." Formats without reasons leave the last argument unused, which printf allows; a
    // translation must keep the placeholders in this order.
    const char *key = since ? (reasons.empty() ? CommandLineText("Running, %s since %s.")
                                               : CommandLineText("Running, %s since %s; %s."))
                            : (reasons.empty() ? CommandLineText("Running, %s.")
                                               : CommandLineText("Running, %s; %s."));
    char line[2048];
    if (since)
        snprintf(line, sizeof(line), key, state, since, reasons.c_str());
    else
        snprintf(line, sizeof(line), key, state, reasons.c_str());
    return line;
}

// Each device a back end finds, by its URI.
bool ListDevice(const char *, const char *uri, const char *, void *) {
    puts(uri);
    return false;  // go on listing
}

struct DeviceErrors {
    std::string name;
    int count = 0;
};

// The data pointer is the DeviceErrors in ShowDevices. Counting here lets the listing go on past
// an error and still end with exit status 1.
void ReportDeviceError(const char *message, void *data) {
    auto *errors = static_cast<DeviceErrors *>(data);
    fprintf(stderr, "%s: %s\n", errors->name.c_str(), message);
    errors->count++;
}

}  // namespace

// Turns each run of unfit characters and underscores into one underscore and drops one at the end:
// "Label #3" becomes /ipp/print/Label_3, and "Label #" becomes /ipp/print/Label. The cast to
// unsigned keeps UTF-8 bytes above 127 from counting as control characters.
std::string PrinterResource(const std::string &printer) {
    std::string resource = "/ipp/print/";
    for (const char c : printer) {
        const bool unfit =
            static_cast<unsigned char>(c) <= ' ' || c == '\177' || strchr("/\\'\"?#", c) != nullptr;
        const char put = unfit ? '_' : c;
        if (put == '_' && resource.back() == '_')
            continue;
        resource += put;
    }
    // One removal is enough, as the loop never leaves two underscores in a row.
    if (resource.back() == '_')
        resource.pop_back();
    return resource;
}

std::string StatusLine(ipp_t *response, const std::string &prefix) {
    const int state =
        ippGetInteger(ippFindAttribute(response, (prefix + "-state").c_str(), IPP_TAG_ENUM), 0);
    const time_t since = ippDateToTime(ippGetDate(
        ippFindAttribute(response, (prefix + "-state-change-date-time").c_str(), IPP_TAG_DATE), 0));
    const std::string reasons = ReasonsText(
        ippFindAttribute(response, (prefix + "-state-reasons").c_str(), IPP_TAG_KEYWORD));
    char date[256];
    // A system without printers has changed at no time.
    return StatusText(StateText(state),
                      since > 0 ? httpGetDateString2(since, date, sizeof(date)) : nullptr, reasons);
}

int ShowStatus(const std::string &name, const CommandLine &line) {
    StatusTarget target;
    if (!ConnectForStatus(name, line, target))
        return 1;
    const std::string prefix = target.printerUri.empty() ? "system" : "printer";
    ipp_t *response =
        cupsDoRequest(target.http, StatusRequest(target, prefix), target.resource.c_str());
    // A response can arrive and still carry an IPP error, so the status is checked too; the
    // successful ones are those up to IPP_STATUS_OK_CONFLICTING.
    const bool answered = response && cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
    if (answered)
        printf("%s\n", StatusLine(response, prefix).c_str());
    else
        SayOnCommandLine(stderr, "%s: cannot read the status: %s", name.c_str(),
                         cupsLastErrorString());
    ippDelete(response);
    httpClose(target.http);
    return answered ? 0 : 1;
}

// Missing DNS-SD only narrows the search and is not counted as an error; finding no device at all
// also returns 0.
int ShowDevices(const std::string &name) {
    unsigned types = PAPPL_DEVTYPE_ALL;
    if (!DnsSdRunning()) {
        types &= ~unsigned(PAPPL_DEVTYPE_DNS_SD);
        SayOnCommandLine(stderr,
                         "%s: network discovery by DNS-SD is off: avahi-daemon is not running, so "
                         "the network printers it would find are not listed",
                         name.c_str());
    }
    DeviceErrors errors{name};
    papplDeviceList(pappl_devtype_t(types), ListDevice, nullptr, ReportDeviceError, &errors);
    return errors.count ? 1 : 0;
}

}  // namespace vexoapp
