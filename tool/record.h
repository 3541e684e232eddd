// kavrin1-record: what the recorder saw of the scan core while the backend drove it.
// The recording core stands between the backend's wrapper and the loaded core
// (vcsdkwrapper's `pp`), forwards every operation unchanged and keeps what the
// core answered; record_main.cpp turns that into a simulated-core profile.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vcsdkwrapper.h"

namespace recorder {

using Clock = std::chrono::steady_clock;

// One status the core reported, in milliseconds since StartScanning.
struct StatusSample {
    double ms;
    int32_t status;
};

// One page of the job as ReadImageData returned it.
struct PageRecord {
    uint32_t result = 0;
    int32_t core_page = 0;  // the number the core gave it
    bool has_data = false;
    int32_t data_size = 0, bit_depth = 0, pixels_per_line = 0, lines = 0, bytes_per_line = 0;
    uint8_t nodeliver = 0;
    double read_ms = 0;           // when ReadImageData was called
    std::vector<uint8_t> pixels;  // a copy, only when images are recorded
    bool written = false;         // its image is in the output directory
};

// Everything the core answered; guarded by `mu` (the backend's reader thread
// calls the core too).
struct Recording {
    std::mutex mu;
    bool keep_pixels = false;

    bool selected = false;
    VC_DEVICE_SELECT selection{};
    int32_t select_result = 0;
    bool connection_seen = false;
    unsigned connection = 0;
    bool info_seen = false;
    int32_t info_result = 0;
    VC_DEVICE_INFO info{};

    bool cap_seen = false;
    int32_t cap_result = 0;
    uint8_t cap[sizeof(VC_DEVCAP_V1)] = {};
    uint8_t cap_written[sizeof(VC_DEVCAP_V1)] = {};  // 1: the core wrote the byte

    bool push_seen = false;
    int32_t push_result = 0;
    uint8_t push[sizeof(VC_PUSHSCAN_PARAM)] = {};
    uint8_t push_written[sizeof(VC_PUSHSCAN_PARAM)] = {};

    std::vector<int32_t> adf_answers;  // every IsAdfInserted answer, in order

    int jobs = 0;
    VC_SCAN_PARAM scan_param{};
    int32_t start_result = 0;
    Clock::time_point start_time{};
    std::vector<StatusSample> samples;
    std::vector<PageRecord> pages;
    int32_t last_status = -1;
    std::vector<std::string> oddities;  // what the profile cannot say, for its header
};

extern Recording rec;

// Puts the recording core in front of the core the wrapper has loaded.
void install_recording_core();
// Milliseconds since the job's StartScanning.
double since_start(Clock::time_point t);

}  // namespace recorder
