// Why discovery passes over a model line, a USB device or a registry line (an mDNS
// service: mdns_reasons.h). The backend's trace and the setup checker (kavrin1-check)
// both print these texts, so a user's trace log and the checker's answer name a cause
// in the same words.
#pragma once

#include <cstddef>

enum class SkipReason {
    // model files
    ModelFileName,
    ModelFileNotRegular,
    ModelFileNoHeader,
    ModelLineNoProductId,
    ModelLineProductIdRange,
    ModelLineNoName,
    // USB devices
    UsbOpenFailed,
    UsbNoConfig,
    UsbProductIdDiffers,
    // registry lines
    RegistryNoEquals,
    RegistryNotDevice,
    RegistryNoAddress,
    RegistryNoName,
    // every kind of scanner
    ModelNotInList,
    WildcardWithoutOther,
    SameAddress,
    ListFull,
};

// The one cause every discovery step shares, mDNS included (mdns_reasons.h).
constexpr const char LIST_FULL_TEXT[] = "the list already holds 16 scanners";

struct SkipReasonText {
    SkipReason reason;
    const char *text;
};

constexpr SkipReasonText SKIP_REASON_TEXTS[] = {
    {SkipReason::ModelFileName, "the name does not end in \".ini\""},
    {SkipReason::ModelFileNotRegular, "not a regular file"},
    {SkipReason::ModelFileNoHeader, "the first line is not \"[Support Model]\""},
    {SkipReason::ModelLineNoProductId, "the first field is not a hexadecimal product id"},
    {SkipReason::ModelLineProductIdRange, "the product id is larger than 0xffff"},
    {SkipReason::ModelLineNoName, "the fourth field (the model name) is empty"},
    {SkipReason::UsbOpenFailed, "its device node cannot be opened"},
    {SkipReason::UsbNoConfig, "its configuration descriptor cannot be read; the USB search stops here"},
    {SkipReason::UsbProductIdDiffers, "the model list gives its model another product id"},
    {SkipReason::RegistryNoEquals, "no \"=\" in the line"},
    {SkipReason::RegistryNotDevice, "not a DEVICE= line"},
    {SkipReason::RegistryNoAddress, "no IP-ADDRESS= or NODENAME= field"},
    {SkipReason::RegistryNoName, "no name after DEVICE="},
    {SkipReason::ModelNotInList, "its model is not in the model list"},
    {SkipReason::WildcardWithoutOther, "only the model list's \"*\" entry takes its model, and Other is not 1"},
    {SkipReason::SameAddress, "the same address as a scanner listed before it"},
    {SkipReason::ListFull, LIST_FULL_TEXT},
};

constexpr const char *skip_reason_text(SkipReason reason) {
    for (const SkipReasonText &r : SKIP_REASON_TEXTS) {
        if (r.reason == reason) return r.text;
    }
    return "unknown";
}

// Every reason has exactly one text.
constexpr bool every_reason_has_a_text() {
    constexpr size_t count = static_cast<size_t>(SkipReason::ListFull) + 1;
    if (sizeof SKIP_REASON_TEXTS / sizeof SKIP_REASON_TEXTS[0] != count) return false;
    for (size_t i = 0; i < count; ++i) {
        if (SKIP_REASON_TEXTS[i].reason != static_cast<SkipReason>(i)) return false;
    }
    return true;
}
static_assert(every_reason_has_a_text(), "SKIP_REASON_TEXTS lists the reasons in order, once each");
