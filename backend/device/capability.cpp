// The capability model: the template of the capability block, built from the
// catalogue, and the filling of a handle's block from the core's capability record.
#include "capability.h"

#include <cstring>

#include "bugchk.h"
#include "device_module.h"
#include "handle.h"
#include "vcsdkwrapper.h"

namespace {

constexpr int32_t CAPS_VERSION = 1;
// Blank levels when the device offers removal but reports no range.
constexpr int32_t BLANK_LEVEL_UNKNOWN = -1;

using namespace catalogue;

// Feeder paper alignments reported by the core; anything else counts as centred.
constexpr int32_t ADF_ALIGN_LEFT_ONLY = 0;
constexpr int32_t ADF_ALIGN_LEFT_AND_CENTER = 1;

// A flag byte the core never wrote still holds the fill: that offers nothing.
bool flag_set(unsigned char b) { return b != 0 && b != VC_DEVCAP_FILL; }
bool cap_supported(int32_t v) { return v == VC_CAP_SUPPORTED; }

// ---- The capability template, built from the catalogue ------------------------------

// Labels fit their 64-byte fields; a longer one would be cut like any fixed field.
constexpr void put_label(char (&dst)[DEVCAP_LABEL_SIZE], const char *src) {
    for (size_t i = 0; src[i] != '\0' && i + 1 < DEVCAP_LABEL_SIZE; ++i) dst[i] = src[i];
}

constexpr TDevCap make_template_devcap() {
    TDevCap t{};
    for (size_t i = 0; i < NUM_RESOLUTIONS; ++i) {
        t.reso[i].resolution = RESOLUTIONS[i].dpi;
        t.reso[i].id = RESOLUTIONS[i].id;
    }
    t.cur_reso_id = RESO_ID_200;
    for (size_t i = 0; i < NUM_SOURCES; ++i) {
        put_label(t.src[i].label, SOURCES[i].label);
        t.src[i].id = static_cast<int32_t>(i);
    }
    t.cur_src_id = SRC_FLATBED;
    for (size_t i = 0; i < NUM_MODES; ++i) {
        put_label(t.mode[i].label, MODES[i].label);
        t.mode[i].id = MODES[i].id;
    }
    t.cur_mode_id = MODE_COLOR;
    for (size_t i = 0; i < NUM_FEATURES; ++i) put_label(t.feature[i].label, FEATURE_LABELS[i]);
    t.size_detect_link = 1;  // cleared when the device cannot detect the size
    return t;
}

// ---- Filling a capability block from the core's capability record ----------------

void take_sizes(TDevCap &dc, const VC_DEVCAP_V1 &cap) {
    const VC_AREA &mx = cap.maxSize;
    dc.max_fb_width = unitmm(mx.unit, mx.width1);
    dc.max_fb_height = unitmm(mx.unit, mx.height1);
    dc.max_adf_width = unitmm(mx.unit, mx.width2);
    dc.max_adf_height = unitmm(mx.unit, mx.height2);
    dc.max_adf_duplex_width = unitmm(mx.unit, mx.width3);
    dc.max_adf_duplex_height = unitmm(mx.unit, mx.height3);

    dc.margin_left = unitmm(cap.marginUnit, cap.marginLeft);
    dc.margin_top = unitmm(cap.marginUnit, cap.marginTop);
    dc.margin_right = unitmm(cap.marginUnit, cap.marginRight);
    dc.margin_bottom = unitmm(cap.marginUnit, cap.marginBottom);
}

// Values the catalogue does not list (19200, unfilled elements) offer nothing.
void take_resolutions(TDevCap &dc, const VC_DEVCAP_V1 &cap) {
    for (auto &r : dc.reso) r.offered = 0;
    for (int i = 0; i < VC_MAX_RESOLUTIONS; ++i) {
        for (auto &r : dc.reso) {
            if (r.resolution == cap.resolutions[i]) r.offered = 1;
        }
    }
}

void take_sources(TDevCap &dc, const VC_DEVCAP_V1 &cap) {
    // The right-aligned variants stay as the template has them (never offered).
    constexpr int CLEARED_SOURCES[] = {SRC_FLATBED,           SRC_FLATBED_LEFT, SRC_FLATBED_CENTER,
                                       SRC_ADF_LEFT,          SRC_ADF_CENTER,   SRC_ADF_LEFT_DUPLEX,
                                       SRC_ADF_CENTER_DUPLEX, SRC_CARD,         SRC_CARD_DUPLEX};
    for (int id : CLEARED_SOURCES) dc.src[id].offered = 0;
    const int32_t align = cap.adfPaperAlign;
    const bool duplex = flag_set(cap.adfDuplex);
    if (flag_set(cap.flatbed)) dc.src[SRC_FLATBED].offered = 1;
    if (flag_set(cap.adf)) {
        if (align == ADF_ALIGN_LEFT_ONLY) {
            dc.src[SRC_ADF_LEFT].offered = 1;
        } else if (align == ADF_ALIGN_LEFT_AND_CENTER) {
            dc.src[SRC_ADF_CENTER].offered = 1;
            dc.src[SRC_ADF_LEFT].offered = 1;
        } else {
            dc.src[SRC_ADF_CENTER].offered = 1;
        }
    }
    if (duplex) {
        dc.src[SRC_ADF_LEFT].offered = 1;
        dc.src[SRC_ADF_LEFT_DUPLEX].offered = 1;
        if (align != ADF_ALIGN_LEFT_ONLY) {
            dc.src[SRC_ADF_CENTER].offered = 1;
            dc.src[SRC_ADF_CENTER_DUPLEX].offered = 1;
        }
    }
    if (flag_set(cap.cardSlot)) {
        dc.src[SRC_CARD].offered = 1;
        if (duplex) dc.src[SRC_CARD_DUPLEX].offered = 1;
    }
}

void take_features(TDevCap &dc, const VC_DEVCAP_V1 &cap) {
    dc.feature[FEATURE_SKEW_ADJUST].offered = cap_supported(cap.deskew[0]) ? 1 : 0;

    // The count comes from the core: never look past the room the record has.
    const uint32_t ids = cap.paperIdCount < static_cast<uint32_t>(VC_MAX_PAPER_IDS)
                             ? cap.paperIdCount
                             : static_cast<uint32_t>(VC_MAX_PAPER_IDS);
    bool size_detect = false;
    for (uint32_t i = 0; i < ids; ++i) {
        if (cap.paperIds[i] == VC_PAPER_AUTO) size_detect = true;
    }
    dc.feature[FEATURE_SIZE_DETECT].offered = size_detect ? 1 : 0;
    if (!size_detect) dc.size_detect_link = 0;

    dc.feature[FEATURE_MULTIFEED].offered = cap_supported(cap.multifeedDetect) ? 1 : 0;

    if (cap_supported(cap.blankRemovalCap)) {
        dc.feature[FEATURE_BLANK_REMOVAL].offered = 1;
        if (cap_supported(cap.blankLevelCap)) {
            dc.blank_level_def = cap.blankLevelDef;
            dc.blank_level_min = cap.blankLevelMin;
            dc.blank_level_max = cap.blankLevelMax;
        } else {
            dc.blank_level_def = BLANK_LEVEL_UNKNOWN;
            dc.blank_level_min = BLANK_LEVEL_UNKNOWN;
            dc.blank_level_max = BLANK_LEVEL_UNKNOWN;
        }
    }

    bool ground = false;
    for (const auto &g : cap.groundColor) ground = ground || cap_supported(g.cap);
    dc.feature[FEATURE_GROUND_COLOR].offered = ground ? 1 : 0;
}

void take_modes(TDevCap &dc, const VC_DEVCAP_V1 &cap) {
    for (auto &m : dc.mode) m.offered = 0;
    if (flag_set(cap.colorBW)) dc.mode[mode_position(MODE_BW)].offered = 1;
    if (flag_set(cap.colorGrayErrDiffusion)) dc.mode[mode_position(MODE_ERROR_DIFFUSION)].offered = 1;
    if (flag_set(cap.colorTrueGray)) dc.mode[mode_position(MODE_TRUE_GRAY)].offered = 1;
    // "24bit Color" stays unoffered: the fast variant stands for it.
    if (flag_set(cap.color24bit)) dc.mode[mode_position(MODE_COLOR_FAST)].offered = 1;
}

}  // namespace

extern "C" {

constexpr TDevCap TEMPLATE_DEVCAP = make_template_devcap();

int unitmm(int unit_flag, int value) {
    constexpr int UNIT_THOUSANDTHS_INCH = 0;
    // 1/1000 inch = 2.54/100 mm: 254/100 hundredths of a millimetre.
    constexpr uint32_t MUL = 254;
    constexpr int DIV = 100;
    if (unit_flag != UNIT_THOUSANDTHS_INCH) return value;
    // 32-bit arithmetic that wraps like the core's own instead of overflowing.
    const auto product = static_cast<int32_t>(static_cast<uint32_t>(value) * MUL);
    return product / DIV;
}

void debug_print_DevCap_ver1(const VC_DEVCAP_V1 *cap) {
    if (cap == nullptr) return;
    LOG3("pDevCapV1->deskew           = %d\n", cap->deskew[0]);
    LOG3("pDevCapV1->autoCrop         = %d\n", cap->autoCrop);
    LOG3("pDevCapV1->multifeedDetect  = %d\n", cap->multifeedDetect);
    LOG3("pDevCapV1->blankRemoval.cap = %d\n", cap->blankRemovalCap);
    LOG3("  blankLevel.cap = %d\n", cap->blankLevelCap);
    LOG3("  blankLevel.levelDef = %d\n", cap->blankLevelDef);
    LOG3("  blankLevel.levelMin = %d\n", cap->blankLevelMin);
    LOG3("  blankLevel.levelmax = %d\n", cap->blankLevelMax);
}

int my_get_device_capabilities(My_Scanner *handle) {
    LOG3("my_get_device_capabilities start \n");
    TDevCap *dc = handle != nullptr ? handle->devcap : nullptr;
    if (dc == nullptr) {
        ERROR_DETECT();
        LOG3("my_get_device_capabilities ERROR devcap==NULL\n");
        return SANE_STATUS_NO_MEM;
    }

    LOG3("vcsdkwrapper_GetSelectedDevInfo start\n");
    VC_DEVICE_INFO info;
    memset(&info, 0, sizeof info);
    int32_t rc = vcsdkwrapper_GetSelectedDevInfo(&info);
    if (rc != 0) {
        ERROR_DETECT();
        LOG3("vcsdkwrapper_GetSelectedDevInfo ERROR %x\n", static_cast<unsigned>(rc));
        return SANE_STATUS_INVAL;
    }

    VC_DEVCAP_V1 cap;
    memset(&cap, VC_DEVCAP_FILL, sizeof cap);
    LOG3("vcsdkwrapper_QueryDeviceCapabilities start\n");
    rc = vcsdkwrapper_QueryDeviceCapabilities(CAPS_VERSION, &cap);
    if (rc != 0) {
        ERROR_DETECT();
        LOG3("vcsdkwrapper_QueryDeviceCapabilities ERROR %x\n", static_cast<unsigned>(rc));
        return SANE_STATUS_INVAL;
    }
    debug_print_DevCap_ver1(&cap);

    *dc = TEMPLATE_DEVCAP;
    take_sizes(*dc, cap);
    take_resolutions(*dc, cap);
    take_sources(*dc, cap);
    take_features(*dc, cap);
    take_modes(*dc, cap);

    // The scan job tests these bytes for zero: an unwritten byte must read as absent.
    dc->adf_duplex = flag_set(cap.adfDuplex) ? cap.adfDuplex : 0;
    dc->adf = flag_set(cap.adf) ? cap.adf : 0;
    dc->device_category = cap.deviceCategory;
    return SANE_STATUS_GOOD;
}

}  // extern "C"
