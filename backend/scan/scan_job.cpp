// Job set-up and teardown: the scan-parameter record handed to the core, built
// one group of fields at a time from the handle's options, the start of the core's
// scan and of the reader thread, and the end of a job.
#include "scan.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "bugchk.h"
#include "catalogue.h"
#include "capability.h"
#include "current_settings.h"
#include "ini.h"
#include "option.h"
#include "scan_internal.h"

namespace {

constexpr const char MODULE_NAME[] = "scan_job";

constexpr int CALLER_PATH_SIZE = 256;  // buffer for /proc/self/exe
constexpr int SKEYAPP_SIZE = 256;      // buffer for the SKEYAPP setting
constexpr int DEVICE_CATEGORY_DOCUMENT_SCANNER = 2;
constexpr int PUSHSCAN_PARAM_VERSION = 1;

constexpr int32_t PAPERTYPE_CUSTOM = 26;  // custom size
constexpr int32_t CORE_UNIT_HUNDREDTHS_MM = 1;
constexpr int64_t HUNDREDTHS_PER_MM = 100;
constexpr int64_t MS_PER_SECOND = 1000;
// The teardown waits a little longer than the reader's own bound after a cancel, which
// counts from when the reader saw it (up to a poll later): a reader that polls a core
// ignoring the stop always ends on its own; only one inside a core call is left.
constexpr int64_t TEARDOWN_SLACK_MS = 500;
// The teardown looks at the clock between waits this long (a reader that ends wakes it at once).
constexpr long READER_WAIT_SLICE_NSEC = 100000000L;
constexpr long NSEC_PER_SEC = 1000000000L;

using catalogue::ALIGN_CENTER;
using catalogue::ALIGN_LEFT;
using catalogue::ALIGN_RIGHT;
using catalogue::PAPER_FLATBED;
using catalogue::PAPER_PUSHSCAN;
using catalogue::SRC_ADF_CENTER;
using catalogue::SRC_ADF_CENTER_DUPLEX;
using catalogue::SRC_ADF_LEFT;
using catalogue::SRC_ADF_LEFT_DUPLEX;
using catalogue::SRC_CARD;
using catalogue::SRC_CARD_DUPLEX;

// The paper the alignment and the margins are measured in (W, H) and the record's
// size and area fields, all in hundredths of a millimetre. Kept in 64 bits until the
// record is written: a device's margins and sizes can take them beyond 32 bits.
struct AreaPlan {
    int64_t W, H;
    int64_t size_x, size_y;
    int64_t x, y, width, height;
};

bool source_offered(const My_Scanner *h, int id) {
    return id >= 0 && id < DEVCAP_NUM_SRC && h->devcap->src[id].offered != 0;
}

// Whether the job is a push scan (started at the scanner's button for this program):
// only a feeder scanner can be one, SKEYAPP names the one program it is for, and
// SKEYDSENABLE or a scanner that is no document scanner makes it one.
bool decide_push_scan(const TDevCap *cap) {
    char caller[CALLER_PATH_SIZE] = {};
    const ssize_t n = readlink("/proc/self/exe", caller, sizeof caller - 1);
    caller[n > 0 ? n : 0] = '\0';

    char skeyapp[SKEYAPP_SIZE] = {};
    if (get_inifile_string(settings_key::SKEYAPP, skeyapp, sizeof skeyapp, "") == nullptr) skeyapp[0] = '\0';
    const int dsenable = get_inifile_int(settings_key::SKEYDSENABLE, 0);
    LOG3("callerapp = [%s]\nskeyapp = [%s]\ndsenable = %d\n", caller, skeyapp, dsenable);

    bool push_scan;
    if (cap->adf_duplex == 0 && cap->adf == 0) {
        push_scan = false;
        LOG3("sourceAdfDuplex != TRUE [0]\n");
    } else if (skeyapp[0] != '\0' && strcmp(skeyapp, caller) != 0) {
        push_scan = false;
        LOG3("skeyapp is specified but  not matched [0]\n");
    } else if (dsenable == 1) {
        push_scan = true;
        LOG3("skeyapp is matched or not specified  [1]\n");
    } else if (cap->device_category == DEVICE_CATEGORY_DOCUMENT_SCANNER) {
        push_scan = false;
        LOG3("DeviceCategory == DOCUMENTSCANNER [0]\n");
    } else {
        push_scan = true;
        LOG3("DeviceCategory != DOCUMENTSCANNER [1]\n");
    }
    return push_scan;
}

// Opens the job: an empty page list and a zeroed record owned by the job until
// scan_job_end; nullptr (with the job released) when memory runs out.
VC_SCAN_PARAM *open_job(My_Scanner *handle) {
    // A cancel recorded meanwhile stays to be carried out.
    move_job_state(handle, JOB_SCANNING);
    // NOABORT=1 is for a core that misbehaves when asked to stop: a cancel then lets
    // the reader drain the job as the core delivers it.
    handle->job.abort_on_cancel = get_inifile_int(settings_key::NOABORT, 0) != 0 ? 0 : 1;
    handle->job.abort_asked = 0;
    handle->job.cancel_seen_ms = 0;
    handle->job.pages_started = 0;
    handle->job.page_announced = 0;
    handle->job.frame_steady = 0;
    if (initialize_pagelink(handle) != 0) {
        scan_job_refused(handle);
        ERROR_DETECT();
        return nullptr;
    }
    auto *p = static_cast<VC_SCAN_PARAM *>(BUGCHK_CALLOC(1, sizeof(VC_SCAN_PARAM)));
    if (p == nullptr) {
        scan_job_refused(handle);
        ERROR_DETECT();
        return nullptr;
    }
    handle->job.scanparam = p;
    return p;
}

// Resolution, colour type, duplex and paper source; a push scan takes the core's
// duplex choice and, for duplex, the feeder's duplex source.
void fill_source_fields(My_Scanner *handle, VC_SCAN_PARAM *p, bool push_scan) {
    TDevCap *cap = handle->devcap;
    ScanSettings &s = handle->job.settings;
    p->resolutionX = s.resolution;
    p->resolutionY = s.resolution;
    p->colortype = s.colortype;
    p->duplextype = s.duplextype;
    p->paperSource = s.paper_source;
    if (!push_scan) return;

    p->paperSource = PAPER_PUSHSCAN;
    VC_PUSHSCAN_PARAM push;
    memset(&push, 0, sizeof push);
    if (vcsdkwrapper_GetPushScanParameter(PUSHSCAN_PARAM_VERSION, &push) == 0 && push.paramSet != 0) {
        p->duplextype = push.duplextype;
        if (p->duplextype != 0) {
            LOG3("vcsdkwrapper_StartScanning PushScan duplex\n");
            if (source_offered(handle, SRC_ADF_CENTER))
                s.src_id = SRC_ADF_CENTER_DUPLEX;
            else if (source_offered(handle, SRC_ADF_LEFT))
                s.src_id = SRC_ADF_LEFT_DUPLEX;
            else
                s.src_id = SRC_ADF_CENTER_DUPLEX;
            // The job scans from the feeder's duplex source, with its alignment.
            s.align = catalogue::source(s.src_id).align;
            cap->cur_src_id = s.src_id;
        }
    }
}

// Paper type, custom paper size and the selected area (before alignment and margins),
// with the extent the alignment and the margins are measured in.
AreaPlan fill_area_fields(My_Scanner *handle, VC_SCAN_PARAM *p) {
    const TDevCap *cap = handle->devcap;
    const ScanSettings &s = handle->job.settings;
    const int64_t left = s.mm_left, top = s.mm_top;
    const int64_t right = s.mm_right, bottom = s.mm_bottom;
    AreaPlan a{};
    if (s.size_detect != 0) {
        p->papertype = VC_PAPER_AUTO;
        p->areaSelected = 0;
        a.W = cap->max_fb_width;
        a.H = cap->max_fb_height;
    } else {
        p->papertype = PAPERTYPE_CUSTOM;
        p->areaSelected = 1;
        if (p->paperSource == PAPER_FLATBED) {
            a.W = cap->max_fb_width;
            a.H = cap->max_fb_height;
        } else if (p->duplextype != 0) {
            a.W = cap->max_adf_duplex_width;
            a.H = cap->max_adf_duplex_height;
        } else {
            a.W = cap->max_adf_width;
            a.H = cap->max_adf_height;
        }
    }
    a.size_x = a.W;
    a.size_y = a.H;
    const bool card = s.src_id == SRC_CARD || s.src_id == SRC_CARD_DUPLEX;
    const bool left_duplex = s.size_detect == 0 && p->paperSource != PAPER_FLATBED && p->duplextype != 0 &&
                             s.src_id == SRC_ADF_LEFT_DUPLEX;
    if (card || left_duplex) {
        a.size_x = right * HUNDREDTHS_PER_MM;
        a.size_y = bottom * HUNDREDTHS_PER_MM;
    }
    if (card) p->areaSelected = 0;
    p->customSizeUnit = CORE_UNIT_HUNDREDTHS_MM;

    a.x = left * HUNDREDTHS_PER_MM;
    a.y = top * HUNDREDTHS_PER_MM;
    a.width = (right - left) * HUNDREDTHS_PER_MM;
    a.height = (bottom - top) * HUNDREDTHS_PER_MM;
    p->areaUnit = CORE_UNIT_HUNDREDTHS_MM;
    return a;
}

// A value of the 64-bit plan as the trace's 32-bit field shows it.
int trace_value(int64_t v) { return static_cast<int>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); }

// Moves the area by the paper alignment (a push scan with paper in the feeder takes
// the feeder's own), then shrinks it where it comes closer to an edge than the
// device's margin. An area wider than the paper starts at its left edge: the shift
// never takes offsetX below 0, and the right margin then trims the width.
void align_and_trim_area(My_Scanner *handle, bool push_scan, AreaPlan &a) {
    const TDevCap *cap = handle->devcap;
    const ScanSettings &s = handle->job.settings;
    int align = s.align;
    if (push_scan) {
        if (source_offered(handle, SRC_ADF_CENTER)) {
            if (vcsdkwrapper_IsAdfInserted() != 0) align = ALIGN_CENTER;
        } else if (source_offered(handle, SRC_ADF_LEFT)) {
            if (vcsdkwrapper_IsAdfInserted() != 0) align = ALIGN_LEFT;
        }
    }
    const int64_t area_width = (s.mm_right - s.mm_left) * HUNDREDTHS_PER_MM;
    int64_t shift = 0;
    if (align == ALIGN_CENTER)
        shift = (a.W - area_width) / 2;
    else if (align == ALIGN_RIGHT)
        shift = a.W - area_width;
    if (shift != 0) a.x = std::max<int64_t>(a.x + shift, 0);

    const AreaPlan aligned = a;
    const int64_t gap_left = a.x;
    const int64_t gap_top = a.y;
    const int64_t gap_right = a.W - (a.x + a.width);
    const int64_t gap_bottom = a.H - (a.y + a.height);
    if (gap_left < cap->margin_left) a.width -= cap->margin_left - gap_left;
    if (gap_top < cap->margin_top) a.height -= cap->margin_top - gap_top;
    if (gap_right < cap->margin_right) a.width -= cap->margin_right - gap_right;
    if (gap_bottom < cap->margin_bottom) a.height -= cap->margin_bottom - gap_bottom;

    if (debug_margin != 0) {
        fprintf(stderr, "offsetX    : %d -> %d (%ld)\n", trace_value(aligned.x), trace_value(a.x),
                static_cast<long>(cap->margin_left));
        fprintf(stderr, "offsetY    : %d -> %d (%ld)\n", trace_value(aligned.y), trace_value(a.y),
                static_cast<long>(cap->margin_top));
        fprintf(stderr, "width      : %d -> %d (%ld)\n", trace_value(aligned.width), trace_value(a.width),
                static_cast<long>(cap->margin_right));
        fprintf(stderr, "height     : %d -> %d (%ld)\n", trace_value(aligned.height), trace_value(a.height),
                static_cast<long>(cap->margin_bottom));
        fprintf(stderr, "\n");
    }
}

bool fits_record(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Writes the plan's size and area into the record. A value beyond the record's 32 bits
// cannot be told to the core (wrapped, it would name another area): false, nothing
// written.
bool store_area(VC_SCAN_PARAM *p, const AreaPlan &a) {
    if (!fits_record(a.size_x) || !fits_record(a.size_y) || !fits_record(a.x) || !fits_record(a.y) ||
        !fits_record(a.width) || !fits_record(a.height)) {
        LOG3("scan area out of range: size %lld x %lld, offset %lld,%lld, %lld x %lld\n",
             static_cast<long long>(a.size_x), static_cast<long long>(a.size_y), static_cast<long long>(a.x),
             static_cast<long long>(a.y), static_cast<long long>(a.width), static_cast<long long>(a.height));
        return false;
    }
    p->customSizeX = static_cast<int32_t>(a.size_x);
    p->customSizeY = static_cast<int32_t>(a.size_y);
    p->offsetX = static_cast<int32_t>(a.x);
    p->offsetY = static_cast<int32_t>(a.y);
    p->width = static_cast<int32_t>(a.width);
    p->height = static_cast<int32_t>(a.height);
    return true;
}

// Brightness, contrast and the image-processing switches.
void fill_image_fields(const ScanSettings &s, VC_SCAN_PARAM *p) {
    p->brightness = static_cast<int16_t>(s.brightness);
    p->contrast = static_cast<int16_t>(s.contrast);
    p->landscapeMode = 0;
    p->deskew = s.deskew;
    p->multifeedDetect = s.multifeed_detect;
    p->autoCrop = s.autocrop;
    p->blankRemove = s.blank_remove;
    p->blankLevel = s.blank_level;
}

// Starts the reader thread, which starts the core's scan and collects its pages: the
// start runs in the reader too, so that a cancel ends a start the core keeps waiting.
SANE_Status start_core_and_reader(My_Scanner *handle) {
    handle->job.start_result.store(0);
    handle->job.reader_running = 1;
    handle->job.reader_core_call.store(CORE_CALL_NONE);
    if (pthread_create(&handle->job.reader, nullptr, scan_all_page, handle) != 0) {
        handle->job.reader_running = 0;
        scan_job_refused(handle);
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    handle->job.reader_started = 1;
    return SANE_STATUS_GOOD;
}

const char *core_call_name(int32_t call) {
    switch (call) {
    case CORE_CALL_START_SCANNING: return "StartScanning";
    case CORE_CALL_GET_SCAN_STATUS: return "GetScanStatus";
    case CORE_CALL_READ_IMAGE_DATA: return "ReadImageData";
    case CORE_CALL_ABORT_SCANNING: return "AbortScanning";
    case CORE_CALL_FREE_IMAGE_DATA: return "FreeImageData";
    default: return "no core call";
    }
}

// Waits for the reader thread to end: with NOABORT for as long as it drains the core,
// otherwise at most the cancel bound. A reader still running then is left to finish
// on its own (reader_left, under the list's lock, so that its own end sees it); false.
bool wait_for_reader(My_Scanner *h) {
    const bool bounded = h->job.abort_on_cancel != 0;
    const int64_t until = scan_wall_clock() + scan_cancel_bound() * MS_PER_SECOND + TEARDOWN_SLACK_MS;
    pthread_mutex_lock(&h->job.pagelist_lock);
    // A reader waiting for room must see the end (the cancel flag, set before the
    // lock is taken); it then discards what the core still sends.
    pthread_cond_broadcast(&h->job.room);
    while (h->job.reader_running != 0) {
        if (bounded && scan_wall_clock() >= until) {
            h->job.reader_left = 1;
            scan_module::readers_left_in_core.fetch_add(1);
            break;
        }
        timespec slice{};
        clock_gettime(CLOCK_REALTIME, &slice);
        slice.tv_nsec += READER_WAIT_SLICE_NSEC;
        if (slice.tv_nsec >= NSEC_PER_SEC) {
            slice.tv_sec += 1;
            slice.tv_nsec -= NSEC_PER_SEC;
        }
        pthread_cond_timedwait(&h->job.reader_end, &h->job.pagelist_lock, &slice);
    }
    const bool left = h->job.reader_left != 0;
    pthread_mutex_unlock(&h->job.pagelist_lock);
    if (left)
        LOG3("scan_job_end: the reader thread is still in %s %lld ms after the teardown began; the job is left "
             "to it\n",
             core_call_name(h->job.reader_core_call.load()),
             static_cast<long long>(scan_cancel_bound() * MS_PER_SECOND + TEARDOWN_SLACK_MS));
    return !left;
}

// The job's pages and record, once no reader uses them.
void release_job(My_Scanner *h) {
    remove_page_link(h);
    h->job.pagelist = nullptr;
    h->job.current_page = nullptr;
    if (h->job.scanparam != nullptr) {
        BUGCHK_FREE(h->job.scanparam);
        h->job.scanparam = nullptr;
    }
}

const char *job_state_name(int32_t s) {
    switch (s) {
    case JOB_IDLE: return "idle";
    case JOB_SCANNING: return "scanning";
    case JOB_CANCELLED: return "cancelled";
    case JOB_ENDING: return "ending";
    case JOB_ENDED: return "ended";
    case JOB_FAILED: return "failed";
    case JOB_REFUSED: return "refused";
    default: return "?";
    }
}

// Whether a start or read answer ends the job for the user: the device's errors
// and the end of a batch, not a page delivered, its end, a cancel or a read the
// frontend can retry (a buffer too small for a line).
bool job_answered_error(SANE_Status status, bool from_start) {
    switch (status) {
    case SANE_STATUS_GOOD:
    case SANE_STATUS_EOF:
    case SANE_STATUS_CANCELLED: return false;
    case SANE_STATUS_INVAL: return from_start;
    default: return true;
    }
}

// The batch is over: the job has no further page.
SANE_Status end_of_batch(My_Scanner *h) {
    LOG3("sane_start   : SANE_STATUS_NO_DOCS; page=%d\n", h->job.next_page);
    h->job.end_of_job = 1;
    h->job.current_page = nullptr;
    return SANE_STATUS_NO_DOCS;
}

}  // namespace

bool set_job_state(My_Scanner *h, JobState from, JobState to, JobLog log) {
    // The call's condition bits stay as they are.
    int32_t word = h->job.job_state.load();
    do {
        if (job_state_of(word) != from) return false;
    } while (!h->job.job_state.compare_exchange_weak(word, (word & ~JOB_STATE_BITS) | to));
    // CANCELLED keeps the scanning flag: only the frontend's thread writes it, and no
    // call reads it before carrying the cancel out.
    h->job.cancel.store(to == JOB_CANCELLED || to == JOB_ENDING || to == JOB_ENDED ? 1 : 0);
    if (log == JobLog::Trace) {
        h->job.scanning = to == JOB_SCANNING || to == JOB_FAILED || to == JOB_REFUSED ? 1 : 0;
        LOG3("job state %s -> %s\n", job_state_name(from), job_state_name(to));
    }
    return true;
}

void move_job_state(My_Scanner *h, JobState to) {
    for (;;) {
        const JobState now = current_job_state(h);
        if (now == JOB_CANCELLED || now == to || set_job_state(h, now, to, JobLog::Trace)) return;
    }
}

bool scan_job_exists(const My_Scanner *h) {
    const JobState state = current_job_state(h);
    return state == JOB_SCANNING || state == JOB_FAILED || state == JOB_CANCELLED;
}

void scan_job_refused(My_Scanner *h) {
    // Nothing of the job is left for the next start to wait on: it begins afresh. A
    // reader that was started is joined first (or, left in the core, keeps the job).
    scan_job_end(h);
    move_job_state(h, JOB_REFUSED);
}

void scan_job_enter_call(My_Scanner *h) { h->job.job_state.fetch_or(JOB_IN_CALL); }

void scan_job_leave_call(My_Scanner *h) { h->job.job_state.fetch_and(~JOB_IN_CALL); }

void scan_job_record_cancel(My_Scanner *h) {
    // First of all: the reader discards further pages, a read answers CANCELLED.
    h->job.cancel.store(1);
    // One step reads whether a call runs and records the cancel: a call that enters
    // after it finds the cancel to carry out, one that ran has its batch stopped.
    int32_t word = h->job.job_state.load();
    int32_t want;
    do {
        const int32_t in_call = word & JOB_IN_CALL;
        want = JOB_CANCELLED | in_call | (in_call != 0 ? JOB_STOP_BATCH : 0);
    } while (!h->job.job_state.compare_exchange_weak(word, want));
    h->job.wake.post();
}

bool scan_job_claim_cancel(My_Scanner *h) {
    // Looked at before it is claimed: every read passes here, and a locked exchange
    // on each was a measurable share of a small read.
    if (current_job_state(h) != JOB_CANCELLED) return false;
    return set_job_state(h, JOB_CANCELLED, JOB_ENDING, JobLog::Trace);
}

void scan_job_teardown(My_Scanner *h) {
    // close claims the job itself; a cancel carried out has claimed it already.
    move_job_state(h, JOB_ENDING);
    my_sane_cancel(h);
    set_job_state(h, JOB_ENDING, JOB_ENDED, JobLog::Trace);
}

bool scan_job_failed(const My_Scanner *h) { return current_job_state(h) == JOB_FAILED; }

bool scan_job_ends_at_close(const My_Scanner *h) { return scan_job_exists(h); }

void scan_job_answered(My_Scanner *h, SANE_Status status, bool from_start) {
    // Only a running job fails: a start that failed before its job began is REFUSED.
    if (job_answered_error(status, from_start))
        set_job_state(h, JOB_SCANNING, JOB_FAILED, JobLog::Trace);
}

bool scan_job_take_stop_batch(My_Scanner *h) {
    return (h->job.job_state.fetch_and(~JOB_STOP_BATCH) & JOB_STOP_BATCH) != 0;
}

void scan_job_clear_stop_batch(My_Scanner *h) { h->job.job_state.fetch_and(~JOB_STOP_BATCH); }

extern "C" {

SANE_Status my_sane_start(My_Scanner *handle) {
    LOG3("my_sane_start \n");
    if (!scan_job_exists(handle)) {
        const SANE_Status status = scan_job_start(handle);
        if (status != SANE_STATUS_GOOD) return status;
    }
    // Frontends learn the end of a batch from the start after its last page.
    const int32_t last = handle->job.last_page_of_job.load();
    if (handle->job.pages_started > 0 && last > 0 && handle->job.next_page > last) return end_of_batch(handle);
    // A page whose frame is known may be announced as soon as the core begins it,
    // so that the frontend is back in its own loop while the device works.
    int skipped = 0;
    scan_module::PageWait how;
    pagelink *page = scan_module::find_page(handle, handle->job.next_page, &skipped, scan_module::NO_DEADLINE,
                                            handle->job.frame_steady != 0, &how);
    handle->job.current_page = page;
    if (skipped > 0) handle->job.next_page += skipped;
    // A cancel woke the wait: the caller reports it.
    if (how == scan_module::PageWait::Cancelled || (page == nullptr && cancel_pending(handle)))
        return SANE_STATUS_CANCELLED;
    if (page == nullptr && handle->job.start_result.load() != 0) {
        // The core refused the job (the reader logged why and has ended).
        ERROR_DETECT();
        scan_job_refused(handle);
        return SANE_STATUS_INVAL;
    }
    if (page == nullptr) {
        if (handle->job.pages_started > 0) return end_of_batch(handle);
        LOG3("my_sane_read ERR1  page count = %d\n", handle->job.next_page);
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    handle->job.pages_started += 1;
    if (how == scan_module::PageWait::Begun) {
        LOG3("my_sane_start page %d begun\n", handle->job.next_page);
        handle->job.page_announced = 1;
        return SANE_STATUS_GOOD;
    }
    handle->job.page_announced = 0;
    scan_module::adopt_page_frame(handle, page, false);
    if (page->status != 0) {
        LOG3("Error detect %x   page=%d\n", page->status, page->pagenum);
        if (page->fault != 0) return scan_module::fault_status(page);
        return page_status_rule(page->status, page->pagenum);
    }
    return SANE_STATUS_GOOD;
}

SANE_Status scan_job_start(My_Scanner *handle) {
    LOG3("scan_job_start \n");
    // One snapshot of the settings the job scans with; the steps below read only it.
    take_scan_settings(handle, &handle->job.settings);
    const bool push_scan = decide_push_scan(handle->devcap);
    VC_SCAN_PARAM *p = open_job(handle);
    if (p == nullptr) return SANE_STATUS_NO_MEM;
    fill_source_fields(handle, p, push_scan);
    AreaPlan area = fill_area_fields(handle, p);
    align_and_trim_area(handle, push_scan, area);
    if (!store_area(p, area)) {
        scan_job_refused(handle);
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    fill_image_fields(handle->job.settings, p);
    debug_print_scan_setting(p);
    return start_core_and_reader(handle);
}

void debug_print_scan_setting(const VC_SCAN_PARAM *param) {
    const VC_SCAN_PARAM *p = param;
    LOG3("pScanParam->resolutionX  %d %d\n", p->resolutionX, 300);
    LOG3("pScanParam->resolutionY  %d %d\n", p->resolutionY, 300);
    LOG3("pScanParam->colortype  %d %d\n", p->colortype, 5);
    LOG3("pScanParam->scanAreaInfo.papertype  %d %d\n", p->papertype, 1);
    LOG3("pScanParam->scanAreaInfo.customPaperSize.size = {%d,%d}\n", p->customSizeX, p->customSizeY);
    LOG3("pScanParam->scanAreaInfo.customPaperSize.size.x  %d %d\n", p->customSizeX, 0);
    LOG3("pScanParam->scanAreaInfo.customPaperSize.size.y  %d %d\n", p->customSizeY, 0);
    LOG3("pScanParam->brightness  %d %d\n", p->brightness, 0);
    LOG3("pScanParam->contrast  %d %d\n", p->contrast, 0);
    LOG3("pScanParam->duplextype  %d %d\n", p->duplextype, 0);
    LOG3("pScanParam->paperSource  %d %d\n", p->paperSource, 2);
    LOG3("pScanParam->landscapeMode  %d %d\n", p->landscapeMode, 0);
    LOG3("pScanParam->enhanced.imageMerge  %d %d\n", p->imageMerge, 1);
    LOG3("pScanParam->enhanced.multifeedDetect  %d %d\n", p->multifeedDetect, 1);
    LOG3("pScanParam->enhanced.deskew  %d %d\n", p->deskew, 0);
    LOG3("pScanParam->blankRemoval.remove(%d),level(%d)\n", p->blankRemove, p->blankLevel);
    LOG3("pScanParam->scanAreaInfo.selectArea.offsetX =%d\n", p->offsetX);
    LOG3("pScanParam->scanAreaInfo.selectArea.offsetY =%d\n", p->offsetY);
    LOG3("pScanParam->scanAreaInfo.selectArea.width =%d\n", p->width);
    LOG3("pScanParam->scanAreaInfo.selectArea.height =%d\n", p->height);
    LOG3("pScanParam->scanAreaInfo.selectArea.unit =%d\n", p->areaUnit);
    LOG3("pScanParam->scanAreaInfo.areaSelected =%d\n", p->areaSelected);
}

SANE_Status my_sane_cancel(My_Scanner *handle) {
    // The cancel flag is 1 already: the teardown began by moving the state to ENDING.
    LOG3("my_sane_cancel(SANE_Handle handle)\n");
    scan_job_end(handle);
    return SANE_STATUS_GOOD;
}

int scan_job_end(My_Scanner *handle) {
    if (handle->job.reader_started != 0 && handle->job.reader_left == 0 && wait_for_reader(handle)) {
        pthread_join(handle->job.reader, nullptr);
        handle->job.reader_started = 0;
    }
    handle->job.current_page = nullptr;
    // A reader left in the core keeps its pages and record (reap_left_reader).
    if (handle->job.reader_left == 0) release_job(handle);
    return 0;
}

}  // extern "C"

namespace scan_module {
std::atomic<int> readers_left_in_core{0};
}

int left_readers_running(void) { return scan_module::readers_left_in_core.load(); }

bool reap_left_reader(My_Scanner *h) {
    if (h->job.reader_left == 0) return true;
    pthread_mutex_lock(&h->job.pagelist_lock);
    const bool running = h->job.reader_running != 0;
    pthread_mutex_unlock(&h->job.pagelist_lock);
    if (running) return false;
    pthread_join(h->job.reader, nullptr);
    h->job.reader_started = 0;
    h->job.reader_left = 0;
    LOG3("the reader thread left in the core has ended; its job is released\n");
    release_job(h);
    return true;
}
