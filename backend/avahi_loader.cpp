// The Avahi client library is loaded at the first mDNS search instead of with the
// backend. It brings D-Bus, systemd, gcrypt, zstd, lz4 and more: loading them made up
// most of what `scanimage -L` spends in this backend beyond the test backend, even
// with Browse off, when none of them is ever called.
//
// Every Avahi function the backend calls is defined here, hidden, and forwards to
// the process's own copy when it has one (a frontend linked with Avahi, or a test
// that stands in for some functions), else to the library loaded on first use.
#include <dlfcn.h>

#pragma GCC visibility push(hidden)
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#pragma GCC visibility pop

namespace {

constexpr const char AVAHI_CLIENT_LIBRARY[] = "libavahi-client.so.3";  // pulls libavahi-common in

void *avahi_library() {
    // Never closed: D-Bus keeps process-wide state that must not be unloaded.
    static void *const handle = dlopen(AVAHI_CLIENT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

void *lookup(const char *name) {
    if (void *own = dlsym(RTLD_DEFAULT, name)) return own;
    void *lib = avahi_library();
    return lib != nullptr ? dlsym(lib, name) : nullptr;
}

template <typename F>
F resolved(const char *name) {
    return reinterpret_cast<F>(lookup(name));
}

}  // namespace

// Each function resolves its target once; without the library it fails the way the
// function itself reports failure (null object, error code), so an mDNS search
// without Avahi ends like one without a daemon.
#define KAVRIN1_AVAHI_TARGET(fn) static const auto target = resolved<decltype(&fn)>(#fn)

// Weak, so that a test linked with the backend's objects can define its own
// stand-in of any of them; inside the shared library they are hidden either way.
#pragma weak avahi_simple_poll_new
#pragma weak avahi_simple_poll_free
#pragma weak avahi_simple_poll_get
#pragma weak avahi_simple_poll_loop
#pragma weak avahi_simple_poll_quit
#pragma weak avahi_strerror
#pragma weak avahi_address_snprint
#pragma weak avahi_string_list_get_next
#pragma weak avahi_string_list_get_size
#pragma weak avahi_string_list_get_text
#pragma weak avahi_client_new
#pragma weak avahi_client_free
#pragma weak avahi_client_errno
#pragma weak avahi_service_browser_new
#pragma weak avahi_service_browser_free
#pragma weak avahi_service_browser_get_client
#pragma weak avahi_service_resolver_new
#pragma weak avahi_service_resolver_free
#pragma weak avahi_service_resolver_get_client

extern "C" {

AvahiSimplePoll *avahi_simple_poll_new(void) {
    KAVRIN1_AVAHI_TARGET(avahi_simple_poll_new);
    return target != nullptr ? target() : nullptr;
}
void avahi_simple_poll_free(AvahiSimplePoll *s) {
    KAVRIN1_AVAHI_TARGET(avahi_simple_poll_free);
    if (target != nullptr) target(s);
}
const AvahiPoll *avahi_simple_poll_get(AvahiSimplePoll *s) {
    KAVRIN1_AVAHI_TARGET(avahi_simple_poll_get);
    return target != nullptr ? target(s) : nullptr;
}
int avahi_simple_poll_loop(AvahiSimplePoll *s) {
    KAVRIN1_AVAHI_TARGET(avahi_simple_poll_loop);
    return target != nullptr ? target(s) : -1;
}
void avahi_simple_poll_quit(AvahiSimplePoll *s) {
    KAVRIN1_AVAHI_TARGET(avahi_simple_poll_quit);
    if (target != nullptr) target(s);
}
const char *avahi_strerror(int error) {
    KAVRIN1_AVAHI_TARGET(avahi_strerror);
    return target != nullptr ? target(error) : "Not supported";
}
char *avahi_address_snprint(char *ret_s, size_t length, const AvahiAddress *a) {
    KAVRIN1_AVAHI_TARGET(avahi_address_snprint);
    if (target != nullptr) return target(ret_s, length, a);
    if (length > 0) ret_s[0] = '\0';
    return nullptr;
}
AvahiStringList *avahi_string_list_get_next(AvahiStringList *l) {
    KAVRIN1_AVAHI_TARGET(avahi_string_list_get_next);
    return target != nullptr ? target(l) : nullptr;
}
size_t avahi_string_list_get_size(AvahiStringList *l) {
    KAVRIN1_AVAHI_TARGET(avahi_string_list_get_size);
    return target != nullptr ? target(l) : 0;
}
uint8_t *avahi_string_list_get_text(AvahiStringList *l) {
    KAVRIN1_AVAHI_TARGET(avahi_string_list_get_text);
    return target != nullptr ? target(l) : nullptr;
}

AvahiClient *avahi_client_new(const AvahiPoll *poll_api, AvahiClientFlags flags, AvahiClientCallback callback,
                              void *userdata, int *error) {
    KAVRIN1_AVAHI_TARGET(avahi_client_new);
    if (target != nullptr) return target(poll_api, flags, callback, userdata, error);
    if (error != nullptr) *error = AVAHI_ERR_NOT_SUPPORTED;
    return nullptr;
}
void avahi_client_free(AvahiClient *client) {
    KAVRIN1_AVAHI_TARGET(avahi_client_free);
    if (target != nullptr) target(client);
}
int avahi_client_errno(AvahiClient *client) {
    KAVRIN1_AVAHI_TARGET(avahi_client_errno);
    return target != nullptr ? target(client) : AVAHI_ERR_NOT_SUPPORTED;
}
AvahiServiceBrowser *avahi_service_browser_new(AvahiClient *client, AvahiIfIndex interface, AvahiProtocol protocol,
                                               const char *type, const char *domain, AvahiLookupFlags flags,
                                               AvahiServiceBrowserCallback callback, void *userdata) {
    KAVRIN1_AVAHI_TARGET(avahi_service_browser_new);
    return target != nullptr ? target(client, interface, protocol, type, domain, flags, callback, userdata)
                             : nullptr;
}
int avahi_service_browser_free(AvahiServiceBrowser *b) {
    KAVRIN1_AVAHI_TARGET(avahi_service_browser_free);
    return target != nullptr ? target(b) : AVAHI_ERR_NOT_SUPPORTED;
}
AvahiClient *avahi_service_browser_get_client(AvahiServiceBrowser *b) {
    KAVRIN1_AVAHI_TARGET(avahi_service_browser_get_client);
    return target != nullptr ? target(b) : nullptr;
}
AvahiServiceResolver *avahi_service_resolver_new(AvahiClient *client, AvahiIfIndex interface, AvahiProtocol protocol,
                                                 const char *name, const char *type, const char *domain,
                                                 AvahiProtocol aprotocol, AvahiLookupFlags flags,
                                                 AvahiServiceResolverCallback callback, void *userdata) {
    KAVRIN1_AVAHI_TARGET(avahi_service_resolver_new);
    return target != nullptr
               ? target(client, interface, protocol, name, type, domain, aprotocol, flags, callback, userdata)
               : nullptr;
}
int avahi_service_resolver_free(AvahiServiceResolver *r) {
    KAVRIN1_AVAHI_TARGET(avahi_service_resolver_free);
    return target != nullptr ? target(r) : AVAHI_ERR_NOT_SUPPORTED;
}
AvahiClient *avahi_service_resolver_get_client(AvahiServiceResolver *r) {
    KAVRIN1_AVAHI_TARGET(avahi_service_resolver_get_client);
    return target != nullptr ? target(r) : nullptr;
}

}  // extern "C"
