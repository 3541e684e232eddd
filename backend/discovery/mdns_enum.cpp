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
#include "mdns_reasons.h"
#include "mdns_spawn.h"
#include "mdns_text.h"

namespace {

constexpr const char MODULE_NAME[] = "mdns_enum";

namespace mdns {

constexpr char SERVICE_TYPE[] = "_scanner._tcp";
// Name, model and address are cut to this before they reach the available-scanner list.
constexpr size_t FIELD_CUT = 31;
constexpr char MAKER_SPACE[] = "KAVRIN ";
constexpr char MAKER_UNDERSCORE[] = "Kavrin_";
constexpr char UNDERSCORE_SERIES[] = "_series";

// Copies at most FIELD_CUT bytes, never part of a character (a lone lead byte makes
// Python frontends list nothing); the rest of the destination stays zero.
template <size_t N>
void cut_copy(char (&dst)[N], const char *src) {
    static_assert(N > FIELD_CUT, "room for the cut text and its NUL");
    memset(dst, 0, N);
    memcpy(dst, src, mdns_text::cut_length(src, FIELD_CUT));
}

void drop_prefix(char *text, const char *prefix) {
    const size_t n = strlen(prefix);
    if (strncasecmp(text, prefix, n) == 0) memmove(text, text + n, strlen(text + n) + 1);
}

struct Catalogue {
    SD_LIST *list;
    int admit_other;
};

// Name and model as the available-scanner list takes them; false with the reason when
// the catalogue does not admit the model.
bool take_entry(const AVAHI_DEVICE_ENTRY &e, const Catalogue &c, char (&name)[FIELD_CUT + 1],
                char (&model)[FIELD_CUT + 1], MdnsNotOffered *why) {
    cut_copy(name, e.name);
    cut_copy(model, e.model);
    remove_vendor_name_and_postfix(model);
    // mDNS takes wildcard-only models for any non-zero `Other`, without the "*" mark.
    const int support = is_supported_scanner(model, c.list, NO_PRODUCT_ID);
    if (support == SUPPORT_MATCH || (support == SUPPORT_WILDCARD_ONLY && c.admit_other != 0)) return true;
    *why = support == SUPPORT_WILDCARD_ONLY ? MdnsNotOffered::MODEL_NEEDS_OTHER : MdnsNotOffered::MODEL_NOT_LISTED;
    return false;
}

bool offered(const AVAHI_DEVICE_ENTRY &e, void *ctx, MdnsNotOffered *why) {
    char name[FIELD_CUT + 1];
    char model[FIELD_CUT + 1];
    return take_entry(e, *static_cast<const Catalogue *>(ctx), name, model, why);
}

void not_offered(const char *name, MdnsNotOffered why, const char *detail) {
    char reason[mdns_text::Escaped::SIZE + 64];
    LOG3(MDNS_NOT_OFFERED_FORMAT, mdns_text::escaped(name).c_str(),
         mdns_reason_line(reason, sizeof reason, why, mdns_text::escaped(detail).c_str()));
}

}  // namespace mdns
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

    // Only offered scanners reach the list, so one that is not can neither take the
    // address of one that is nor a slot.
    const mdns::Catalogue catalogue{list, admit_other};
    AVAHI_DEVICE_LIST *devices =
        get_offered_avahi_device_list(mdns::SERVICE_TYPE, mdns::offered, const_cast<mdns::Catalogue *>(&catalogue));
    LOG3("  avahi_device_list = %lx \n", reinterpret_cast<unsigned long>(devices));
    if (discovery_observer != nullptr) discovery_observer->mdns_browse(true, devices != nullptr);
    if (devices == nullptr) return 0;

    static_assert(MAX_AVAILABLE_SCANNERS == 16, "the reason text names the table's size");
    int added = 0;
    for (int i = 0; i < devices->count; ++i) {
        const AVAHI_DEVICE_ENTRY &e = devices->entry[i];
        if (added >= limit) {
            mdns::not_offered(e.name, MdnsNotOffered::OVER_MDNS_LIMIT, "");
            continue;
        }
        char name[mdns::FIELD_CUT + 1];
        char model[mdns::FIELD_CUT + 1];
        MdnsNotOffered why{};
        if (!mdns::take_entry(e, catalogue, name, model, &why)) continue;  // said so when it arrived

        // The whole address field is copied into the entry, so it is zero-filled.
        char address[AVAILABLE_ADDRESS_SIZE];
        mdns::cut_copy(address, e.address);
        const int count = add_available_scanner_to_list(name, model, enumdev_text::NET_VENDOR, nullptr,
                                                        CONNECTION_NET, address, MAX_AVAILABLE_SCANNERS);
        if (count > 0) {
            ++added;
            if (discovery_observer != nullptr) discovery_observer->mdns_offered(e, model, count - 1);
        } else {
            mdns::not_offered(e.name, count < 0 ? MdnsNotOffered::DUPLICATE_ADDRESS : MdnsNotOffered::OVER_TABLE_LIMIT,
                              e.address);
        }
    }
    free_avahi_device_list(devices);
    return added;
}

}  // extern "C"
