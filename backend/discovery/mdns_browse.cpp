// One Avahi browse for the maker's network scanners: browse "_scanner._tcp", resolve
// every report and keep the services whose TXT data names the maker. Runs in the
// browse program, a process of its own, so the client library, D-Bus and a daemon
// that hangs stay out of the frontend's process.
#include "mdns_browse.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <strings.h>
#include <unistd.h>

#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>

#include "bugchk.h"
#include "enumdev.h"
#include "mdns_list.h"
#include "mdns_pipe.h"
#include "mdns_reasons.h"
#include "mdns_text.h"

// A resolution under way: its service name, for the trace should the browse end first.
struct MDNS_PENDING_RESOLVER {
    AvahiServiceResolver *resolver;
    MDNS_PENDING_RESOLVER *next;
    char name[AVAHI_NAME_SIZE];
};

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

// The browse ends itself this long before the backend's deadline, so the services still
// being resolved are named in the trace and the backend reads an ended browse.
constexpr std::chrono::milliseconds OWN_DEADLINE_MARGIN{500};
// How long nothing new must come after ALL_FOR_NOW before a complete browse ends. On a
// throttled link answers come every few tens of milliseconds.
constexpr std::chrono::milliseconds QUIET_SPELL{250};
// On a busy network the daemon's answers come in bursts over the link, with gaps that
// grow with the machine's load: past this many services a longer spell is kept (still
// well inside the deadline; a small network keeps the short one).
constexpr int BUSY_NETWORK_SERVICES = 100;
constexpr std::chrono::milliseconds QUIET_SPELL_BUSY{1000};

const char *text_or_empty(const char *text) { return text != nullptr ? text : ""; }

using mdns_text::escaped;

void not_offered(const char *name, MdnsNotOffered why, const char *detail = nullptr) {
    char reason[mdns_text::Escaped::SIZE + 64];
    LOG3(MDNS_NOT_OFFERED_FORMAT, escaped(name).c_str(),
         mdns_reason_line(reason, sizeof reason, why, detail != nullptr ? escaped(detail).c_str() : nullptr));
}

void end_loop() {
    if (avahi_simple_poll != nullptr) avahi_simple_poll_quit(avahi_simple_poll);
}

const char *client_error_text(AvahiClient *client) {
    return client != nullptr ? avahi_strerror(avahi_client_errno(client)) : "no client";
}

void remember_resolver(AVAHI_BROWSE_CONTEXT *context, AvahiServiceResolver *resolver, const char *name) {
    ++context->resolving;
    ++context->found;
    auto *p = static_cast<MDNS_PENDING_RESOLVER *>(BUGCHK_MALLOC(sizeof(MDNS_PENDING_RESOLVER)));
    if (p == nullptr) return;  // still counted; only its name is missing at the end
    p->resolver = resolver;
    const size_t n = mdns_text::cut_length(name, sizeof p->name - 1);
    memcpy(p->name, name, n);
    p->name[n] = '\0';
    p->next = context->pending;
    context->pending = p;
}

// Forgets an answered resolver; false when it was not one this browse started.
bool forget_resolver(AVAHI_BROWSE_CONTEXT *context, AvahiServiceResolver *resolver) {
    for (MDNS_PENDING_RESOLVER **p = &context->pending; *p != nullptr; p = &(*p)->next) {
        if ((*p)->resolver != resolver) continue;
        MDNS_PENDING_RESOLVER *done = *p;
        *p = done->next;
        BUGCHK_FREE(done);
        --context->resolving;
        return true;
    }
    return false;
}

void quiet_spell_passed(AvahiTimeout *, void *userdata) {
    const auto *context = static_cast<const AVAHI_BROWSE_CONTEXT *>(userdata);
    if (context->all_for_now && context->resolving <= 0) end_loop();
}

// After ALL_FOR_NOW, every new service and every answer starts the quiet spell again;
// the browse ends when one passes with every service found resolved. ALL_FOR_NOW is
// the daemon's guess after a second: on a busy link announcements still come in.
void end_when_complete(AVAHI_BROWSE_CONTEXT *context) {
    if (!context->all_for_now || avahi_simple_poll == nullptr) return;
    const AvahiPoll *api = avahi_simple_poll_get(avahi_simple_poll);
    timeval when{};
    const auto spell = context->found > BUSY_NETWORK_SERVICES ? QUIET_SPELL_BUSY : QUIET_SPELL;
    avahi_elapse_time(&when, static_cast<unsigned>(spell.count()), 0);
    if (context->quiet != nullptr && context->quiet_poll == avahi_simple_poll) {
        api->timeout_update(context->quiet, &when);
    } else {
        context->quiet = api->timeout_new(api, &when, quiet_spell_passed, context);
        context->quiet_poll = avahi_simple_poll;
    }
}

// The browse's own deadline: the services still being resolved are named, then it ends.
void own_deadline(AvahiTimeout *, void *userdata) {
    auto *context = static_cast<AVAHI_BROWSE_CONTEXT *>(userdata);
    LOG3("mDNS browse: %d resolutions still under way at the browse's deadline\n", context->resolving);
    for (const MDNS_PENDING_RESOLVER *p = context->pending; p != nullptr; p = p->next)
        not_offered(p->name, MdnsNotOffered::UNRESOLVED_AT_END);
    end_loop();
}

void forget_all_resolvers(AVAHI_BROWSE_CONTEXT *context) {
    while (context->pending != nullptr) {
        MDNS_PENDING_RESOLVER *p = context->pending;
        context->pending = p->next;
        BUGCHK_FREE(p);
    }
    context->resolving = 0;
}

bool is_link_local(const AvahiAddress &a) {
    return a.proto == AVAHI_PROTO_INET6 && a.data.ipv6.address[0] == 0xfe && (a.data.ipv6.address[1] & 0xc0) == 0x80;
}

// The address text, with "%interface" for a link-local IPv6 address, which only that
// interface reaches. False, with the reason, when it cannot be given in an entry.
bool address_text(const AvahiAddress &a, AvahiIfIndex interface, char (&text)[AVAHI_ADDRESS_STR_MAX + IF_NAMESIZE + 1],
                  MdnsNotOffered *why) {
    avahi_address_snprint(text, AVAHI_ADDRESS_STR_MAX, &a);
    if (is_link_local(a)) {
        char ifname[IF_NAMESIZE] = "";
        if (interface < 0 || if_indextoname(static_cast<unsigned>(interface), ifname) == nullptr ||
            !mdns_text::is_clean(ifname)) {
            *why = MdnsNotOffered::NO_ZONE;
            return false;
        }
        const size_t n = strlen(text);
        snprintf(text + n, sizeof text - n, "%%%s", ifname);
    }
    if (strlen(text) > ENTRY_ADDRESS_MAX) {
        *why = MdnsNotOffered::ADDRESS_TOO_LONG;
        return false;
    }
    return true;
}

// Reads the maker mark and the last "mdl=" record; TXT texts are not NUL-terminated.
// The model's length is kept: a NUL inside it is no text.
bool read_txt(AvahiStringList *txt, char (&model)[TXT_TEXT_MAX + 1], size_t *model_len) {
    bool maker = false;
    model[0] = '\0';
    *model_len = 0;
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
            *model_len = n;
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

// A resolved service: kept and sent when it is the maker's and its texts and address
// can be given; otherwise one trace line says why not.
void resolved(AVAHI_BROWSE_CONTEXT *context, AvahiIfIndex interface, const char *name, const AvahiAddress *address,
              AvahiStringList *txt) {
    char model[TXT_TEXT_MAX + 1];
    size_t model_len = 0;
    if (!read_txt(txt, model, &model_len)) return not_offered(name, MdnsNotOffered::NOT_MAKER);
    // A model with control characters or bytes that are no UTF-8 names no model: it
    // would reach a frontend's type field (Other admits any model).
    if (!mdns_text::is_clean(model, model_len)) return not_offered(name, MdnsNotOffered::BAD_TEXT);
    // A found service always carries an address; without one there is nothing to reach.
    if (address == nullptr) return not_offered(name, MdnsNotOffered::NOT_RESOLVED);
    char text[AVAHI_ADDRESS_STR_MAX + IF_NAMESIZE + 1] = "";
    MdnsNotOffered why{};
    if (!address_text(*address, interface, text, &why)) {
        if (why == MdnsNotOffered::ADDRESS_TOO_LONG) {
            LOG3("callbackfunc__service_resolver -> '%s': address %s is longer than %zu characters: skipped\n",
                 escaped(name).c_str(), text, ENTRY_ADDRESS_MAX);
        }
        return not_offered(name, why, text);
    }
    // A name's stray bytes and control characters become '?', so the scanner is still
    // listed; the trace shows what was sent.
    char clean[AVAHI_NAME_SIZE];
    const char *entry_name = name;
    const size_t name_len = strlen(name);
    if (name_len < sizeof clean) {
        if (!mdns_text::clean_copy(clean, sizeof clean, name, name_len))
            LOG3("mDNS browse: name '%s' is listed as '%s'\n", escaped(name).c_str(), clean);
        entry_name = clean;
    }
    AVAHI_DEVICE_LIST *list = context->list;
    if (list == nullptr) return;
    if (!append_avahi_device_entry(model, text, entry_name, list, &why, false))
        return not_offered(name, why, why == MdnsNotOffered::ADDRESS_TOO_LONG ? text : model);
    if (context->report_fd >= 0) send_entry(context->report_fd, list->entry[list->count - 1]);
}

// Releases what a browse created, in reverse order, whatever step it reached.
struct BrowseResources {
    AvahiServiceBrowser *browser = nullptr;
    AvahiClient *client = nullptr;
    AVAHI_DEVICE_LIST *list = nullptr;

    AVAHI_BROWSE_CONTEXT *context = nullptr;

    ~BrowseResources() {
        if (browser != nullptr) avahi_service_browser_free(browser);
        if (context != nullptr) forget_all_resolvers(context);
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
    res.context = &context;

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
    const AvahiPoll *api = avahi_simple_poll_get(avahi_simple_poll);
    timeval end{};
    avahi_elapse_time(&end, static_cast<unsigned>((MDNS_DEADLINE - OWN_DEADLINE_MARGIN).count()), 0);
    AvahiTimeout *timeout = api->timeout_new(api, &end, own_deadline, &context);
    avahi_simple_poll_loop(avahi_simple_poll);
    if (timeout != nullptr) api->timeout_free(timeout);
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
    auto *context = static_cast<AVAHI_BROWSE_CONTEXT *>(userdata);
    AvahiClient *client = avahi_service_browser_get_client(browser);
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        // Each report (per interface and protocol) gets its own resolver; it frees itself.
        // Resolutions run side by side and are waited for: on a busy network most
        // answers come after the browser's ALL_FOR_NOW.
        AvahiServiceResolver *resolver = avahi_service_resolver_new(
            client, interface, protocol, text_or_empty(name), text_or_empty(type), domain, AVAHI_PROTO_UNSPEC,
            static_cast<AvahiLookupFlags>(0), callbackfunc__service_resolver, userdata);
        if (resolver == nullptr) {
            LOG3("callbackfunc__service_browser-> AVAHI_BROWSER_NEW: '%s': %s\n", escaped(text_or_empty(name)).c_str(),
                 client_error_text(client));
            not_offered(text_or_empty(name), MdnsNotOffered::NOT_RESOLVED);
        } else {
            remember_resolver(context, resolver, text_or_empty(name));
        }
        end_when_complete(context);
        break;
    }
    case AVAHI_BROWSER_REMOVE:
        LOG3("callbackfunc__service_browser -> AVAHI_BROWSER_REMOVE:service='%s' : type='%s': domainname='%s'\n",
             escaped(text_or_empty(name)).c_str(), escaped(text_or_empty(type)).c_str(),
             escaped(text_or_empty(domain)).c_str());
        break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED: break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
        context->all_for_now = true;
        end_when_complete(context);
        break;
    case AVAHI_BROWSER_FAILURE:
        end_loop();
        LOG3("callbackfunc__service_browser -> AVAHI_BROWSER_FAILURE:%s\n", client_error_text(client));
        break;
    }
}

void callbackfunc__service_resolver(AvahiServiceResolver *resolver, AvahiIfIndex interface, AvahiProtocol,
                                    AvahiResolverEvent event, const char *name, const char *type, const char *domain,
                                    const char *, const AvahiAddress *address, uint16_t, AvahiStringList *txt,
                                    AvahiLookupResultFlags, void *userdata) {
    if (userdata == nullptr || resolver == nullptr) return;
    auto *context = static_cast<AVAHI_BROWSE_CONTEXT *>(userdata);
    name = text_or_empty(name);
    if (event == AVAHI_RESOLVER_FOUND) {
        resolved(context, interface, name, address, txt);
    } else {
        LOG3("callbackfunc__service_resolver -> AVAHI_RESOLVER_FAILURE:'%s' : type='%s' : domainname='%s': %s\n",
             escaped(name).c_str(), escaped(text_or_empty(type)).c_str(), escaped(text_or_empty(domain)).c_str(),
             client_error_text(avahi_service_resolver_get_client(resolver)));
        not_offered(name, MdnsNotOffered::NOT_RESOLVED);
    }
    avahi_service_resolver_free(resolver);
    if (forget_resolver(context, resolver)) end_when_complete(context);
}

}  // extern "C"
