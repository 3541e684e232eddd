// The settings a scan job scans with: one snapshot taken at the job's start
// (take_scan_settings) from the accessors that turn a handle's option values into
// scan-core values, and read by the job's set-up.
#pragma once

#include <cstdint>

struct My_Scanner;  // handle.h

struct ScanSettings {
    int32_t resolution;  // dpi, both directions
    int32_t colortype;   // the core's colour type of the mode
    int32_t src_id;      // the source (catalogue identifier)
    int32_t duplextype;  // of the source
    int32_t paper_source;
    int32_t align;  // the source's paper alignment
    unsigned char size_detect, deskew, multifeed_detect, autocrop, blank_remove;
    int32_t blank_level;
    int32_t brightness, contrast;                  // the core's levels
    int64_t mm_left, mm_top, mm_right, mm_bottom;  // scan area, whole millimetres
};

// Blank-page removal pair handed to the scan core.
struct BLANK_REMOVAL_SETTING {
    unsigned char remove;
    int32_t level;
};

extern "C" {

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

// The settings a job scans with, derived (SetupInternalParameters) and taken at once.
void take_scan_settings(My_Scanner *handle, ScanSettings *settings);

}  // extern "C"
