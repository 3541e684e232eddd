// The capability model: the capability block each handle holds (TDevCap), its
// template built from the catalogue, and its filling from the core's record at open.
#pragma once

#include <cstdint>

#include "catalogue.h"
#include "vcsdkwrapper.h"

struct My_Scanner;  // handle.h

// The block's tables hold the whole catalogue, in its order.
constexpr int DEVCAP_NUM_RESO = static_cast<int>(catalogue::NUM_RESOLUTIONS);
constexpr int DEVCAP_NUM_SRC = static_cast<int>(catalogue::NUM_SOURCES);
constexpr int DEVCAP_NUM_MODE = static_cast<int>(catalogue::NUM_MODES);
constexpr int DEVCAP_NUM_FEATURE = static_cast<int>(catalogue::NUM_FEATURES);
constexpr int DEVCAP_LABEL_SIZE = 64;

struct DEVCAP_RESO {
    int32_t resolution;  // dpi
    int32_t offered;     // 0 or 1
    int32_t id;
};
struct DEVCAP_LABEL {
    char label[DEVCAP_LABEL_SIZE];
    int32_t offered;
    int32_t id;
};
struct DEVCAP_FEATURE {
    char label[DEVCAP_LABEL_SIZE];
    int32_t offered;
};

// Capability block: each handle's copy of TEMPLATE_DEVCAP, filled at open.
struct TDevCap {
    DEVCAP_RESO reso[DEVCAP_NUM_RESO];
    int32_t cur_reso_id;
    DEVCAP_LABEL src[DEVCAP_NUM_SRC];
    int32_t cur_src_id;
    DEVCAP_LABEL mode[DEVCAP_NUM_MODE];
    int32_t cur_mode_id;
    int32_t max_fb_width, max_fb_height;  // hundredths of a millimetre
    int32_t max_adf_duplex_width, max_adf_duplex_height;
    int32_t max_adf_width, max_adf_height;
    DEVCAP_FEATURE feature[DEVCAP_NUM_FEATURE];
    int32_t blank_level_def, blank_level_min, blank_level_max;     // -1 each when not reported
    int32_t size_detect_link;                                      // 0 when size detection is not offered
    int64_t margin_left, margin_top, margin_right, margin_bottom;  // hundredths of a millimetre
    unsigned char adf_duplex;                                      // copies of the capability record's bytes
    unsigned char adf;
    int32_t device_category;  // 2 = document scanner
};

extern "C" {

extern const TDevCap TEMPLATE_DEVCAP;

int my_get_device_capabilities(My_Scanner *handle);
int unitmm(int unit_flag, int value);
void debug_print_DevCap_ver1(const VC_DEVCAP_V1 *cap);

}  // extern "C"
