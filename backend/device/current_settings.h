// A handle's current settings as the scan core takes them: the accessors that turn
// its option values and current source into scan-core values, and the job's
// snapshot of the settings taken from them.
#pragma once

#include <cstdint>

#include "scan_settings.h"

struct My_Scanner;  // handle.h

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
