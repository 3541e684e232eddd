// The reader thread of a scan job: it polls the core, collects each page it offers
// and stores it in the page list, until the job ends, fails or runs out of time.
#include "scan.h"

#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "bugchk.h"
#include "scan_internal.h"

namespace {

constexpr const char MODULE_NAME[] = "scan_reader";

constexpr clock_t CLOCK_TICKS_PER_SECOND = 1000000;  // clock() ticks per processor second (POSIX)
// Processor-time limits per page: slower scans at higher resolutions get longer.
constexpr uint32_t LIMIT_LOW_RES_MAX_DPI = 299;
constexpr uint32_t LIMIT_MID_RES_MAX_DPI = 600;
constexpr int LIMIT_LOW_RES_SECONDS = 10;
constexpr int LIMIT_MID_RES_SECONDS = 30;
constexpr int LIMIT_HIGH_RES_SECONDS = 120;
// After a cancel the reader waits at most this long (wall clock) for the core to end
// the job it was asked to stop: long enough for a core to finish the page in its
// hands, short enough that a frontend's Stop or close returns while the user waits.
constexpr int CANCEL_BOUND_SECONDS = 3;
constexpr int64_t MS_PER_SECOND = 1000;
constexpr int64_t NSEC_PER_MS = 1000000;

// Pages the reader collects ahead of the frontend: the one being delivered, the next,
// which the end-of-job check looks at, and one more. A batch of any length then holds
// no more than this many pages, however much faster the core is than the frontend.
constexpr int READ_AHEAD_PAGES = 3;
// A cancel recorded from a signal handler cannot signal the condition, so the wait
// for room looks at the cancel again this often.
constexpr long ROOM_RECHECK_NSEC = 200000000L;
constexpr long NSEC_PER_SEC = 1000000000L;

// Results of read_one_page.
constexpr int READER_GO_ON = 1;
constexpr int READER_JOB_END = 0;
constexpr int READER_STOP = 3;

clock_t default_clock() { return clock(); }
void default_sleep(unsigned int usec) { usleep(usec); }
int64_t default_wall_clock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * MS_PER_SECOND + now.tv_nsec / NSEC_PER_MS;
}

const char *scan_status_name(int32_t status) {
    switch (status) {
    case VC_STANDBY: return "GetScanStatus() STANDBY\n";
    case VC_WAITINGNEXTPAGE: return "GetScanStatus() WAITINGNEXTPAGE\n";
    case VC_RECEIVING: return "GetScanStatus() RECEIVING\n";
    case VC_XFERREADY: return "GetScanStatus() XFERREADY\n";
    case VC_WAITINGDOCUMENTINSERTION: return "GetScanStatus() WAITINGDOCUMENTINSERTION\n";
    case VC_ALLEND: return "GetScanStatus() ALLEND\n";
    default: return "GetScanStatus() UNKNOWN\n";
    }
}

// Waits while the list holds as many unread pages as the reader may collect, until
// delivery removes one or the job is cancelled or ended.
void wait_for_room(My_Scanner *h) {
    pthread_mutex_lock(&h->job.pagelist_lock);
    while (h->job.cancel.load() == 0 && !cancel_pending(h) && scan_module::unread_pages_locked(h) >= READ_AHEAD_PAGES) {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += ROOM_RECHECK_NSEC;
        if (until.tv_nsec >= NSEC_PER_SEC) {
            until.tv_sec += 1;
            until.tv_nsec -= NSEC_PER_SEC;
        }
        pthread_cond_timedwait(&h->job.room, &h->job.pagelist_lock, &until);
    }
    pthread_mutex_unlock(&h->job.pagelist_lock);
}

// Marks the core operation the reader is in, for the teardown that may stop waiting.
class InCore {
public:
    InCore(My_Scanner *h, CoreCall call) : h_(h) { h_->job.reader_core_call.store(call); }
    ~InCore() { h_->job.reader_core_call.store(CORE_CALL_NONE); }
    InCore(const InCore &) = delete;
    InCore &operator=(const InCore &) = delete;

private:
    My_Scanner *h_;
};

void free_in_core(My_Scanner *h, int32_t page_number) {
    InCore in(h, CORE_CALL_FREE_IMAGE_DATA);
    vcsdkwrapper_FreeImageData(page_number);
}

// A cancel is recorded (sane_cancel) or the job is being torn down (close, exit).
bool cancel_seen(const My_Scanner *h) { return h->job.cancel.load() != 0 || cancel_pending(h); }

// What a cancel does to the reader's wait for the core: the first time the reader
// sees it, it asks the core to stop the job (once; NOABORT leaves the core alone and
// the reader drains it as before) and notes the time. True once the reader should give
// up on the core: the bound after the cancel has passed.
bool give_up_after_cancel(My_Scanner *h) {
    if (h->job.abort_on_cancel == 0 || !cancel_seen(h)) return false;
    const int64_t now = scan_wall_clock();
    if (h->job.abort_asked == 0) {
        h->job.abort_asked = 1;
        h->job.cancel_seen_ms = now;
        LOG3("vcsdkwrapper_AbortScanning (after sane_cancel)\n");
        InCore in(h, CORE_CALL_ABORT_SCANNING);
        vcsdkwrapper_AbortScanning();
        return false;
    }
    return now - h->job.cancel_seen_ms > CANCEL_BOUND_SECONDS * MS_PER_SECOND;
}

// Whether the reader's page made it into the list (as its last filled entry).
bool page_in_list(My_Scanner *h, int32_t page_number, const unsigned char *data) {
    pthread_mutex_lock(&h->job.pagelist_lock);
    bool stored = false;
    for (pagelink *e = h->job.pagelist; e != nullptr; e = e->next)
        if (e->filled != 0 && (e->fault != 0 ? e->core_number : e->pagenum) == page_number &&
            e->ScannedBmpData.pDataPtr == data)
            stored = true;
    pthread_mutex_unlock(&h->job.pagelist_lock);
    return stored;
}

}  // namespace

extern "C" {

clock_t (*scan_clock)(void) = default_clock;
void (*scan_poll_sleep)(unsigned int usec) = default_sleep;
int64_t (*scan_wall_clock)(void) = default_wall_clock;

int scan_cancel_bound(void) { return CANCEL_BOUND_SECONDS; }

int scan_time_limit(int32_t resolutionX) {
    const auto dpi = static_cast<uint32_t>(resolutionX);
    if (dpi <= LIMIT_LOW_RES_MAX_DPI) return LIMIT_LOW_RES_SECONDS;
    if (dpi <= LIMIT_MID_RES_MAX_DPI) return LIMIT_MID_RES_SECONDS;
    return LIMIT_HIGH_RES_SECONDS;
}

// The reader starts the core's scan itself, so that a start the core does not answer
// holds no frontend's call beyond a cancel.
void *scan_all_page(void *handle) {
    auto *h = static_cast<My_Scanner *>(handle);
    LOG3("vcsdkwrapper_StartScanning\n");
    int32_t rc;
    {
        InCore in(h, CORE_CALL_START_SCANNING);
        rc = vcsdkwrapper_StartScanning(h->job.scanparam);
    }
    if (rc != 0) {
        // The refusal reaches the start waiting at the first page's gate.
        const char *why = dlerror();
        LOG3("StartScanning(pScanParam);ERR %x %s\n", static_cast<unsigned>(rc), why != nullptr ? why : "(null)");
        h->job.start_result.store(rc);
        unlock_last_pagelink_mutex(h);
    } else {
        for (;;) {
            wait_for_room(h);
            const int r = read_one_page(h);
            if (r == READER_JOB_END || r == READER_STOP) break;
        }
    }
    // The reader's last act on the handle: a teardown that stopped waiting may release
    // the job from now on.
    pthread_mutex_lock(&h->job.pagelist_lock);
    h->job.reader_running = 0;
    if (h->job.reader_left != 0) scan_module::readers_left_in_core.fetch_sub(1);
    pthread_cond_broadcast(&h->job.reader_end);
    pthread_mutex_unlock(&h->job.pagelist_lock);
    return nullptr;
}

int read_one_page(My_Scanner *handle) {
    VC_BMP_DATA record;
    memset(&record, 0, sizeof record);
    int32_t page_number = 0;
    const int limit = scan_time_limit(handle->job.scanparam->resolutionX);
    const clock_t start = scan_clock();
    int32_t previous = VC_STANDBY;
    int32_t status;
    bool begun_told = false;
    for (;;) {
        const long elapsed = static_cast<long>((scan_clock() - start) / CLOCK_TICKS_PER_SECOND);
        const bool asked_now = handle->job.abort_asked == 0;
        if (elapsed > limit || give_up_after_cancel(handle)) {
            unlock_last_pagelink_mutex(handle);
            return READER_STOP;
        }
        LOG3("vcsdkwrapper_GetScanStatus\n");
        {
            InCore in(handle, CORE_CALL_GET_SCAN_STATUS);
            status = vcsdkwrapper_GetScanStatus();
        }
        if (status != previous) {
            LOG3("%s", scan_status_name(status));
            previous = status;
        }
        if (status == VC_XFERREADY || status == VC_ALLEND) break;
        // A start waiting for this page may answer now instead of after a page time.
        if (status == VC_RECEIVING && !begun_told) {
            begun_told = true;
            scan_module::announce_page_begun(handle);
        }
        // No document can arrive after a cancel: the user is not going to insert one.
        if (status == VC_WAITINGDOCUMENTINSERTION && handle->job.abort_asked != 0) {
            unlock_last_pagelink_mutex(handle);
            return READER_STOP;
        }
        // Right after the core was asked to stop, look again at once: it may be done.
        if (asked_now && handle->job.abort_asked != 0) continue;
        scan_poll_sleep(POLL_INTERVAL_USEC);
    }

    if (status == VC_ALLEND) {
        LOG3("ReadImageData  ALLEND pagenum = %d\n", handle->job.last_page_received.load());
        handle->job.last_page_of_job.store(handle->job.last_page_received.load());
        unlock_last_pagelink_mutex(handle);
        return READER_JOB_END;
    }

    LOG3("ReadImageData  XFERREADY pagenum = %d; start\n", handle->job.last_page_received.load());
    LOG3("vcsdkwrapper_ReadImageData\n");
    uint32_t result;
    {
        InCore in(handle, CORE_CALL_READ_IMAGE_DATA);
        result = static_cast<uint32_t>(vcsdkwrapper_ReadImageData(&record, &page_number));
    }
    if (handle->job.cancel.load() == 1) {
        LOG3("vcsdkwrapper_FreeImageData (after sane_cancel)\n");
        free_in_core(handle, page_number);
        if (result == 0) return READER_GO_ON;
        unlock_last_pagelink_mutex(handle);
        return READER_STOP;
    }
    LOG3("ReadImageData  pagenum = %d; result=%x ptr=%lx\n", page_number, result,
         reinterpret_cast<unsigned long>(record.pDataPtr));
    const int stored = store_core_page(handle, &record, page_number, result);
    if (stored == PAGE_STORED) {
        handle->job.last_page_received.store(page_number);
        if (result == 0) return READER_GO_ON;
        // A page with an error is the last one the job delivers.
        unlock_last_pagelink_mutex(handle);
        return READER_STOP;
    }
    if (stored == PAGE_FAULT) {
        // A core that numbers its pages wrongly cannot be trusted with the rest of the
        // job: it is asked to stop, and the fault entry is the job's last. The page
        // stays in the list under its own number until the job ends, so the core
        // never frees a page of that number that the frontend may still be reading.
        if (handle->job.abort_on_cancel != 0 && handle->job.abort_asked == 0) {
            handle->job.abort_asked = 1;
            handle->job.cancel_seen_ms = scan_wall_clock();
            LOG3("vcsdkwrapper_AbortScanning (pages out of order)\n");
            InCore in(handle, CORE_CALL_ABORT_SCANNING);
            vcsdkwrapper_AbortScanning();
        }
        unlock_last_pagelink_mutex(handle);
        return READER_STOP;
    }
    // No waiting entry is left for a further page, so the reader stops here. A page
    // that could not be stored goes back to the core instead of staying there.
    if (page_in_list(handle, page_number, record.pDataPtr))
        handle->job.last_page_received.store(page_number);
    else
        free_in_core(handle, page_number);
    unlock_last_pagelink_mutex(handle);
    return READER_STOP;
}

}  // extern "C"
