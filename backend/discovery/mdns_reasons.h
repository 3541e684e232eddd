// Why the mDNS browse does not offer a service it saw: one trace line per service,
// "mDNS browse: not offered NAME: REASON", with NAME escaped. The setup checker reads
// the same words, so every reason text lives in this table and nowhere else.
#pragma once

#include <cstddef>
#include <cstring>

#include "skip_reasons.h"

enum class MdnsNotOffered {
    NOT_MAKER,          // no "mfg=Kavrin" TXT record
    BAD_TEXT,           // name or model is not UTF-8 free of control characters
    MODEL_TOO_LONG,     // the model does not fit the list's model field
    NAME_TOO_LONG,      // the name does not fit the list's name field
    MODEL_NOT_LISTED,   // the catalogue does not know the model
    MODEL_NEEDS_OTHER,  // the model is admitted by the wildcard entry only, and Other is 0
    ADDRESS_TOO_LONG,   // the address text (with a link-local zone) does not fit the entry
    NO_ZONE,            // a link-local address whose interface has no name
    DUPLICATE_ADDRESS,  // another offered service (or a registered scanner) has the address
    OVER_TABLE_LIMIT,   // the available-scanner list is full
    OVER_MDNS_LIMIT,    // mDNS has added as many scanners as one initialisation takes
    NOT_RESOLVED,       // the daemon could not resolve it
    UNRESOLVED_AT_END,  // its resolution was still under way when the browse had to end
    NO_MEMORY,          // the mDNS device list could not grow
    LIST_DAMAGED,       // the mDNS device list's count is out of its range
    BAD_ENTRY,          // the browse program sent an entry that is not clean text
};

struct MdnsReason {
    MdnsNotOffered id;
    const char *text;  // at most one "%s": the escaped model or address
};

// The trace line of every reason: the escaped NAME, then the reason's text (detail put
// in with mdns_reason_line).
#define MDNS_NOT_OFFERED_FORMAT "mDNS browse: not offered %s: %s\n"

constexpr MdnsReason MDNS_NOT_OFFERED_REASONS[] = {
    {MdnsNotOffered::NOT_MAKER, "maker text is not Kavrin"},
    {MdnsNotOffered::BAD_TEXT, "model text is not UTF-8 free of control characters"},
    {MdnsNotOffered::MODEL_TOO_LONG, "model %s is longer than 63 bytes"},
    {MdnsNotOffered::NAME_TOO_LONG, "name is longer than 127 bytes"},
    {MdnsNotOffered::MODEL_NOT_LISTED, "model %s is not in the model list"},
    {MdnsNotOffered::MODEL_NEEDS_OTHER, "model %s is only admitted with Other set"},
    {MdnsNotOffered::ADDRESS_TOO_LONG, "address %s is longer than 31 characters"},
    {MdnsNotOffered::NO_ZONE, "link-local address %s has no interface name"},
    {MdnsNotOffered::DUPLICATE_ADDRESS, "duplicate address %s"},
    {MdnsNotOffered::OVER_TABLE_LIMIT, LIST_FULL_TEXT},
    {MdnsNotOffered::OVER_MDNS_LIMIT, "over the limit of 8 devices from mDNS"},
    {MdnsNotOffered::NOT_RESOLVED, "it could not be resolved"},
    {MdnsNotOffered::UNRESOLVED_AT_END, "still resolving when the browse ended"},
    {MdnsNotOffered::NO_MEMORY, "no memory for its entry"},
    {MdnsNotOffered::LIST_DAMAGED, "the mDNS device list is damaged"},
    {MdnsNotOffered::BAD_ENTRY, "the browse program sent text that is not UTF-8 free of control characters"},
};

constexpr const char *mdns_reason_text(MdnsNotOffered id) {
    for (const MdnsReason &r : MDNS_NOT_OFFERED_REASONS) {
        if (r.id == id) return r.text;
    }
    return "";
}

// The reason's text with its "%s" replaced by detail (the empty text for none), cut to
// fit size bytes; returns out.
inline char *mdns_reason_line(char *out, size_t size, MdnsNotOffered id, const char *detail) {
    if (size == 0) return out;
    const char *text = mdns_reason_text(id);
    if (detail == nullptr) detail = "";
    size_t o = 0;
    auto put = [&](const char *s, size_t n) {
        for (size_t i = 0; i < n && o + 1 < size; ++i) out[o++] = s[i];
    };
    const char *mark = strstr(text, "%s");
    if (mark == nullptr) {
        put(text, strlen(text));
    } else {
        put(text, static_cast<size_t>(mark - text));
        put(detail, strlen(detail));
        put(mark + 2, strlen(mark + 2));
    }
    out[o] = '\0';
    return out;
}

// Every reason has its text, in the order of the enumeration.
static_assert([] {
    for (size_t i = 0; i < sizeof MDNS_NOT_OFFERED_REASONS / sizeof MDNS_NOT_OFFERED_REASONS[0]; ++i) {
        if (static_cast<size_t>(MDNS_NOT_OFFERED_REASONS[i].id) != i) return false;
    }
    return true;
}());
