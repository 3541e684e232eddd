// The settings a scan job scans with: one snapshot taken at the job's start
// (take_scan_settings, current_settings.cpp), read by the job's set-up.
#pragma once

#include <cstdint>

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
