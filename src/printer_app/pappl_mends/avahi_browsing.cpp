// Browsing without avahi-daemon. PAPPL 1.3.1 browses for network printers
// (device-network.c: pappl_dnssd_list for the web interface's "Add Printer"
// page, pappl_dnssd_get_device for a dnssd: device) on the avahi client it made once
// (dnssd.c, _papplDNSSDInit), which is none while avahi-daemon is not running:
// avahi then asserts and ends the process.
//
// Mend: avahi_service_browser_new and avahi_record_browser_new on no client
// return no browser: such a browse simply finds nothing.
//
// Test: vexo_app_tests Web.EveryPageAnswersAndSaysWhetherDnsSdIsOff, on a
// machine without avahi-daemon.
//
// Proof: ctest app.WithoutMend.avahi_browsing.* runs Web.EveryPageAnswersAndSaysWhetherDnsSdIsOff
// on the application built without this file (tests/app/CMakeLists.txt), where it fails: the server
// ends at the "Add Printer" page; on a machine without avahi-daemon only.
//
// Delete when PAPPL checks its client before every browse: 1.4.5 does so in
// pappl_dnssd_list, 1.4.11 not yet in pappl_dnssd_get_device.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>

#include "mend.h"

// PAPPL browses (the "Add Printer" page, a dnssd: device) on the client it
// made once, which is none while avahi-daemon is not running.
AvahiServiceBrowser *avahi_service_browser_new(AvahiClient *client, AvahiIfIndex interface,
                                               AvahiProtocol protocol, const char *type,
                                               const char *domain, AvahiLookupFlags flags,
                                               AvahiServiceBrowserCallback callback,
                                               void *userdata) {
    static const auto next = vexoapp::Next<decltype(&avahi_service_browser_new)>(__func__);
    if (!client)
        return nullptr;
    return next(client, interface, protocol, type, domain, flags, callback, userdata);
}

AvahiRecordBrowser *avahi_record_browser_new(AvahiClient *client, AvahiIfIndex interface,
                                             AvahiProtocol protocol, const char *name,
                                             uint16_t clazz, uint16_t type, AvahiLookupFlags flags,
                                             AvahiRecordBrowserCallback callback, void *userdata) {
    static const auto next = vexoapp::Next<decltype(&avahi_record_browser_new)>(__func__);
    if (!client)
        return nullptr;
    return next(client, interface, protocol, name, clazz, type, flags, callback, userdata);
}
