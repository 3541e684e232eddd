// Page list, scan job with its reader thread, and image delivery.
#include "scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "bugchk.h"
#include "device.h"
#include "ini.h"
#include "option.h"

namespace {

// Runs a multi-page scan as a producer and a consumer. my_sane_start begins a job when no page
// list exists; scan_job_start fills the core's parameters and launches a thread that polls the
// core and appends pages. Frontend calls wait on the gate of the page they need, copy it out line
// by line in my_sane_read and then drop it from the list, which gives it back to the core. The
// list ends in an empty waiting entry while memory allows, and pagelist_lock guards its links.
// my_sane_cancel joins the thread before list and parameters are freed.
constexpr const char MODULE_NAME[] = "scan";

// ---------------------------------------------------------------------------
// Constants of the job and of delivery

constexpr unsigned int POLL_INTERVAL_USEC = 200000;  // the core is polled every 200 ms
constexpr clock_t CLOCK_TICKS_PER_SECOND = 1000000;  // clock() ticks per processor second (POSIX)
// Processor-time limits per page: slower scans at higher resolutions get longer.
constexpr uint32_t LIMIT_LOW_RES_MAX_DPI = 299;
constexpr uint32_t LIMIT_MID_RES_MAX_DPI = 600;
constexpr int LIMIT_LOW_RES_SECONDS = 10;
constexpr int LIMIT_MID_RES_SECONDS = 30;
constexpr int LIMIT_HIGH_RES_SECONDS = 120;

constexpr int CALLER_PATH_SIZE = 256;  // buffer for /proc/self/exe
constexpr int SKEYAPP_SIZE = 256;      // buffer for the SKEYAPP setting
constexpr int DEVICE_CATEGORY_DOCUMENT_SCANNER = 2;
constexpr int PUSHSCAN_PARAM_VERSION = 1;

constexpr int32_t PAPERTYPE_AUTO = 0;     // size detection
constexpr int32_t PAPERTYPE_CUSTOM = 26;  // custom size
constexpr int32_t CORE_UNIT_HUNDREDTHS_MM = 1;
constexpr int64_t HUNDREDTHS_PER_MM = 100;

constexpr int32_t PAPERSOURCE_FLATBED = 1;
constexpr int32_t PAPERSOURCE_PUSHSCAN = 0;
constexpr int ALIGN_CENTER = 0;
constexpr int ALIGN_LEFT = 1;
constexpr int ALIGN_RIGHT = 2;

// Source identifiers of the capability block that the job itself looks at.
constexpr int SRC_ID_ADF_LEFT = 4;
constexpr int SRC_ID_ADF_CENTER = 6;
constexpr int SRC_ID_ADF_LEFT_DUPLEX = 7;
constexpr int SRC_ID_ADF_CENTER_DUPLEX = 9;
constexpr int SRC_ID_CARD = 10;
constexpr int SRC_ID_CARD_DUPLEX = 11;

// Colour-mode identifiers and the row layouts they give.
constexpr int MODE_ID_BW = 0;
constexpr int MODE_ID_ERROR_DIFFUSION = 1;
constexpr int MODE_ID_TRUE_GRAY = 3;
constexpr int MODE_ID_COLOR = 5;
constexpr int MODE_ID_COLOR_FAST = 7;
constexpr int RGB_BYTES_PER_PIXEL = 3;

constexpr int READ_MARGIN_BYTES = 32;    // room kept beyond one more line in a read
constexpr int MAX_LINES_PER_READ = 257;  // bounds the work of one sane_read

// Results of read_one_page and get_rawdata_from_vc_bmp.
constexpr int READER_GO_ON = 1;
constexpr int READER_JOB_END = 0;
// READER_JOB_END means the core reported the end and the last page number is known; READER_STOP
// also ends the thread but leaves last_page_of_job at -1.
constexpr int READER_STOP = 3;
constexpr int RAW_LINE = 1;
constexpr int RAW_END_OF_PAGE = 0;
constexpr int RAW_END_OF_JOB = 2;
constexpr int RAW_TOO_SMALL = -1;

constexpr uint32_t STATUS_TOP_BYTE_SHIFT = 24;
constexpr uint32_t STATUS_LOW_BYTE_MASK = 0xFF;
constexpr unsigned char NO_DELIVER_MARK = 1;

constexpr const char DEBUG_DATA_PATH[] = "/tmp/scanneddata%03d.bmp";
constexpr int DEBUG_PATH_SIZE = 64;
constexpr mode_t DEBUG_FILE_MODE = 0600;  // page images stay private to the user

clock_t default_clock() { return clock(); }
void default_sleep(unsigned int usec) { usleep(usec); }

// ---------------------------------------------------------------------------
// One-shot gate

void gate_init(PAGE_GATE *g) {
    pthread_mutex_init(&g->mutex, nullptr);
    pthread_cond_init(&g->cond, nullptr);
    g->open = 0;
}

void gate_open(PAGE_GATE *g) {
    pthread_mutex_lock(&g->mutex);
    g->open = 1;
    // Every waiter is woken, and open is set under the mutex first, so a thread between its test
    // and its wait cannot miss the signal.
    pthread_cond_broadcast(&g->cond);
    pthread_mutex_unlock(&g->mutex);
}

void gate_wait(PAGE_GATE *g) {
    pthread_mutex_lock(&g->mutex);
    while (g->open == 0) pthread_cond_wait(&g->cond, &g->mutex);
    pthread_mutex_unlock(&g->mutex);
}

void gate_destroy(PAGE_GATE *g) {
    pthread_cond_destroy(&g->cond);
    pthread_mutex_destroy(&g->mutex);
}

// A zero-filled entry with its gate closed; owned by the page list until removed.
pagelink *new_entry(int32_t pagenum) {
    // Zero filling matters: filled, done, held and next all start as zero or null, which is what
    // marks a waiting entry and ends the list. A null return means no memory, and callers must
    // handle it.
    auto *e = static_cast<pagelink *>(BUGCHK_CALLOC(1, sizeof(pagelink)));
    if (e == nullptr) return nullptr;
    e->pagenum = pagenum;
    gate_init(&e->gate);
    return e;
}

// Frees the entry's page in the core when it holds one; the trailing waiting entry
// never received a page and must not be freed there.
void release_entry(pagelink *e) {
    if (e->filled != 0) {
        LOG3("vcsdkwrapper_FreeImageData\n");
        vcsdkwrapper_FreeImageData(e->pagenum);
    }
    gate_destroy(&e->gate);
    if (e->held != nullptr) BUGCHK_FREE(e->held);
    BUGCHK_FREE(e);
}

bool is_deliverable(const pagelink *e) {
    return e->ScannedBmpData.pDataPtr != nullptr && e->ScannedBmpData.noDeliver != NO_DELIVER_MARK;
}

bool is_error_entry(const pagelink *e) {
    // Both the top and the low byte must be nonzero: 0x80000000 has a low byte of 0 and is no
    // error, 0x80000001 is one. apply_page_status_rule draws the same line.
    return (e->status >> STATUS_TOP_BYTE_SHIFT) != 0 && (e->status & STATUS_LOW_BYTE_MASK) != 0;
}

bool source_offered(const My_Scanner *h, int id) {
    return id >= 0 && id < DEVCAP_NUM_SRC && h->devcap->src[id].offered != 0;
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

// Bytes of one delivered line of the page in the handle's colour mode; 0 when the
// mode delivers nothing.
int line_bytes(const My_Scanner *h, const pagelink *page) {
    // These sizes must match what get_rawdata_from_vc_bmp copies, since the held buffer is
    // allocated from them. A row of 2550 pixels gives 7650 bytes in colour and 2550 in gray;
    // one-bit modes use the core's own bytesPerLine.
    const int p = page->ScannedBmpData.pixelsPerLine;
    switch (h->devcap->cur_mode_id) {
    case MODE_ID_COLOR:
    case MODE_ID_COLOR_FAST: return p * RGB_BYTES_PER_PIXEL;
    case MODE_ID_TRUE_GRAY: return p;
    case MODE_ID_BW:
    case MODE_ID_ERROR_DIFFUSION: return page->ScannedBmpData.bytesPerLine;
    default: return 0;
    }
}

// Hands out the rest of a line held back for a small buffer; false when none is held.
bool deliver_held(pagelink *page, SANE_Byte *data, SANE_Int max_length, SANE_Int *length) {
    if (page->held == nullptr || page->held_off >= page->held_len) return false;
    // With 100 bytes held and a buffer of 64, the first call gives 64, the second 36, and the
    // third returns false so that my_sane_read goes on to the next line.
    const int n = std::min(max_length, page->held_len - page->held_off);
    memcpy(data, page->held + page->held_off, static_cast<size_t>(n));
    page->held_off += n;
    *length = n;
    return true;
}

// Clears the current page whenever delivery removes it, so nothing reads the freed entry.
void finish_page(My_Scanner *h, pagelink *page) {
    // The number is copied first because the removal frees the entry; callers must not touch page
    // afterwards.
    const int32_t n = page->pagenum;
    if (h->current_page == page) h->current_page = nullptr;
    remove_page_from_pagelink(h, n);
}

// Whether the reader's page made it into the list (as its last filled entry).
bool page_in_list(My_Scanner *h, int32_t page_number, const unsigned char *data) {
    pthread_mutex_lock(&h->pagelist_lock);
    // add_page_to_pagelink can fail after it stored the page, when only the next waiting entry
    // could not be allocated. The data pointer is compared as well as the number, so another entry
    // with the same number does not count.
    bool stored = false;
    for (pagelink *e = h->pagelist; e != nullptr; e = e->next)
        if (e->filled != 0 && e->pagenum == page_number && e->ScannedBmpData.pDataPtr == data) stored = true;
    pthread_mutex_unlock(&h->pagelist_lock);
    return stored;
}

// Releases a job that never got its reader thread, so the next start begins afresh.
void release_half_built_job(My_Scanner *h) {
    remove_page_link(h);
    if (h->scanparam != nullptr) {
        BUGCHK_FREE(h->scanparam);
        h->scanparam = nullptr;
    }
    h->current_page = nullptr;
}

// The rule itself; a start writes the error marker before the ERR2 line, a read after it.
SANE_Status apply_page_status_rule(uint32_t status, int32_t pagenum, bool marker_after_line) {
    if ((status >> STATUS_TOP_BYTE_SHIFT) == 0) return SANE_STATUS_GOOD;
    switch (status & STATUS_LOW_BYTE_MASK) {
    case 0: return SANE_STATUS_GOOD;
    case VC_ERRKIND_NO_DOCS:
        LOG3("my_sane_read SANE_STATUS_NO_DOCS; page = %d\n", pagenum);
        return SANE_STATUS_NO_DOCS;
    case VC_ERRKIND_JAMMED:
        LOG3("my_sane_read SANE_STATUS_JAMMED;\n");
        return SANE_STATUS_JAMMED;
    case VC_ERRKIND_COVER_OPEN:
        LOG3("my_sane_read SANE_STATUS_COVER_OPEN\n");
        return SANE_STATUS_COVER_OPEN;
    default:
        if (!marker_after_line) ERROR_DETECT();
        LOG3("my_sane_read ERR2  status = %x\n", status);
        if (marker_after_line) ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
}

}  // namespace

extern "C" {

// Time and sleep go through these two pointers and can be replaced. A replacement clock must count
// 1000000 ticks per second, the unit read_one_page divides by.
clock_t (*scan_clock)(void) = default_clock;
void (*scan_poll_sleep)(unsigned int usec) = default_sleep;

// ---------------------------------------------------------------------------
// Page list

int initialize_pagelink(My_Scanner *handle) {
    pthread_mutex_lock(&handle->pagelist_lock);
    handle->end_of_job = 0;
    // The list begins with one empty entry for page 1 behind a closed gate, so a frontend call can
    // wait for that page before the reader thread has anything to give.
    pagelink *first = new_entry(1);
    handle->pagelist = first;
    handle->next_page = 1;
    handle->last_page_received.store(1);
    // -1 means the end of the job is not known yet; read_one_page sets it when the core reports
    // VC_ALLEND. The first_ values use -1 for a size not yet measured.
    handle->last_page_of_job.store(-1);
    handle->first_ppl = handle->first_lines = handle->first_depth = -1;
    pthread_mutex_unlock(&handle->pagelist_lock);
    if (first == nullptr) {
        ERROR_DETECT();
        return -1;
    }
    return 0;
}

int add_page_to_pagelink(My_Scanner *handle, VC_BMP_DATA *page, int page_number, unsigned status) {
    pthread_mutex_lock(&handle->pagelist_lock);
    if (handle->pagelist == nullptr) {
        pthread_mutex_unlock(&handle->pagelist_lock);
        return -1;
    }
    // The tail is the waiting entry a frontend call may already be blocked on, so the page is
    // filled in there instead of linking a new entry for it.
    pagelink *last = handle->pagelist;
    while (last->next != nullptr) last = last->next;
    if (last->filled != 0) {
        // No waiting entry is left (it could not be allocated): never overwrite a page.
        pthread_mutex_unlock(&handle->pagelist_lock);
        ERROR_DETECT();
        return -1;
    }
    LOG3("add_page_to_pagelink page = %lx pagenum = %d status = %d\n", reinterpret_cast<unsigned long>(last),
         page_number, status);
    last->status = status;
    last->ScannedBmpData = *page;
    last->done = 0;
    // Progress is counted in pixels: done rises by pixelsPerLine with each line and meets this
    // product exactly after the last one. A page of 2550 by 3300 gives 8415000.
    last->num_of_pixel = page->pixelsPerLine * page->lines;
    last->pixels_per_line = page->pixelsPerLine;
    last->lines = page->lines;
    last->depth = page->bitDepth;
    last->pagenum = page_number;
    last->filled = 1;
    // The gate opens only after the fields are filled. The new tail is linked after that but still
    // under pagelist_lock, which a woken caller must take before it reads next, so it cannot see
    // the list end too early.
    gate_open(&last->gate);
    pagelink *waiting = new_entry(last->pagenum + 1);
    last->next = waiting;
    pthread_mutex_unlock(&handle->pagelist_lock);
    if (waiting == nullptr) {
        ERROR_DETECT();
        return -1;
    }
    return 0;
}

// Returns the first entry numbered page_number or higher that has an error or a deliverable page,
// and blocks until the reader has settled each entry on the way. If 2 is asked for and page 2 is
// marked noDeliver, page 3 comes back with skipped at 1; skipped is -1 when the walk runs off the
// end.
pagelink *get_page_from_pagelink(My_Scanner *handle, int page_number, int *skipped) {
    if (skipped != nullptr) *skipped = 0;
    if (handle->pagelist == nullptr) return nullptr;
    pthread_mutex_lock(&handle->pagelist_lock);
    pagelink *e = handle->pagelist;
    while (e != nullptr) {
        if (e->pagenum < page_number) {
            e = e->next;
            continue;
        }
        // The lock must be dropped before the wait: add_page_to_pagelink needs it to fill this
        // entry and open the gate, so holding it would block both threads. The entry stays in
        // place meanwhile, as the reader thread adds entries but removes none.
        pthread_mutex_unlock(&handle->pagelist_lock);
        LOG3("get_page_from_pagelink:lock page = %d\n", page_number);
        gate_wait(&e->gate);
        LOG3("get_page_from_pagelink:unlock\n");
        // A request for page 1 stores the size again at each entry it passes, so it ends with that
        // of the page returned, even if page 1 itself was skipped. Later requests store a size
        // only while none is known.
        if (page_number == 1 || handle->first_ppl == -1) {
            handle->first_ppl = e->ScannedBmpData.pixelsPerLine;
            handle->first_lines = e->ScannedBmpData.lines;
            handle->first_depth = e->ScannedBmpData.bitDepth;
        }
        if (is_error_entry(e)) return e;
        if (is_deliverable(e)) {
            if (skipped != nullptr) *skipped = e->pagenum - page_number;
            return e;
        }
        // next may have been set after the gate opened, so it is read only with the lock held
        // again.
        pthread_mutex_lock(&handle->pagelist_lock);
        e = e->next;
    }
    if (skipped != nullptr) *skipped = -1;
    LOG3("get_page_from_pagelink ERROR\n");
    pthread_mutex_unlock(&handle->pagelist_lock);
    return nullptr;
}

// Lets a caller blocked on the tail entry go on when no page will arrive. A waiting entry has no
// data, so get_page_from_pagelink passes over it, finds no next entry and returns null. If the
// tail is a filled page, its gate is open already and nothing changes.
int unlock_last_pagelink_mutex(My_Scanner *handle) {
    pthread_mutex_lock(&handle->pagelist_lock);
    if (handle->pagelist == nullptr) {
        pthread_mutex_unlock(&handle->pagelist_lock);
        return -1;
    }
    pagelink *last = handle->pagelist;
    while (last->next != nullptr) last = last->next;
    LOG3("unlock_last_pagelink_mutex unlock page%x mutex\n", static_cast<unsigned>(last->pagenum));
    gate_open(&last->gate);
    pthread_mutex_unlock(&handle->pagelist_lock);
    return 0;
}

// Blocks until the first page has arrived when any of the sizes is still -1, relying on
// get_page_from_pagelink to store them as a side effect. Without a list that call returns at once
// and unset sizes are handed out as -1.
int get_bmp_page_size(My_Scanner *handle, int *pixels_per_line, int *lines, int *depth) {
    if (handle->first_ppl == -1 || handle->first_lines == -1 || handle->first_depth == -1) {
        int counter = 0;
        get_page_from_pagelink(handle, 1, &counter);
    }
    if (pixels_per_line != nullptr) *pixels_per_line = handle->first_ppl;
    if (lines != nullptr) *lines = handle->first_lines;
    if (depth != nullptr) *depth = handle->first_depth;
    return 0;
}

// Relies on the list being in rising page order, as the walk stops at the first number not below
// page_number. Returns 0 even if nothing matched; -1 means only that there is no list.
int remove_page_from_pagelink(My_Scanner *handle, int page_number) {
    pthread_mutex_lock(&handle->pagelist_lock);
    if (handle->pagelist == nullptr) {
        pthread_mutex_unlock(&handle->pagelist_lock);
        return -1;
    }
    pagelink *before = nullptr;
    pagelink *e = handle->pagelist;
    while (e != nullptr && e->pagenum < page_number) {
        before = e;
        e = e->next;
    }
    // The waiting entry stays: the reader may still fill it, and it holds no page.
    if (e != nullptr && e->pagenum == page_number && e->filled != 0) {
        LOG3("remove_page_from_pagelink:REMOVE page = %d\n", page_number);
        if (before == nullptr)
            handle->pagelist = e->next;
        else
            before->next = e->next;
        release_entry(e);
    }
    pthread_mutex_unlock(&handle->pagelist_lock);
    return 0;
}

int remove_page_link(My_Scanner *handle) {
    LOG3("remove_page_link \n");
    if (handle->pagelist == nullptr) return -1;
    // Stays -1 if the core never reported the end, as after a timeout or a page error; the loop
    // then matches nothing and the second pass below releases every entry.
    const int32_t last = handle->last_page_of_job.load();
    // Pages 1..last in order; numbers missing from the list have nothing to remove.
    // Each number is tried once, so a core that numbered its pages out of order
    // cannot keep this loop going; what is left goes below.
    int32_t from = 1;
    for (;;) {
        int32_t n = -1;
        pthread_mutex_lock(&handle->pagelist_lock);
        for (pagelink *e = handle->pagelist; e != nullptr; e = e->next) {
            if (e->pagenum >= from && e->pagenum <= last && e->filled != 0 && (n < 0 || e->pagenum < n))
                n = e->pagenum;
        }
        // remove_page_from_pagelink and debug_print_all_pagelink take the lock themselves, so it
        // must be free here.
        pthread_mutex_unlock(&handle->pagelist_lock);
        if (n < 0) break;
        remove_page_from_pagelink(handle, n);
        debug_print_all_pagelink(handle);
        if (n == last) break;
        from = n + 1;
    }
    pthread_mutex_lock(&handle->pagelist_lock);
    pagelink *e = handle->pagelist;
    handle->pagelist = nullptr;
    pthread_mutex_unlock(&handle->pagelist_lock);
    while (e != nullptr) {
        pagelink *next = e->next;
        if (e->filled != 0) LOG3("remove_page_from_pagelink:REMOVE page = %d\n", e->pagenum);
        release_entry(e);
        e = next;
    }
    handle->current_page = nullptr;
    return 0;
}

int debug_print_all_pagelink(My_Scanner *handle) {
    if (handle->pagelist == nullptr) return -1;
    pthread_mutex_lock(&handle->pagelist_lock);
    LOG3("============print pagelink ==============\n");
    for (pagelink *e = handle->pagelist; e != nullptr; e = e->next) {
        LOG3("page = %lx\n", reinterpret_cast<unsigned long>(e));
        LOG3("page->pagenum = %d\n", e->pagenum);
        LOG3("page->status = %x\n", e->status);
        LOG3("page->next = %lx\n", reinterpret_cast<unsigned long>(e->next));
        LOG3("page->ScannedBmpData.pDataPtr = %lx\n", reinterpret_cast<unsigned long>(e->ScannedBmpData.pDataPtr));
        LOG3("page->ScannedBmpData.dataSize = %d\n", e->ScannedBmpData.dataSize);
        LOG3("page->done = %d\n", e->done);
        LOG3("page->num_of_pixel = %d\n", e->num_of_pixel);
        LOG3("================================\n");
    }
    pthread_mutex_unlock(&handle->pagelist_lock);
    return 0;
}

// ---------------------------------------------------------------------------
// Scan job

SANE_Status page_status_rule(uint32_t status, int32_t pagenum) {
    return apply_page_status_rule(status, pagenum, false);
}

// Both bounds are inclusive: 299 dpi gives 10 seconds, 300 and 600 give 30, 601 gives 120. The
// cast to unsigned turns a negative value such as -1 into a huge one, which lands in the longest
// limit.
int scan_time_limit(int32_t resolutionX) {
    const auto dpi = static_cast<uint32_t>(resolutionX);
    if (dpi <= LIMIT_LOW_RES_MAX_DPI) return LIMIT_LOW_RES_SECONDS;
    if (dpi <= LIMIT_MID_RES_MAX_DPI) return LIMIT_MID_RES_SECONDS;
    return LIMIT_HIGH_RES_SECONDS;
}

// Called once per page. Only a call that finds no list starts the core; later ones just wait for
// next_page, which get_rawdata_from_vc_bmp advances when a page is finished and another follows.
SANE_Status my_sane_start(My_Scanner *handle) {
    LOG3("my_sane_start \n");
    if (handle->pagelist == nullptr) {
        const SANE_Status status = scan_job_start(handle);
        if (status != SANE_STATUS_GOOD) return status;
    }
    int skipped = 0;
    pagelink *page = get_page_from_pagelink(handle, handle->next_page, &skipped);
    handle->current_page = page;
    // next_page moves on to the page really returned: asked for 3 and given 4, skipped is 1 and
    // next_page becomes 4, so check_next_end_of_job will look for 5.
    if (skipped > 0) handle->next_page += skipped;
    if (page == nullptr) {
        LOG3("my_sane_read ERR1  page count = %d\n", handle->next_page);
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    if (page->status != 0) {
        LOG3("Error detect %x   page=%d\n", page->status, page->pagenum);
        return page_status_rule(page->status, page->pagenum);
    }
    return SANE_STATUS_GOOD;
}

// Builds the core's parameters from the handle, starts the core, then starts the reader thread. A
// failure on the way releases the list and the parameters, so the next my_sane_start sees no list
// and begins a new job.
SANE_Status scan_job_start(My_Scanner *handle) {
    LOG3("scan_job_start \n");
    SetupInternalParameters(handle);
    TDevCap *cap = handle->devcap;

    char caller[CALLER_PATH_SIZE] = {};
    const ssize_t n = readlink("/proc/self/exe", caller, sizeof caller - 1);
    caller[n > 0 ? n : 0] = '\0';

    char skeyapp[SKEYAPP_SIZE] = {};
    if (get_inifile_string("SKEYAPP", skeyapp, sizeof skeyapp, "") == nullptr) skeyapp[0] = '\0';
    const int dsenable = get_inifile_int("SKEYDSENABLE", 0);
    LOG3("callerapp = [%s]\nskeyapp = [%s]\ndsenable = %d\n", caller, skeyapp, dsenable);

    // The first matching rule decides. With neither adf nor adf_duplex set, push scan is off; a
    // SKEYAPP that differs from the running program's path turns it off; SKEYDSENABLE at 1 turns
    // it on; after that only document scanners are left out. An empty SKEYAPP matches any program.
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

    handle->cancel.store(0);
    handle->scanning = 1;
    handle->end_of_job = 0;
    if (initialize_pagelink(handle) != 0) {
        release_half_built_job(handle);
        ERROR_DETECT();
        return SANE_STATUS_NO_MEM;
    }

    // Owned by the job until scan_job_end.
    auto *p = static_cast<VC_SCAN_PARAM *>(BUGCHK_CALLOC(1, sizeof(VC_SCAN_PARAM)));
    if (p == nullptr) {
        release_half_built_job(handle);
        ERROR_DETECT();
        return SANE_STATUS_NO_MEM;
    }
    handle->scanparam = p;

    p->resolutionX = get_reso_from_id(handle, cap->cur_reso_id);
    p->resolutionY = get_reso_from_id(handle, cap->cur_reso_id);
    p->colortype = get_colortype_from_scanmode(cap->cur_mode_id);
    p->duplextype = get_selected_duplex_type(handle);
    p->paperSource = get_selected_papersource(handle);

    if (push_scan) {
        // Push scan replaces the selected source, while the duplex setting changes only if the
        // core answers 0 and says a parameter was set.
        p->paperSource = PAPERSOURCE_PUSHSCAN;
        VC_PUSHSCAN_PARAM push;
        memset(&push, 0, sizeof push);
        if (vcsdkwrapper_GetPushScanParameter(PUSHSCAN_PARAM_VERSION, &push) == 0 && push.paramSet != 0) {
            p->duplextype = push.duplextype;
            if (p->duplextype != 0) {
                LOG3("vcsdkwrapper_StartScanning PushScan duplex\n");
                // The source identifier follows the duplex setting the core gave, trying the
                // centre feeder before the left one. It has to change here, because the size and
                // card tests further down read cur_src_id.
                if (source_offered(handle, SRC_ID_ADF_CENTER))
                    cap->cur_src_id = SRC_ID_ADF_CENTER_DUPLEX;
                else if (source_offered(handle, SRC_ID_ADF_LEFT))
                    cap->cur_src_id = SRC_ID_ADF_LEFT_DUPLEX;
                else
                    cap->cur_src_id = SRC_ID_ADF_CENTER_DUPLEX;
            }
        }
    }

    const int64_t left = handle->mm_left, top = handle->mm_top;
    const int64_t right = handle->mm_right, bottom = handle->mm_bottom;
    int64_t W, H;
    // With size detection on, no area is selected and the flatbed maximum serves as W and H. Both
    // are also the reference for the alignment and margin steps below, so each branch must set
    // them.
    if (get_current_sizeDetect_setting(handle) != 0) {
        p->papertype = PAPERTYPE_AUTO;
        p->areaSelected = 0;
        W = cap->max_fb_width;
        H = cap->max_fb_height;
    } else {
        p->papertype = PAPERTYPE_CUSTOM;
        p->areaSelected = 1;
        if (p->paperSource == PAPERSOURCE_FLATBED) {
            W = cap->max_fb_width;
            H = cap->max_fb_height;
        } else if (p->duplextype != 0) {
            W = cap->max_adf_duplex_width;
            H = cap->max_adf_duplex_height;
        } else {
            W = cap->max_adf_width;
            H = cap->max_adf_height;
        }
    }
    p->customSizeX = static_cast<int32_t>(W);
    p->customSizeY = static_cast<int32_t>(H);
    if (get_current_sizeDetect_setting(handle) == 0 && p->paperSource != PAPERSOURCE_FLATBED &&
        p->duplextype != 0 && cap->cur_src_id == SRC_ID_ADF_LEFT_DUPLEX) {
        p->customSizeX = static_cast<int32_t>(right * HUNDREDTHS_PER_MM);
        p->customSizeY = static_cast<int32_t>(bottom * HUNDREDTHS_PER_MM);
    }
    p->customSizeUnit = CORE_UNIT_HUNDREDTHS_MM;

    p->offsetX = static_cast<int32_t>(left * HUNDREDTHS_PER_MM);
    p->offsetY = static_cast<int32_t>(top * HUNDREDTHS_PER_MM);
    p->width = static_cast<int32_t>((right - left) * HUNDREDTHS_PER_MM);
    p->height = static_cast<int32_t>((bottom - top) * HUNDREDTHS_PER_MM);
    p->areaUnit = CORE_UNIT_HUNDREDTHS_MM;

    // Cards come after the general size rules because they override them: the paper size is taken
    // from the right and bottom edges, and no area is selected even if a custom size was chosen.
    if (cap->cur_src_id == SRC_ID_CARD || cap->cur_src_id == SRC_ID_CARD_DUPLEX) {
        p->customSizeX = static_cast<int32_t>(right * HUNDREDTHS_PER_MM);
        p->customSizeY = static_cast<int32_t>(bottom * HUNDREDTHS_PER_MM);
        p->customSizeUnit = CORE_UNIT_HUNDREDTHS_MM;
        p->areaSelected = 0;
    }

    int align = get_selected_paper_align_type(handle);
    if (push_scan) {
        if (source_offered(handle, SRC_ID_ADF_CENTER)) {
            if (vcsdkwrapper_IsAdfInserted() != 0) align = ALIGN_CENTER;
        } else if (source_offered(handle, SRC_ID_ADF_LEFT)) {
            if (vcsdkwrapper_IsAdfInserted() != 0) align = ALIGN_LEFT;
        }
    }
    // With W at 21590 and an area of 21000, centring adds 295 to offsetX and right alignment adds
    // 590; left alignment leaves offsetX as it is.
    const int64_t area_width = (right - left) * HUNDREDTHS_PER_MM;
    if (align == ALIGN_CENTER)
        p->offsetX += static_cast<int32_t>((W - area_width) / 2);
    else if (align == ALIGN_RIGHT)
        p->offsetX += static_cast<int32_t>(W - area_width);

    const int32_t aligned_x = p->offsetX, aligned_y = p->offsetY, aligned_w = p->width, aligned_h = p->height;
    const int64_t gap_left = p->offsetX;
    const int64_t gap_top = p->offsetY;
    const int64_t gap_right = W - (static_cast<int64_t>(p->offsetX) + p->width);
    const int64_t gap_bottom = H - (static_cast<int64_t>(p->offsetY) + p->height);
    if (gap_left < cap->margin_left) p->width -= static_cast<int32_t>(cap->margin_left - gap_left);
    if (gap_top < cap->margin_top) p->height -= static_cast<int32_t>(cap->margin_top - gap_top);
    if (gap_right < cap->margin_right) p->width -= static_cast<int32_t>(cap->margin_right - gap_right);
    if (gap_bottom < cap->margin_bottom) p->height -= static_cast<int32_t>(cap->margin_bottom - gap_bottom);

    if (debug_margin != 0) {
        fprintf(stderr, "offsetX    : %d -> %d (%ld)\n", aligned_x, p->offsetX, static_cast<long>(cap->margin_left));
        fprintf(stderr, "offsetY    : %d -> %d (%ld)\n", aligned_y, p->offsetY, static_cast<long>(cap->margin_top));
        fprintf(stderr, "width      : %d -> %d (%ld)\n", aligned_w, p->width, static_cast<long>(cap->margin_right));
        fprintf(stderr, "height     : %d -> %d (%ld)\n", aligned_h, p->height,
                static_cast<long>(cap->margin_bottom));
        fprintf(stderr, "\n");
    }

    p->brightness = static_cast<int16_t>(get_current_brightness_level(handle));
    p->contrast = static_cast<int16_t>(get_current_contrast_level(handle));
    p->landscapeMode = 0;
    p->deskew = get_current_skewAdjust_setting(handle);
    p->multifeedDetect = get_current_multiFeedDetect_setting(handle);
    p->autoCrop = get_current_autocrop_setting(handle);
    const BLANK_REMOVAL_SETTING blank = get_current_blankremoval_setting(handle);
    p->blankRemove = blank.remove;
    p->blankLevel = blank.level;

    debug_print_scan_setting(p);

    LOG3("vcsdkwrapper_StartScanning\n");
    const int32_t rc = vcsdkwrapper_StartScanning(p);
    if (rc != 0) {
        // dlerror gives null when no loader error is pending, and a null must not reach %s.
        const char *why = dlerror();
        LOG3("StartScanning(pScanParam);ERR %x %s\n", static_cast<unsigned>(rc), why != nullptr ? why : "(null)");
        release_half_built_job(handle);
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    // The thread starts last: it reads scanparam and polls the core at once, so both must be
    // ready.
    if (pthread_create(&handle->reader, nullptr, scan_all_page, handle) != 0) {
        // The core scans with nobody to collect the pages; the pages it still holds are its own.
        release_half_built_job(handle);
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    // scan_job_end joins the thread only if this is set, since joining one that was never created
    // is undefined.
    handle->reader_started = 1;
    return SANE_STATUS_GOOD;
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

// Runs on the reader thread that scan_job_start creates and scan_job_end joins. Both end results
// leave the loop, and in each case read_one_page has already opened the tail gate, so no frontend
// call stays blocked.
void *scan_all_page(void *handle) {
    auto *h = static_cast<My_Scanner *>(handle);
    for (;;) {
        const int r = read_one_page(h);
        if (r == READER_JOB_END || r == READER_STOP) break;
    }
    return nullptr;
}

// Polls until a page is ready or the job ends, then takes one page and stores it. The time limit
// starts anew with each call, so it applies per page and not to the whole job.
int read_one_page(My_Scanner *handle) {
    VC_BMP_DATA record;
    memset(&record, 0, sizeof record);
    int32_t page_number = 0;
    const int limit = scan_time_limit(handle->scanparam->resolutionX);
    const clock_t start = scan_clock();
    int32_t previous = VC_STANDBY;
    int32_t status;
    for (;;) {
        const long elapsed = static_cast<long>((scan_clock() - start) / CLOCK_TICKS_PER_SECOND);
        if (elapsed > limit) {
            unlock_last_pagelink_mutex(handle);
            return READER_STOP;
        }
        LOG3("vcsdkwrapper_GetScanStatus\n");
        status = vcsdkwrapper_GetScanStatus();
        if (status != previous) {
            LOG3("%s", scan_status_name(status));
            previous = status;
        }
        if (status == VC_XFERREADY || status == VC_ALLEND) break;
        scan_poll_sleep(POLL_INTERVAL_USEC);
    }

    if (status == VC_ALLEND) {
        LOG3("ReadImageData  ALLEND pagenum = %d\n", handle->last_page_received.load());
        // The last page number must be stored before the gate opens, because check_next_end_of_job
        // reads it after its wait.
        handle->last_page_of_job.store(handle->last_page_received.load());
        unlock_last_pagelink_mutex(handle);
        return READER_JOB_END;
    }

    LOG3("ReadImageData  XFERREADY pagenum = %d; start\n", handle->last_page_received.load());
    LOG3("vcsdkwrapper_ReadImageData\n");
    const auto result = static_cast<uint32_t>(vcsdkwrapper_ReadImageData(&record, &page_number));
    // Cancel is tested after the read because it can arrive while this thread polls. The page goes
    // straight back to the core, and the thread keeps collecting until the core reports the end or
    // an error or the time limit passes; scan_job_end waits for that.
    if (handle->cancel.load() == 1) {
        LOG3("vcsdkwrapper_FreeImageData (after sane_cancel)\n");
        vcsdkwrapper_FreeImageData(page_number);
        if (result == 0) return READER_GO_ON;
        unlock_last_pagelink_mutex(handle);
        return READER_STOP;
    }
    LOG3("ReadImageData  pagenum = %d; result=%x ptr=%lx\n", page_number, result,
         reinterpret_cast<unsigned long>(record.pDataPtr));
    if (add_page_to_pagelink(handle, &record, page_number, result) == 0) {
        handle->last_page_received.store(page_number);
        if (result == 0) return READER_GO_ON;
        // A page with an error is the last one the job delivers.
        unlock_last_pagelink_mutex(handle);
        return READER_STOP;
    }
    // No waiting entry is left for a further page, so the reader stops here. A page
    // that could not be stored goes back to the core instead of staying there.
    if (page_in_list(handle, page_number, record.pDataPtr))
        handle->last_page_received.store(page_number);
    else
        vcsdkwrapper_FreeImageData(page_number);
    unlock_last_pagelink_mutex(handle);
    return READER_STOP;
}

SANE_Status my_sane_cancel(My_Scanner *handle) {
    // The flag goes up before scan_job_end waits for the thread, so pages that still arrive are
    // freed and not stored.
    handle->cancel.store(1);
    LOG3("my_sane_cancel(SANE_Handle handle)\n");
    scan_job_end(handle);
    handle->pagelist = nullptr;
    return SANE_STATUS_GOOD;
}

int scan_job_end(My_Scanner *handle) {
    handle->scanning = 0;
    // The join comes first: the reader uses the list and scanparam, and both are freed below.
    if (handle->reader_started != 0) {
        pthread_join(handle->reader, nullptr);
        handle->reader_started = 0;
    }
    remove_page_link(handle);
    handle->pagelist = nullptr;
    handle->current_page = nullptr;
    if (handle->scanparam != nullptr) {
        BUGCHK_FREE(handle->scanparam);
        handle->scanparam = nullptr;
    }
    handle->cancel.store(0);
    return 0;
}

// ---------------------------------------------------------------------------
// Image delivery

SANE_Status my_sane_read(My_Scanner *handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length) {
    if (length == nullptr || (data == nullptr && max_length > 0)) {
        if (length != nullptr) *length = 0;
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    if (handle->cancel.load() == 1) {
        *length = 0;
        return SANE_STATUS_CANCELLED;
    }
    pagelink *page = handle->current_page;
    if (page == nullptr) {
        *length = 0;
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    if (page->status != 0) {
        LOG3("Error detect %x   page=%d\n", page->status, page->pagenum);
        *length = 0;
        const SANE_Status rule = apply_page_status_rule(page->status, page->pagenum, true);
        if (rule != SANE_STATUS_GOOD) return rule;
    }

    // Held bytes go out before anything else: done already counts their line, so after the last
    // line it equals num_of_pixel while part of that line is still waiting.
    if (max_length > 0 && deliver_held(page, data, max_length, length)) return SANE_STATUS_GOOD;
    // SANE lets a frontend read less than a line (scanimage -T reads single bytes):
    // such a buffer gets the next line in pieces instead of a refusal.
    const int line = line_bytes(handle, page);
    // Taken only with a line still to come; at the page end the loop below runs instead and
    // reports the end even to a one-byte buffer.
    if (max_length > 0 && max_length < line && handle->end_of_job != 1 && page->done < page->num_of_pixel) {
        if (page->held == nullptr || page->held_len != line) {
            if (page->held != nullptr) BUGCHK_FREE(page->held);
            page->held = static_cast<unsigned char *>(BUGCHK_MALLOC(static_cast<size_t>(line)));
            if (page->held == nullptr) {
                *length = 0;
                ERROR_DETECT();
                return SANE_STATUS_NO_MEM;
            }
        }
        int n = 0;
        get_rawdata_from_vc_bmp(handle, page, page->held, line, &n);
        page->held_len = n;
        page->held_off = 0;
        *length = 0;
        deliver_held(page, data, max_length, length);
        return SANE_STATUS_GOOD;
    }

    int remaining = max_length;
    int total = 0;
    int n = 0;
    int result;
    int calls = 0;
    // Each pass copies one whole line. Another pass needs room for one more line plus 32 bytes:
    // with a 32768-byte buffer and lines of 7650, four lines go out, since only 2168 bytes are
    // then left.
    do {
        result = get_rawdata_from_vc_bmp(handle, page, data + total, remaining, &n);
        remaining -= n;
        total += n;
        ++calls;
    } while (result == RAW_LINE && remaining > n + READ_MARGIN_BYTES && calls < MAX_LINES_PER_READ);

    *length = total;
    switch (result) {
    case RAW_LINE: return SANE_STATUS_GOOD;
    case RAW_END_OF_PAGE:
        // The last line comes back together with RAW_END_OF_PAGE, so its bytes are reported as
        // GOOD and the next call returns EOF.
        if (total > 0) {
            LOG3("sane_read   : SANE_STATUS_EOF but data remained %d\n", total);
            return SANE_STATUS_GOOD;
        }
        LOG3("sane_read   : SANE_STATUS_EOF;\n");
        return SANE_STATUS_EOF;
    case RAW_END_OF_JOB:
        LOG3("sane_read   : SANE_STATUS_NO_DOCS; page=%d\n", page->pagenum);
        return SANE_STATUS_NO_DOCS;
    default:
        ERROR_DETECT();
        LOG3("my_sane_read ERR4  result = %x\n", static_cast<unsigned>(result));
        return SANE_STATUS_INVAL;
    }
}

// Copies the line at page->done and returns RAW_LINE while more follow. The last line returns
// RAW_END_OF_PAGE but keeps the page; the next call, with done at the total, copies nothing and
// decides what comes after. Once end_of_job is set, each call returns RAW_END_OF_JOB.
int get_rawdata_from_vc_bmp(My_Scanner *handle, pagelink *page, unsigned char *destination, int max_length,
                            int *length) {
    *length = 0;
    if (handle->end_of_job == 1) return RAW_END_OF_JOB;
    if (page->done == page->num_of_pixel) {
        // This may block until the next page arrives or the job ends. If another page follows, the
        // current one is released and must not be used again; after the last page it stays in the
        // list until scan_job_end.
        if (check_next_end_of_job(handle) != 0) {
            handle->end_of_job = 1;
        } else {
            handle->next_page += 1;
            finish_page(handle, page);
        }
        return RAW_END_OF_PAGE;
    }

    const VC_BMP_DATA &bmp = page->ScannedBmpData;
    const int p = bmp.pixelsPerLine;
    const int b = bmp.bytesPerLine;
    // done is a pixel count, so dividing by the width gives the row: 5100 done at 2550 per line is
    // row 2. The test keeps a zero width from being divided by.
    const size_t row = p > 0 ? static_cast<size_t>(page->done / p) : 0;
    switch (handle->devcap->cur_mode_id) {
    case MODE_ID_COLOR:
    case MODE_ID_COLOR_FAST: {
        const int bytes = p * RGB_BYTES_PER_PIXEL;
        if (max_length < bytes) {
            LOG3("get_rawdata_from_vc_bmp:GRFVC_ERROR 1 %d/%d;\n", max_length, p);
            return RAW_TOO_SMALL;
        }
        memcpy(destination, bmp.pDataPtr + row * static_cast<size_t>(bytes), static_cast<size_t>(bytes));
        *length = bytes;
        break;
    }
    case MODE_ID_TRUE_GRAY:
        if (max_length < p) {
            LOG3("get_rawdata_from_vc_bmp:GRFVC_ERROR 2;maxlen = %d width = %d\n", max_length, p);
            return RAW_TOO_SMALL;
        }
        memcpy(destination, bmp.pDataPtr + row * static_cast<size_t>(p), static_cast<size_t>(p));
        *length = p;
        break;
    case MODE_ID_BW:
    case MODE_ID_ERROR_DIFFUSION: {
        if (max_length < b) {
            LOG3("get_rawdata_from_vc_bmp:GRFVC_ERROR 3;maxlen = %d width = %d\n", max_length, b);
            return RAW_TOO_SMALL;
        }
        // The core's 1-bit rows mark black with 0, a SANE line-art frame with 1.
        const unsigned char *src = bmp.pDataPtr + row * static_cast<size_t>(b);
        for (int i = 0; i < b; ++i) destination[i] = static_cast<unsigned char>(~src[i]);
        *length = b;
        break;
    }
    default: break;
    }
    page->done += p;
    if (page->done < page->num_of_pixel) return RAW_LINE;
    // No bytes were copied for the final line, as in a colour mode not listed above, so there is
    // nothing for the caller to collect and the page is dropped at once.
    if (*length == 0) {
        finish_page(handle, page);
        handle->next_page += 1;
    }
    LOG3("get_rawdata_from_vc_bmp:GRFVC_END_OF_PAGE;\n");
    return RAW_END_OF_PAGE;
}

// Returns 1 when no page follows. A known last number can settle it at once; otherwise it waits
// for page next + 1, and null means the reader stopped. With next_page at 2 and the job ending
// there, the reader stores 2 and opens the empty entry 3, so the wait yields null and the answer
// is 1.
unsigned char check_next_end_of_job(My_Scanner *handle) {
    const int32_t last = handle->last_page_of_job.load();
    const int32_t next = handle->next_page;
    if (last > 0 && next >= last) return 1;
    pagelink *page = get_page_from_pagelink(handle, next + 1, nullptr);
    if (page == nullptr) return 1;
    // Read again because the reader may have stored the end during the wait.
    const int32_t last_now = handle->last_page_of_job.load();
    if (last_now > 0 && page->pagenum > last_now) return 1;
    return 0;
}

void debug_save_scanned_data(pagelink *page) {
    if (page == nullptr) return;
    char path[DEBUG_PATH_SIZE];
    snprintf(path, sizeof path, DEBUG_DATA_PATH, page->pagenum);
    // /tmp is shared: a planted link must not redirect the write.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, DEBUG_FILE_MODE);
    if (fd < 0) return;
    const unsigned char *data = page->ScannedBmpData.pDataPtr;
    size_t left = page->ScannedBmpData.dataSize > 0 && data != nullptr
                      ? static_cast<size_t>(page->ScannedBmpData.dataSize)
                      : 0;
    while (left > 0) {
        // write may take fewer bytes than asked, so pointer and count move on by what it took; an
        // interrupted call is repeated, and any other error leaves the file short.
        const ssize_t w = write(fd, data, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        data += w;
        left -= static_cast<size_t>(w);
    }
    close(fd);
}

}  // extern "C"
