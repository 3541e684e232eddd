// Stand-ins for the Avahi lookup objects, so the browse callbacks can be driven with
// synthesised arguments and no daemon. The definitions in the test binary take
// precedence over libavahi-client's for the browse code's calls. Include in one file per binary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

namespace fake_avahi {

// Opaque handles: the backend only passes them back to the functions below.
inline char resolver_object[1];
inline char browser_object[1];
inline char client_object[1];

inline AvahiServiceResolver *resolver() { return reinterpret_cast<AvahiServiceResolver *>(resolver_object); }
inline AvahiServiceBrowser *browser() { return reinterpret_cast<AvahiServiceBrowser *>(browser_object); }
inline AvahiClient *client() { return reinterpret_cast<AvahiClient *>(client_object); }

struct ResolverRequest {
    AvahiIfIndex interface;
    AvahiProtocol protocol;
    std::string name, type, domain;
    AvahiProtocol aprotocol;
    AvahiServiceResolverCallback callback;
    void *userdata;
};

inline std::vector<AvahiServiceResolver *> freed_resolvers;
inline std::vector<ResolverRequest> resolver_requests;
inline bool fail_resolver_new = false;
inline int client_error = AVAHI_ERR_TIMEOUT;

inline void reset() {
    freed_resolvers.clear();
    resolver_requests.clear();
    fail_resolver_new = false;
    client_error = AVAHI_ERR_TIMEOUT;
}

}  // namespace fake_avahi

extern "C" {

int avahi_service_resolver_free(AvahiServiceResolver *r) {
    fake_avahi::freed_resolvers.push_back(r);
    return 0;
}

AvahiClient *avahi_service_resolver_get_client(AvahiServiceResolver *) { return fake_avahi::client(); }

AvahiClient *avahi_service_browser_get_client(AvahiServiceBrowser *) { return fake_avahi::client(); }

int avahi_client_errno(AvahiClient *) { return fake_avahi::client_error; }

AvahiServiceResolver *avahi_service_resolver_new(AvahiClient *, AvahiIfIndex interface, AvahiProtocol protocol,
                                                 const char *name, const char *type, const char *domain,
                                                 AvahiProtocol aprotocol, AvahiLookupFlags,
                                                 AvahiServiceResolverCallback callback, void *userdata) {
    if (fake_avahi::fail_resolver_new) return nullptr;
    fake_avahi::resolver_requests.push_back(
        {interface, protocol, name ? name : "", type ? type : "", domain ? domain : "", aprotocol, callback, userdata});
    return fake_avahi::resolver();
}

}  // extern "C"
