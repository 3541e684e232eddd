// One Avahi browse for the maker's network scanners.
#include "avahi_client_core.h"

#include "bugchk.h"

namespace {
// Holds the poll pointer and the callbacks for Avahi's client, browse and resolve events. The
// callbacks return at once, so no event changes the pointer or adds a device.
constexpr const char MODULE_NAME[] = "avahi_client_core";
}

extern "C" {

// Starts null and no function below assigns it.
AvahiSimplePoll *avahi_simple_poll = nullptr;

// Returns null whatever the argument, so callers must accept a null list.
AVAHI_DEVICE_LIST *get_avahi_device_list(const char *) { return nullptr; }

void callbackfunc__client_new(AvahiClient *, AvahiClientState, void *) {}

void callbackfunc__service_browser(AvahiServiceBrowser *, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent,
                                   const char *, const char *, const char *, AvahiLookupResultFlags, void *) {}

void callbackfunc__service_resolver(AvahiServiceResolver *, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent,
                                    const char *, const char *, const char *, const char *, const AvahiAddress *,
                                    uint16_t, AvahiStringList *, AvahiLookupResultFlags, void *) {}

}  // extern "C"
