// Arbitrary announcements through the resolver path: the input's first line is the
// service name, the second the address text, every further line one TXT record (any
// bytes, NUL included). Each input is resolved several times under differing addresses,
// so the device list also grows, and every entry's model goes through the reduction
// the mDNS source applies. Entries and trace texts must come out clean.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <avahi-common/address.h>
#include <avahi-common/strlst.h>

#include "mdns_browse.h"
#include "avahi_fake_lookup.h"
#include "enumdev.h"
#include "mdns_text.h"

namespace {

constexpr int kMaxRepeats = 40;    // past two growths of the list
constexpr size_t kEnumField = 32;  // the mDNS source cuts models to 31 characters

std::vector<std::string> split_lines(const uint8_t *data, size_t size) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            out.emplace_back();
        } else {
            out.back().push_back(static_cast<char>(data[i]));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<std::string> lines = split_lines(data, size);
    const std::string &name = lines[0];
    const std::string address = lines.size() > 1 ? lines[1] : std::string();

    AvahiStringList *txt = nullptr;
    for (size_t i = lines.size(); i-- > 2;) {
        txt = avahi_string_list_add_arbitrary(txt, reinterpret_cast<const uint8_t *>(lines[i].data()), lines[i].size());
    }

    AVAHI_BROWSE_CONTEXT context{create_avahi_device_list(), fake_avahi::client()};
    const int repeats = 1 + static_cast<int>(size % kMaxRepeats);
    for (int r = 0; r < repeats; ++r) {
        AvahiAddress a;
        char fallback[32];
        snprintf(fallback, sizeof fallback, "10.%d.%d.1", r / 8, r % 8);
        // Half the repeats keep the input's address, testing the duplicate rule with it.
        const char *text = (r % 2 == 0 && !address.empty()) ? address.c_str() : fallback;
        if (avahi_address_parse(text, AVAHI_PROTO_UNSPEC, &a) == nullptr) {
            avahi_address_parse(fallback, AVAHI_PROTO_UNSPEC, &a);
        }
        const AvahiResolverEvent event = (r == 1) ? AVAHI_RESOLVER_FAILURE : AVAHI_RESOLVER_FOUND;
        callbackfunc__service_resolver(fake_avahi::resolver(), 0, AVAHI_PROTO_INET, event, name.c_str(),
                                       "_scanner._tcp", "local", "h.local", &a, 80, txt,
                                       static_cast<AvahiLookupResultFlags>(0), &context);
    }
    // What the program sends is clean text, and stays so when cut to the entry's size;
    // what the trace prints of any name is clean too.
    for (int i = 0; context.list != nullptr && i < context.list->count; ++i) {
        const AVAHI_DEVICE_ENTRY &e = context.list->entry[i];
        if (!mdns_text::is_clean(e.name) || !mdns_text::is_clean(e.model) || !mdns_text::is_clean(e.address)) abort();
        if (!mdns_text::is_clean(e.name, mdns_text::cut_length(e.name, kEnumField - 1))) abort();
    }
    if (!mdns_text::is_clean(mdns_text::escaped(name.c_str()).c_str())) abort();
    // The same texts straight into the list, unchecked by Avahi's parsers.
    context.list = register_avahi_device_list(lines.size() > 2 ? lines[2].c_str() : "", address.c_str(), name.c_str(),
                                              context.list);

    if (context.list != nullptr) {
        for (int i = 0; i < context.list->count; ++i) {
            char model[kEnumField] = {};
            const char *m = context.list->entry[i].model;
            memcpy(model, m, strnlen(m, sizeof model - 1));
            remove_vendor_name_and_postfix(model);
            check_sane_avahi_device_in_list(context.list->entry[i].address, context.list);
        }
    }
    free_avahi_device_list(context.list);
    avahi_string_list_free(txt);
    fake_avahi::freed_resolvers.clear();
    return 0;
}
