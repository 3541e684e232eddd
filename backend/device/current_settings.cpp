// The accessors that turn a handle's settings into scan-core values, and the job's
// snapshot of the settings taken from them.
#include "current_settings.h"

#include <cstdint>

#include "capability.h"
#include "catalogue.h"
#include "handle.h"
#include "option.h"
#include "scan_settings.h"

namespace {

using namespace catalogue;

// Without a capability block the answer is -1, which source() maps to SOURCE_OUTSIDE_TABLE, so the
// three source accessors below then report a single-sided, left-aligned flatbed.
int32_t current_source(const My_Scanner *h) { return h->devcap != nullptr ? h->devcap->cur_src_id : -1; }

constexpr int FIXED_SHIFT = 16;  // SANE_Fixed: 16 fractional bits
constexpr float FIXED_ONE = 65536.0f;
constexpr float SENSITIVITY_MIDDLE = 50.0f;  // the option's default maps to the device's default level

// Brightness and contrast reach the core as signed 16-bit quantities.
int32_t fixed_to_level(SANE_Word v) { return static_cast<int16_t>(v >> FIXED_SHIFT); }

// Truncates toward zero without leaving the 32-bit range.
int32_t float_to_int32(float v) {
    // Only NaN differs from itself; it has to be caught first because converting it to an integer
    // is undefined.
    if (!(v == v)) return 0;
    // 2147483520 is the largest float below 2^31. INT32_MAX has no exact float and would round up
    // to 2^31, so the bound is written as this neighbour.
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" {

unsigned char get_current_skewAdjust_setting(My_Scanner *handle) { return handle->val[optSkewAdjust].w != 0 ? 1 : 0; }

unsigned char get_current_sizeDetect_setting(My_Scanner *handle) { return handle->val[optSizeDetect].w != 0 ? 1 : 0; }

unsigned char get_current_multiFeedDetect_setting(My_Scanner *handle) {
    return handle->val[optMultiFeedDetect].w != 0 ? 1 : 0;
}

unsigned char get_current_autocrop_setting(My_Scanner * /*handle*/) { return 0; }

// Maps the 0 to 100 sensitivity onto the device's range in two straight pieces that meet at the
// default level. With minimum 0, default 20 and maximum 100, sensitivity 25 gives 10, 50 gives 20
// and 75 gives 60. If the device reported no levels, all three are -1 and so is the result;
// without a capability block the level is 0.
BLANK_REMOVAL_SETTING get_current_blankremoval_setting(My_Scanner *handle) {
    BLANK_REMOVAL_SETTING r = {0, 0};
    if (handle->val[optBlankRemoval].w == 0) return r;
    r.remove = 1;
    const TDevCap *dc = handle->devcap;
    const int32_t d = dc != nullptr ? dc->blank_level_def : 0;
    const int32_t lo = dc != nullptr ? dc->blank_level_min : 0;
    const int32_t hi = dc != nullptr ? dc->blank_level_max : 0;
    const float s = static_cast<float>(handle->val[optBlankRemovalLvl].w) / FIXED_ONE;
    // Differences in 64 bits: a device range cannot overflow them.
    if (s == SENSITIVITY_MIDDLE) {
        r.level = d;
    } else if (s > SENSITIVITY_MIDDLE) {
        const float span = static_cast<float>(static_cast<int64_t>(hi) - d);
        r.level = float_to_int32(span * (s - SENSITIVITY_MIDDLE) / SENSITIVITY_MIDDLE + static_cast<float>(d));
    } else {
        const float span = static_cast<float>(static_cast<int64_t>(d) - lo);
        r.level = float_to_int32(span * (s / SENSITIVITY_MIDDLE) + static_cast<float>(lo));
    }
    return r;
}

// The shift drops the 16 fractional bits and so rounds down: 12.75 becomes 12, but -0.5 becomes
// -1.
int32_t get_current_brightness_level(My_Scanner *handle) { return fixed_to_level(handle->val[optBrightness].w); }

int32_t get_current_contrast_level(My_Scanner *handle) { return fixed_to_level(handle->val[optContrast].w); }

// Source 8, for example, yields duplex 1 here, ALIGN_RIGHT and PAPER_FEEDER from the next two
// accessors.
int get_selected_duplex_type(My_Scanner *handle) { return source(current_source(handle)).duplex; }

int get_selected_paper_align_type(My_Scanner *handle) { return source(current_source(handle)).align; }

int get_selected_papersource(My_Scanner *handle) { return source(current_source(handle)).paper; }

// Needs a handle with a capability block: unlike the accessors, it reads the block without a null
// check.
void take_scan_settings(My_Scanner *handle, ScanSettings *settings) {
    // Has to come first, since it derives the values that are copied below.
    SetupInternalParameters(handle);
    const TDevCap *cap = handle->devcap;
    ScanSettings &s = *settings;
    s.resolution = get_reso_from_id(handle, cap->cur_reso_id);
    s.colortype = get_colortype_from_scanmode(cap->cur_mode_id);
    s.src_id = cap->cur_src_id;
    // These three look up cur_src_id again through the handle, so they match src_id only while
    // nothing changes the source during the call.
    s.duplextype = get_selected_duplex_type(handle);
    s.paper_source = get_selected_papersource(handle);
    s.align = get_selected_paper_align_type(handle);
    s.size_detect = get_current_sizeDetect_setting(handle);
    s.deskew = get_current_skewAdjust_setting(handle);
    s.multifeed_detect = get_current_multiFeedDetect_setting(handle);
    s.autocrop = get_current_autocrop_setting(handle);
    const BLANK_REMOVAL_SETTING blank = get_current_blankremoval_setting(handle);
    s.blank_remove = blank.remove;
    s.blank_level = blank.level;
    s.brightness = get_current_brightness_level(handle);
    s.contrast = get_current_contrast_level(handle);
    s.mm_left = handle->mm_left;
    s.mm_top = handle->mm_top;
    s.mm_right = handle->mm_right;
    s.mm_bottom = handle->mm_bottom;
}

}  // extern "C"
