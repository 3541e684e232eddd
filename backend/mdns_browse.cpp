// One Avahi browse for the maker's network scanners: browse "_scanner._tcp", resolve
// every report and keep the services whose TXT data names the maker. Runs in the
// browse program, a process of its own, so the client library, D-Bus and a daemon
// that hangs stay out of the frontend's process.
#include "mdns_browse.h"

#include <climits>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

#include "bugchk.h"
#include "enumdev.h"
#include "mdns_list.h"

namespace {
constexpr const char MODULE_NAME[] = "mdns_browse";

constexpr char MAKER_RECORD[] = "mfg=Kavrin";
constexpr size_t MAKER_RECORD_LEN = sizeof MAKER_RECORD - 1;
constexpr char MODEL_PREFIX[] = "mdl=";
constexpr size_t MODEL_PREFIX_LEN = sizeof MODEL_PREFIX - 1;
// A DNS TXT string carries a one-byte length, so a model from the wire never exceeds
// this; longer in-process lists are cut here and still rejected as too long.
constexpr size_t TXT_TEXT_MAX = 255;
// The longest address text a scanner entry holds; a cut address names another host or
// none, so a longer one (only IPv6 texts get there) is skipped instead.
constexpr size_t ENTRY_ADDRESS_MAX = AVAILABLE_ADDRESS_SIZE - 1;

const char *text_or_empty(const char *text) { return text != nullptr ? text : ""; }

void end_loop() {
    if (avahi_simple_poll != nullptr) avahi_simple_poll_quit(avahi_simple_poll);
}

const char *client_error_text(AvahiClient *client) {
    return client != nullptr ? avahi_strerror(avahi_client_errno(client)) : "no client";
}

// Reads the maker mark and the last "mdl=" record; TXT texts are not NUL-terminated.
bool read_txt(AvahiStringList *txt, char (&model)[TXT_TEXT_MAX + 1]) {
    bool maker = false;
    model[0] = '\0';
    for (AvahiStringList *l = txt; l != nullptr; l = avahi_string_list_get_next(l)) {
        const auto *text = reinterpret_cast<const char *>(avahi_string_list_get_text(l));
        const size_t size = avahi_string_list_get_size(l);
        if (text == nullptr) continue;
        if (size == MAKER_RECORD_LEN && strncasecmp(text, MAKER_RECORD, MAKER_RECORD_LEN) == 0) {
            maker = true;
        } else if (size >= MODEL_PREFIX_LEN && memcmp(text, MODEL_PREFIX, MODEL_PREFIX_LEN) == 0) {
            size_t n = size - MODEL_PREFIX_LEN;
            if (n > TXT_TEXT_MAX) n = TXT_TEXT_MAX;
            memcpy(model, text + MODEL_PREFIX_LEN, n);
            model[n] = '\0';
        }
    }
    return maker;
}

// One whole entry in one write: below PIPE_BUF, so the reader never sees a part.
void send_entry(int fd, const AVAHI_DEVICE_ENTRY &entry) {
    static_assert(sizeof entry <= PIPE_BUF);
    const ssize_t n = write(fd, &entry, sizeof entry);
    (void)n;  // a reader gone at its deadline takes nothing more
}

// Releases what a browse created, in reverse order, whatever step it reached.
struct BrowseResources {
    AvahiServiceBrowser *browser = nullptr;
    AvahiClient *client = nullptr;
    AVAHI_DEVICE_LIST *list = nullptr;

    ~BrowseResources() {
        if (browser != nullptr) avahi_service_browser_free(browser);
        // Freeing the client also abandons resolvers still under way.
        if (client != nullptr) avahi_client_free(client);
        if (avahi_simple_poll != nullptr) avahi_simple_poll_free(avahi_simple_poll);
        avahi_simple_poll = nullptr;
        free_avahi_device_list(list);
    }
};

}  // namespace

extern "C" {

AvahiSimplePoll *avahi_simple_poll = nullptr;

// Every entry registered goes to report_fd at once, so whatever was found before a
// hang reaches the backend.
bool run_avahi_browse(const char *service_type, int report_fd) {
    AVAHI_BROWSE_CONTEXT context{};
    context.report_fd = report_fd;
    context.list = create_avahi_device_list();
    if (context.list == nullptr) {
        ERROR_DETECT();
        return false;
    }
    BrowseResources res;
    res.list = context.list;

    avahi_simple_poll = avahi_simple_poll_new();
    if (avahi_simple_poll == nullptr) {
        LOG3("avahi_simple_poll_new :Failed .\n");
        ERROR_DETECT();
        return false;
    }
    int error = 0;
    res.client = avahi_client_new(avahi_simple_poll_get(avahi_simple_poll), static_cast<AvahiClientFlags>(0),
                                  callbackfunc__client_new, nullptr, &error);
    if (res.client == nullptr) {
        LOG3("call avahi_client_new Failed:%s\n", avahi_strerror(error));
        ERROR_DETECT();
        return false;
    }
    context.client = res.client;
    res.browser = avahi_service_browser_new(res.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                            text_or_empty(service_type), nullptr, static_cast<AvahiLookupFlags>(0),
                                            callbackfunc__service_browser, &context);
    if (res.browser == nullptr) {
        LOG3("call avahi_service_browser_new Failed: %s\n", client_error_text(res.client));
        ERROR_DETECT();
        return false;
    }
    avahi_simple_poll_loop(avahi_simple_poll);
    // Done: the backend goes on now, while the objects are released here.
    close(report_fd);
    context.report_fd = -1;
    res.list = context.list;  // the resolvers may have replaced it
    return true;
}

void callbackfunc__client_new(AvahiClient *client, AvahiClientState state, void *) {
    if (client == nullptr) return;
    LOG3("callbackfunc__client_new\n");
    if (state == AVAHI_CLIENT_FAILURE) {
        LOG3("callbackfunc__client_new->AVAHI_CLIENT_FAILURE: %s\n", client_error_text(client));
        end_loop();
    }
}

void callbackfunc__service_browser(AvahiServiceBrowser *browser, AvahiIfIndex interface, AvahiProtocol protocol,
                                   AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                                   AvahiLookupResultFlags, void *userdata) {
    if (userdata == nullptr || browser == nullptr) return;
    AvahiClient *client = avahi_service_browser_get_client(browser);
    switch (event) {
    case AVAHI_BROWSER_NEW:
        // Each report (per interface and protocol) gets its own resolver; it frees itself.
        if (avahi_service_resolver_new(client, interface, protocol, text_or_empty(name), text_or_empty(type), domain,
                                       AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0),
                                       callbackfunc__service_resolver, userdata) == nullptr) {
            LOG3("callbackfunc__service_browser-> AVAHI_BROWSER_NEW: '%s': %s\n", text_or_empty(name),
                 client_error_text(client));
        }
        break;
    case AVAHI_BROWSER_REMOVE:
        LOG3("callbackfunc__service_browser -> AVAHI_BROWSER_REMOVE:service='%s' : type='%s': domainname='%s'\n",
             text_or_empty(name), text_or_empty(type), text_or_empty(domain));
        break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED: break;
    case AVAHI_BROWSER_ALL_FOR_NOW: end_loop(); break;
    case AVAHI_BROWSER_FAILURE:
        end_loop();
        LOG3("callbackfunc__service_browser -> AVAHI_BROWSER_FAILURE:%s\n", client_error_text(client));
        break;
    }
}

void callbackfunc__service_resolver(AvahiServiceResolver *resolver, AvahiIfIndex, AvahiProtocol,
                                    AvahiResolverEvent event, const char *name, const char *type, const char *domain,
                                    const char *, const AvahiAddress *address, uint16_t, AvahiStringList *txt,
                                    AvahiLookupResultFlags, void *userdata) {
    if (userdata == nullptr || resolver == nullptr) return;
    auto *context = static_cast<AVAHI_BROWSE_CONTEXT *>(userdata);
    if (event == AVAHI_RESOLVER_FOUND) {
        char model[TXT_TEXT_MAX + 1];
        const bool maker = read_txt(txt, model);
        // A found service always carries an address; without one there is nothing to reach.
        if (maker && address != nullptr) {
            char text[AVAHI_ADDRESS_STR_MAX] = "";
            avahi_address_snprint(text, sizeof text, address);
            if (strlen(text) > ENTRY_ADDRESS_MAX) {
                LOG3("callbackfunc__service_resolver -> '%s': address %s is longer than %zu characters: skipped\n",
                     text_or_empty(name), text, ENTRY_ADDRESS_MAX);
            } else {
                const int before = context->list != nullptr ? context->list->count : 0;
                context->list = register_avahi_device_list(model, text, text_or_empty(name), context->list);
                if (context->report_fd >= 0 && context->list != nullptr && context->list->count > before)
                    send_entry(context->report_fd, context->list->entry[context->list->count - 1]);
            }
        }
    } else {
        LOG3("callbackfunc__service_resolver -> AVAHI_RESOLVER_FAILURE:'%s' : type='%s' : domainname='%s': %s\n",
             text_or_empty(name), text_or_empty(type), text_or_empty(domain),
             client_error_text(avahi_service_resolver_get_client(resolver)));
    }
    avahi_service_resolver_free(resolver);
}

}  // extern "C"
