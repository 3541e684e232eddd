// The recording core: a core object whose table forwards every operation to the
// core the backend's wrapper loaded, keeping what the core answered.
#include "record.h"

#include <cstring>

namespace recorder {

// Sits between the backend and the loaded core once install_recording_core has swapped the `pp`
// pointer. A recorded call goes to the real core first and is then filed in `rec` under rec.mu,
// which main also takes when it reads the jobs; the backend gets the core's answer unchanged.
// StartScanning opens a JobRecord, and later page reads and status polls are added to the newest
// one. Capability and push-scan records are kept from the first query only.
Recording rec;

namespace {

// The loaded core. The forwards ignore their own object argument, which is the recording core, and
// pass this one on.
VC_CORE *real = nullptr;
const VC_CORE_OPS *real_ops() { return real->ops; }

// Two fills tell which bytes of a record the core writes: a byte it leaves alone
// keeps each fill, one it writes reads the same after both.
constexpr unsigned char FILL_A = 0xFE;  // the backend's own fill of the capability record
constexpr unsigned char FILL_B = 0x01;

// Runs the query twice, once over each fill. A byte the core sets to 5 reads 5 in both and is
// kept; an untouched one reads 0xFE and 0x01 and is stored as 0 with its flag 0. One fill alone
// could not tell an untouched byte from one written with the fill's value. `value` and `written`
// must each hold `size` bytes.
template <typename Query>
void written_bytes(size_t size, uint8_t *value, uint8_t *written, Query query) {
    std::vector<uint8_t> a(size, FILL_A), b(size, FILL_B);
    query(a.data());
    query(b.data());
    for (size_t i = 0; i < size; ++i) {
        written[i] = a[i] == b[i] ? 1 : 0;
        value[i] = written[i] != 0 ? a[i] : 0;
    }
}

int32_t rc_Initialize(VC_CORE *, void *pointer, unsigned char flag) {
    return real_ops()->Initialize(real, pointer, flag);
}
int32_t rc_UnInitialize(VC_CORE *) { return real_ops()->UnInitialize(real); }
int32_t rc_EnumerateDevice(VC_CORE *, void *p1, void *p2) { return real_ops()->EnumerateDevice(real, p1, p2); }

int32_t rc_SelectDevice(VC_CORE *, VC_DEVICE_SELECT *sel) {
    const int32_t r = real_ops()->SelectDevice(real, sel);
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.selected = true;
    // Copied after the call, so it holds whatever the core changed in it; a later selection
    // replaces it.
    if (sel != nullptr) rec.selection = *sel;
    rec.select_result = r;
    return r;
}

int32_t rc_GetSelectedDevInfo(VC_CORE *, VC_DEVICE_INFO *info) {
    const int32_t r = real_ops()->GetSelectedDevInfo(real, info);
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.info_seen = true;
    // Kept for failures too: main names this result when the scanner cannot be opened.
    rec.info_result = r;
    if (info != nullptr) rec.info = *info;
    return r;
}

unsigned char rc_CheckConnection(VC_CORE *) {
    const unsigned char v = real_ops()->CheckConnection(real);
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.connection_seen = true;
    rec.connection = v;
    return v;
}

int32_t rc_QueryDeviceCapabilities(VC_CORE *, int32_t version, VC_DEVCAP_V1 *cap) {
    const int32_t r = real_ops()->QueryDeviceCapabilities(real, version, cap);
    std::lock_guard<std::mutex> lock(rec.mu);
    // The first query settles the record even if it failed; later ones are only forwarded.
    if (rec.cap_seen) return r;
    rec.cap_seen = true;
    rec.cap_result = r;
    if (r == 0) {
        // The probes call the real table directly. Through the recording core they would come back
        // here and lock rec.mu a second time. They fill their own buffers, so the caller's `cap`
        // keeps the first answer.
        written_bytes(sizeof(VC_DEVCAP_V1), rec.cap, rec.cap_written, [&](uint8_t *buf) {
            real_ops()->QueryDeviceCapabilities(real, version, reinterpret_cast<VC_DEVCAP_V1 *>(buf));
        });
    }
    return r;
}

int32_t rc_GetIccProfile(VC_CORE *, void *p1, void *p2) { return real_ops()->GetIccProfile(real, p1, p2); }

int32_t rc_GetPushScanParameter(VC_CORE *, int32_t version, VC_PUSHSCAN_PARAM *param) {
    const int32_t r = real_ops()->GetPushScanParameter(real, version, param);
    std::lock_guard<std::mutex> lock(rec.mu);
    // Same scheme as the capabilities. main asks once before the first job, so the record does not
    // depend on a scan.
    if (rec.push_seen) return r;
    rec.push_seen = true;
    rec.push_result = r;
    if (r == 0) {
        written_bytes(sizeof(VC_PUSHSCAN_PARAM), rec.push, rec.push_written, [&](uint8_t *buf) {
            real_ops()->GetPushScanParameter(real, version, reinterpret_cast<VC_PUSHSCAN_PARAM *>(buf));
        });
    }
    return r;
}

int32_t rc_IsAdfInserted(VC_CORE *) {
    const int32_t v = real_ops()->IsAdfInserted(real);
    std::lock_guard<std::mutex> lock(rec.mu);
    // Every answer is kept in order, since it can change during the run.
    rec.adf_answers.push_back(v);
    return v;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

int32_t rc_StartScanning(VC_CORE *, VC_SCAN_PARAM *param) {
    // Taken before the call: this is time zero for the job's reads and status samples.
    const auto t = Clock::now();
    const int32_t r = real_ops()->StartScanning(real, param);
    const auto done = Clock::now();
    std::lock_guard<std::mutex> lock(rec.mu);
    JobRecord job;
    if (param != nullptr) job.scan_param = *param;
    // A refused start is recorded as a job as well; main finds the refusal by this result.
    job.start_result = r;
    job.start_time = t;
    job.start_end_ms = ms_between(t, done);
    rec.jobs.push_back(std::move(job));
    return r;
}

int32_t rc_ReadImageData(VC_CORE *, VC_BMP_DATA *data, int32_t *page) {
    const auto t = Clock::now();
    const int32_t r = real_ops()->ReadImageData(real, data, page);
    const auto done = Clock::now();
    std::lock_guard<std::mutex> lock(rec.mu);
    // A read before any start has no job to belong to, and back() on an empty vector is undefined.
    if (rec.jobs.empty()) return r;
    JobRecord &job = rec.jobs.back();
    PageRecord p;
    // Unsigned, so that main's shift to the top bits brings in no sign bits.
    p.result = static_cast<uint32_t>(r);
    p.core_page = page != nullptr ? *page : 0;
    // Both times count from the job's start: a read called at 500 ms that returns at 740 ms gives
    // 500 and 740.
    p.read_ms = ms_between(job.start_time, t);
    p.read_end_ms = ms_between(job.start_time, done);
    if (data != nullptr) {
        p.has_data = data->pDataPtr != nullptr;
        p.data_size = data->dataSize;
        p.bit_depth = data->bitDepth;
        p.pixels_per_line = data->pixelsPerLine;
        p.lines = data->lines;
        p.bytes_per_line = data->bytesPerLine;
        p.nodeliver = data->noDeliver;
        // The buffer is the core's until the page is freed: copy it now.
        if (rec.keep_pixels && p.has_data && data->dataSize > 0) {
            // main's flush_images takes this copy out again once the page is to be written, so
            // pixels do not pile up over a job.
            p.pixels.assign(data->pDataPtr, data->pDataPtr + data->dataSize);
        }
    }
    job.pages.push_back(std::move(p));
    return r;
}

// Takes no lock, so an abort from another thread never waits for rec.mu.
unsigned char rc_AbortScanning(VC_CORE *) { return real_ops()->AbortScanning(real); }
int32_t rc_FreeImageData(VC_CORE *, int32_t page) { return real_ops()->FreeImageData(real, page); }

int32_t rc_GetScanStatus(VC_CORE *) {
    const auto t = Clock::now();
    const int32_t st = real_ops()->GetScanStatus(real);
    std::lock_guard<std::mutex> lock(rec.mu);
    if (rec.jobs.empty()) return st;
    JobRecord &job = rec.jobs.back();
    // Only the changes and the last sample of each run matter for the timeline;
    // a long wait polled every 200 ms would otherwise grow without end.
    const double ms = ms_between(job.start_time, t);
    const size_t n = job.samples.size();
    // Two equal samples at the end are a run's first and last, and only the last moves. Status 2
    // polled at 0, 200, 400 and 600 ms leaves {0, 2} and {600, 2}; a 3 at 800 ms is then appended.
    if (n >= 2 && job.samples[n - 1].status == st && job.samples[n - 2].status == st) {
        job.samples[n - 1].ms = ms;
    } else {
        job.samples.push_back({ms, st});
    }
    job.last_status = st;
    return st;
}

int32_t rc_GetCurrentReceivedLines(VC_CORE *, int32_t arg) { return real_ops()->GetCurrentReceivedLines(real, arg); }
VC_BMP_INFO rc_GetScanBitmapImageInfo(VC_CORE *) { return real_ops()->GetScanBitmapImageInfo(real); }

// Filled by position, so the entries must follow the order of VC_CORE_OPS. A null slot forwards
// nothing.
const VC_CORE_OPS RECORDING_OPS = {
    nullptr,
    nullptr,
    rc_Initialize,
    rc_UnInitialize,
    nullptr,
    nullptr,
    rc_EnumerateDevice,
    rc_SelectDevice,
    rc_GetSelectedDevInfo,
    rc_CheckConnection,
    rc_QueryDeviceCapabilities,
    rc_GetIccProfile,
    rc_GetPushScanParameter,
    rc_IsAdfInserted,
    nullptr,
    rc_StartScanning,
    rc_ReadImageData,
    rc_AbortScanning,
    nullptr,
    rc_FreeImageData,
    rc_GetScanStatus,
    nullptr,
    nullptr,
    nullptr,
    rc_GetCurrentReceivedLines,
    rc_GetScanBitmapImageInfo,
};

VC_CORE recording_core = {&RECORDING_OPS};

}  // namespace

// Call after the backend has loaded its core: with `pp` still null nothing is installed.
void install_recording_core() {
    // A second call must change nothing: `real` would become the recording core, and each forward
    // would call itself without end.
    if (pp == nullptr || pp == &recording_core) return;
    // Set before the swap, so a call arriving through the new `pp` finds a core to forward to.
    real = pp;
    pp = &recording_core;
}

}  // namespace recorder
