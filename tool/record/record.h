// kavrin1-record: what the recorder saw of the scan core while the backend drove it.
// The recording core stands between the backend's wrapper and the loaded core
// (vcsdkwrapper's `pp`), forwards every operation unchanged and keeps what the
// core answered; record_profile.cpp turns that into a simulated-core profile.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <sane/sane.h>

#include "vcsdkwrapper.h"

namespace recorder {

using Clock = std::chrono::steady_clock;

// Page results whose top byte is this are the device's own page conditions
// (no documents, jam, cover open); any other non-zero top byte is the core failing.
constexpr uint32_t DEVICE_CONDITION_TOP = 0x01;
constexpr int RESULT_TOP_SHIFT = 24;

// One status the core reported, in milliseconds since StartScanning.
struct StatusSample {
    double ms;
    int32_t status;
};

// One page of a job as ReadImageData returned it.
struct PageRecord {
    uint32_t result = 0;
    int32_t core_page = 0;  // the number the core gave it
    bool has_data = false;
    int32_t data_size = 0, bit_depth = 0, pixels_per_line = 0, lines = 0, bytes_per_line = 0;
    uint8_t nodeliver = 0;
    double read_ms = 0;           // when ReadImageData was called
    double read_end_ms = 0;       // when it returned: the core then leaves XFERREADY
    std::vector<uint8_t> pixels;  // a copy, only when images are recorded
    bool written = false;         // its image is in the output directory
    std::string file;             // its name there
};

// One scan job: the record StartScanning was given, the statuses the backend's
// poll saw and the pages, with times since the job's StartScanning.
struct JobRecord {
    VC_SCAN_PARAM scan_param{};
    int32_t start_result = 0;
    Clock::time_point start_time{};
    double start_end_ms = 0;  // when StartScanning returned: the job's first state begins
    std::vector<StatusSample> samples;
    std::vector<PageRecord> pages;
    int32_t last_status = -1;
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

    // Every StartScanning, in order; the last one is the running job.
    std::vector<JobRecord> jobs;
    size_t planned_jobs = 1;  // the jobs the recorder runs: page images are named for them
    std::vector<std::string> oddities;  // what the profile cannot say, for its header

    // The n-th page of all jobs (from 0), with its job and its place there; null past the last.
    PageRecord *nth_page(size_t n, size_t &job, size_t &page) {
        for (job = 0; job < jobs.size(); ++job) {
            if (n < jobs[job].pages.size()) {
                page = n;
                return &jobs[job].pages[n];
            }
            n -= jobs[job].pages.size();
        }
        return nullptr;
    }
};

extern Recording rec;

// Puts the recording core in front of the core the wrapper has loaded.
void install_recording_core();

// ---- The profile (record_profile.cpp) ----

// What the recorder knows of a job beyond the core's answers.
struct JobSummary {
    SANE_Status end = SANE_STATUS_GOOD;  // the status that ended it
    std::string settings;                // every option's value when it started
};

// What the profile's header says of the device.
struct ProfileSource {
    std::string device;  // as a frontend names it, with vendor and model
    bool usb = false;
    bool images = false;  // the pages' images are saved beside the profile
};

// The profile of what `rec` holds (call with rec.mu held); `jobs` in the order run.
std::string build_profile(const ProfileSource &src, const std::vector<JobSummary> &jobs);
// Reads `text` back with the simulated core's parser and compares it with `rec`.
bool check_profile(const std::string &text, std::string &error);
// Every active option of the handle as "name=value", in the backend's order.
std::string effective_settings(SANE_Handle h);
// How a job ended, in words: "3 pages, the feeder is empty", "1 page from the flatbed".
std::string job_end_text(const JobRecord &job, SANE_Status end);

}  // namespace recorder
