// The mDNS step of the available-scanner list: scanners that announce
// "_scanner._tcp" with the maker's TXT record, added after the USB and
// registry-file scanners.
#include "enumdev.h"

#include <cstring>
#include <strings.h>

#include "bugchk.h"
#include "discovery_observer.h"
#include "enumdev_text.h"
#include "ini.h"
#include "mdns_list.h"
#include "mdns_spawn.h"

namespace {

constexpr const char MODULE_NAME[] = "mdns_enum";

namespace mdns {

constexpr char SERVICE_TYPE[] = "_scanner._tcp";
// Name, model and address are cut to this before they reach the available-scanner list.
constexpr size_t FIELD_CUT = 31;
constexpr char MAKER_SPACE[] = "KAVRIN ";
constexpr char MAKER_UNDERSCORE[] = "Kavrin_";
constexpr char UNDERSCORE_SERIES[] = "_series";

// Copies at most FIELD_CUT characters; the rest of the destination stays zero.
template <size_t N>
void cut_copy(char (&dst)[N], const char *src) {
    static_assert(N > FIELD_CUT, "room for the cut text and its NUL");
    memset(dst, 0, N);
    memcpy(dst, src, strnlen(src, FIELD_CUT));
}

void drop_prefix(char *text, const char *prefix) {
    const size_t n = strlen(prefix);
    if (strncasecmp(text, prefix, n) == 0) memmove(text, text + n, strlen(text + n) + 1);
}

}  // namespace mdns

void note_mdns(const AVAHI_DEVICE_ENTRY &e, const char *model, SkipReason why) {
    LOG3("mDNS: not offered %s: %s\n", e.name, skip_reason_text(why));
    if (discovery_observer != nullptr) discovery_observer->mdns_entry(e, model, &why);
}

}  // namespace

extern "C" {

void remove_vendor_name_and_postfix(char *text) {
    if (text == nullptr) return;
    mdns::drop_prefix(text, mdns::MAKER_SPACE);
    mdns::drop_prefix(text, mdns::MAKER_UNDERSCORE);
    enumdev_text::cut_at_word(text, enumdev_text::SPACE_SERIES);
    enumdev_text::cut_at_word(text, mdns::UNDERSCORE_SERIES);
    char *space = strchr(text, ' ');
    if (space != nullptr) *space = '\0';
}

int enum_my_net_scanner_from_mdns(int limit, SD_LIST *list, int admit_other) {
    if (get_inifile_int(settings_key::BROWSE, 0) == 0) {
        if (discovery_observer != nullptr) discovery_observer->mdns_browse(false, false);
        return -1;
    }

    AVAHI_DEVICE_LIST *devices = get_avahi_device_list(mdns::SERVICE_TYPE);
    LOG3("  avahi_device_list = %lx \n", reinterpret_cast<unsigned long>(devices));
    if (discovery_observer != nullptr) discovery_observer->mdns_browse(true, devices != nullptr);
    if (devices == nullptr) return 0;

    int added = 0;
    for (int i = 0; i < devices->count; ++i) {
        if (added >= limit) {
            note_mdns(devices->entry[i], devices->entry[i].model, SkipReason::MdnsOverLimit);
            continue;
        }
        const AVAHI_DEVICE_ENTRY &e = devices->entry[i];
        char name[mdns::FIELD_CUT + 1];
        char model[mdns::FIELD_CUT + 1];
        mdns::cut_copy(name, e.name);
        mdns::cut_copy(model, e.model);
        remove_vendor_name_and_postfix(model);

        // mDNS takes wildcard-only models for any non-zero `Other`, without the "*" mark.
        SkipReason why;
        if (support_refusal(is_supported_scanner(model, list, NO_PRODUCT_ID), admit_other != 0, &why)) {
            note_mdns(e, model, why);
            continue;
        }

        // The whole address field is copied into the entry, so it is zero-filled.
        char address[AVAILABLE_ADDRESS_SIZE];
        mdns::cut_copy(address, e.address);
        if (add_refusal(add_available_scanner_to_list(name, model, enumdev_text::NET_VENDOR, nullptr, CONNECTION_NET,
                                                      address, MAX_AVAILABLE_SCANNERS),
                        &why)) {
            note_mdns(e, model, why);
            continue;
        }
        ++added;
        if (discovery_observer != nullptr) discovery_observer->mdns_entry(e, model, nullptr);
    }
    free_avahi_device_list(devices);
    return added;
}

}  // extern "C"
