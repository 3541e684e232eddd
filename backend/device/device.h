// Published device list, opening and closing a scanner, the capability model
// and the accessors that turn a handle's settings into scan-core values.
#pragma once

#include <cstdint>
#include <sane/sane.h>

#include "catalogue.h"
#include "handle.h"
#include "vcsdkwrapper.h"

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

// One node per available-scanner entry, in list order; strings owned by the node.
struct TDevice {
    TDevice *next;
    int32_t index;  // index in available_scanner_list
    SANE_Device sane;
};
struct TDevBase {
    TDevice *first;
    int32_t count;
};

// Blank-page removal pair handed to the scan core.
struct BLANK_REMOVAL_SETTING {
    unsigned char remove;
    int32_t level;
};

extern "C" {

extern const TDevCap TEMPLATE_DEVCAP;
extern TDevBase devBase;
extern const SANE_Device **devlist;

int initializeTDevice(void);
SANE_Status my_get_devices(const SANE_Device ***device_list, SANE_Bool local_only);
int freeTDevice(void);

// Body of sane_open: allocates the handle, selects the scanner in the core, reads its
// capabilities and builds its options. On failure nothing is left behind and
// *handle is null, so a frontend can never close a half-built handle.
SANE_Status my_sane_open(SANE_String_Const devicename, SANE_Handle *handle);
// Body of sane_close once no job is left: releases the options, the capability block
// and the handle. The scanner stays selected in the core until exit.
void my_sane_close(My_Scanner *handle);
int open_my_scanner_function(My_Scanner *handle, const char *name);

int my_get_device_capabilities(My_Scanner *handle);
int unitmm(int unit_flag, int value);
void debug_print_DevCap_ver1(const VC_DEVCAP_V1 *cap);

unsigned char get_current_skewAdjust_setting(My_Scanner *handle);
unsigned char get_current_sizeDetect_setting(My_Scanner *handle);
unsigned char get_current_multiFeedDetect_setting(My_Scanner *handle);
unsigned char get_current_autocrop_setting(My_Scanner *handle);
BLANK_REMOVAL_SETTING get_current_blankremoval_setting(My_Scanner *handle);
int32_t get_current_brightness_level(My_Scanner *handle);
int32_t get_current_contrast_level(My_Scanner *handle);
int get_selected_duplex_type(My_Scanner *handle);
int get_selected_paper_align_type(My_Scanner *handle);
int get_selected_papersource(My_Scanner *handle);

}  // extern "C"

struct AVAILABLE_SCANNER;

// Selects an available scanner in the core and asks whether it answers; opening a
// scanner does this first, and the setup checker does it for every listed scanner.
struct ConnectionCheck {
    enum Stage { NotSelected, NoAnswer, Answered } stage;
    int32_t select_result;  // SelectDevice's code when not selected
    unsigned char answer;   // CheckConnection's byte
};
ConnectionCheck check_scanner_connection(const AVAILABLE_SCANNER *entry);
