// One Avahi browse for the maker's network scanners, run by the browse program
// (kavrin1-mdns-browse), never inside the backend's process.
#pragma once

#include <cstdint>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/simple-watch.h>

#include "mdns_list.h"

struct MDNS_PENDING_RESOLVER;

// User data of the browser and of every resolver.
struct AVAHI_BROWSE_CONTEXT {
    AVAHI_DEVICE_LIST *list;
    AvahiClient *client;
    int report_fd = -1;      // where each registered entry is sent; -1 for none
    bool all_for_now = false;  // the browser has reported all it knows for now
    int resolving = 0;         // resolvers started and not answered yet
    int found = 0;             // resolvers started in all
    MDNS_PENDING_RESOLVER *pending = nullptr;  // those resolvers, for the trace at the end
    AvahiTimeout *quiet = nullptr;             // ends the browse after a quiet spell, once complete
    AvahiSimplePoll *quiet_poll = nullptr;     // the poll object that timeout belongs to
};

extern "C" {

// The running poll object while a browse lasts, so callbacks can end the loop; null otherwise.
extern AvahiSimplePoll *avahi_simple_poll;

// Browses until the daemon has told all it knows for now, every service found is
// resolved and no new one has come for a moment, or the browse's own deadline passes, or the browse fails; sends every
// registered entry to report_fd. False when the browse could not be set up.
bool run_avahi_browse(const char *service_type, int report_fd);

void callbackfunc__client_new(AvahiClient *client, AvahiClientState state, void *userdata);
void callbackfunc__service_browser(AvahiServiceBrowser *browser, AvahiIfIndex interface, AvahiProtocol protocol,
                                   AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                                   AvahiLookupResultFlags flags, void *userdata);
void callbackfunc__service_resolver(AvahiServiceResolver *resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                                    AvahiResolverEvent event, const char *name, const char *type, const char *domain,
                                    const char *host_name, const AvahiAddress *address, uint16_t port,
                                    AvahiStringList *txt, AvahiLookupResultFlags flags, void *userdata);

}  // extern "C"
