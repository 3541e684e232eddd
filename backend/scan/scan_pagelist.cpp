// The page list: the pages the reader thread has collected, in order, each behind
// a one-shot gate the frontend's thread waits at, and a trailing waiting entry.
#include "scan.h"

#include "bugchk.h"
#include "option.h"
#include "scan_internal.h"

namespace {

constexpr const char MODULE_NAME[] = "scan_pagelist";

constexpr unsigned char NO_DELIVER_MARK = 1;
constexpr int64_t MS_PER_SECOND = 1000;
constexpr int64_t NSEC_PER_MS = 1000000;

// ---------------------------------------------------------------------------
// One-shot gate

void gate_open(My_Scanner *h, PAGE_GATE *g) {
    g->open.store(1);
    h->job.wake.post();
}

// Waits until the gate opens, a cancel is recorded, the deadline passes or (when
// `begun_counts`) the core has begun to receive the entry numbered `pagenum`. No
// time bound of its own: the reader opens the last gate whenever it stops (end of
// job, a page with an error, its time limit per page), and a cancel ends the wait
// at once.
scan_module::PageWait gate_wait(My_Scanner *h, PAGE_GATE *g, int32_t pagenum, int64_t deadline_ms, bool begun_counts) {
    using scan_module::PageWait;
    for (;;) {
        if (g->open.load() != 0) return PageWait::Found;
        if (cancel_pending(h)) return PageWait::Cancelled;
        if (begun_counts && h->job.page_begun.load() >= pagenum) return PageWait::Begun;
        if (deadline_ms == scan_module::NO_DEADLINE) {
            h->job.wake.wait();
            continue;
        }
        const timespec until{static_cast<time_t>(deadline_ms / MS_PER_SECOND),
                             static_cast<long>(deadline_ms % MS_PER_SECOND * NSEC_PER_MS)};
        if (!h->job.wake.wait_until(until) && g->open.load() == 0 && !cancel_pending(h)) return PageWait::TimedOut;
    }
}

// A zero-filled entry with its gate closed; owned by the page list until removed.
pagelink *new_entry(int32_t pagenum) {
    auto *e = static_cast<pagelink *>(BUGCHK_CALLOC(1, sizeof(pagelink)));
    if (e == nullptr) return nullptr;
    e->pagenum = pagenum;
    e->gate.open.store(0);
    return e;
}

// Frees the entry's page in the core when it holds one; the trailing waiting entry
// never received a page and must not be freed there.
void release_entry(pagelink *e) {
    if (e->filled != 0) {
        LOG3("vcsdkwrapper_FreeImageData\n");
        vcsdkwrapper_FreeImageData(e->fault != 0 ? e->core_number : e->pagenum);
    }
    if (e->held != nullptr) BUGCHK_FREE(e->held);
    if (e->fitted != nullptr) BUGCHK_FREE(e->fitted);
    BUGCHK_FREE(e);
}

bool is_deliverable(const pagelink *e) {
    return e->ScannedBmpData.pDataPtr != nullptr && e->ScannedBmpData.noDeliver != NO_DELIVER_MARK;
}

bool is_error_entry(const pagelink *e) {
    using namespace scan_module;
    return (e->status >> STATUS_TOP_BYTE_SHIFT) != 0 && (e->status & STATUS_LOW_BYTE_MASK) != 0;
}

// Takes the list's lock and gives the last entry; with no list, nullptr and the lock released.
pagelink *lock_and_find_last(My_Scanner *handle) {
    pthread_mutex_lock(&handle->job.pagelist_lock);
    if (handle->job.pagelist == nullptr) {
        pthread_mutex_unlock(&handle->job.pagelist_lock);
        return nullptr;
    }
    pagelink *last = handle->job.pagelist;
    while (last->next != nullptr) last = last->next;
    return last;
}

// Whether the list's last entry waits for a page, and its number (the lowest the core
// may give the next page); false without a list or a waiting entry.
bool expected_page_number(My_Scanner *h, int32_t *number) {
    pagelink *last = lock_and_find_last(h);
    if (last == nullptr) return false;
    const bool waiting = last->filled == 0;
    *number = last->pagenum;
    pthread_mutex_unlock(&h->job.pagelist_lock);
    return waiting;
}

// Fills the waiting entry and appends a new one; a fault entry is marked before its
// gate opens, so the frontend never sees it half made.
int append_page(My_Scanner *handle, VC_BMP_DATA *page, int32_t page_number, uint32_t status, bool fault,
                int32_t core_number) {
    pagelink *last = lock_and_find_last(handle);
    if (last == nullptr) return -1;
    if (last->filled != 0) {
        // No waiting entry is left (it could not be allocated): never overwrite a page.
        pthread_mutex_unlock(&handle->job.pagelist_lock);
        ERROR_DETECT();
        return -1;
    }
    LOG3("add_page_to_pagelink page = %lx pagenum = %d status = %d\n", reinterpret_cast<unsigned long>(last),
         page_number, status);
    last->status = status;
    last->ScannedBmpData = *page;
    last->done = 0;
    last->num_of_pixel = page->pixelsPerLine * page->lines;
    last->pixels_per_line = page->pixelsPerLine;
    last->lines = page->lines;
    last->depth = page->bitDepth;
    last->pagenum = page_number;
    last->fault = fault ? 1 : 0;
    last->core_number = core_number;
    last->filled = 1;
    gate_open(handle, &last->gate);
    pagelink *waiting = new_entry(last->pagenum + 1);
    last->next = waiting;
    pthread_mutex_unlock(&handle->job.pagelist_lock);
    if (waiting == nullptr) {
        ERROR_DETECT();
        return -1;
    }
    return 0;
}

}  // namespace

int scan_module::unread_pages_locked(const My_Scanner *h) {
    int n = 0;
    for (const pagelink *e = h->job.pagelist; e != nullptr; e = e->next)
        if (e->filled != 0 && is_deliverable(e)) ++n;
    return n;
}

pagelink *scan_module::find_page(My_Scanner *handle, int page_number, int *skipped, int64_t deadline_ms,
                                 bool begun_counts, PageWait *how) {
    *how = PageWait::None;
    if (skipped != nullptr) *skipped = 0;
    if (handle->job.pagelist == nullptr) return nullptr;
    pthread_mutex_lock(&handle->job.pagelist_lock);
    pagelink *e = handle->job.pagelist;
    while (e != nullptr) {
        if (e->pagenum < page_number) {
            e = e->next;
            continue;
        }
        // Read under the lock: the reader renumbers the entry when it fills it.
        const int32_t waiting_num = e->pagenum;
        pthread_mutex_unlock(&handle->job.pagelist_lock);
        LOG3("get_page_from_pagelink:lock page = %d\n", page_number);
        *how = gate_wait(handle, &e->gate, waiting_num, deadline_ms, begun_counts);
        if (*how == PageWait::Begun) {
            if (skipped != nullptr) *skipped = waiting_num - page_number;
            return e;
        }
        if (*how != PageWait::Found) return nullptr;
        LOG3("get_page_from_pagelink:unlock\n");
        if (page_number == 1 || handle->job.first_ppl == -1) {
            handle->job.first_ppl = e->ScannedBmpData.pixelsPerLine;
            handle->job.first_lines = e->ScannedBmpData.lines;
            handle->job.first_depth = e->ScannedBmpData.bitDepth;
        }
        if (is_error_entry(e)) return e;
        if (is_deliverable(e)) {
            if (skipped != nullptr) *skipped = e->pagenum - page_number;
            return e;
        }
        pthread_mutex_lock(&handle->job.pagelist_lock);
        e = e->next;
    }
    *how = PageWait::None;
    if (skipped != nullptr) *skipped = -1;
    LOG3("get_page_from_pagelink ERROR\n");
    pthread_mutex_unlock(&handle->job.pagelist_lock);
    return nullptr;
}

int64_t scan_module::monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * MS_PER_SECOND + now.tv_nsec / NSEC_PER_MS;
}

void scan_module::announce_page_begun(My_Scanner *h) {
    pagelink *last = lock_and_find_last(h);
    if (last == nullptr) return;
    h->job.page_begun.store(last->pagenum);
    pthread_mutex_unlock(&h->job.pagelist_lock);
    h->job.wake.post();
}

extern "C" {

int initialize_pagelink(My_Scanner *handle) {
    pthread_mutex_lock(&handle->job.pagelist_lock);
    handle->job.end_of_job = 0;
    handle->job.page_begun.store(0);
    pagelink *first = new_entry(1);
    handle->job.pagelist = first;
    handle->job.next_page = 1;
    handle->job.last_page_received.store(1);
    handle->job.last_page_of_job.store(-1);
    handle->job.first_ppl = handle->job.first_lines = handle->job.first_depth = -1;
    pthread_mutex_unlock(&handle->job.pagelist_lock);
    if (first == nullptr) {
        ERROR_DETECT();
        return -1;
    }
    return 0;
}

int add_page_to_pagelink(My_Scanner *handle, VC_BMP_DATA *page, int page_number, unsigned status) {
    return append_page(handle, page, page_number, status, false, 0);
}

pagelink *get_page_from_pagelink(My_Scanner *handle, int page_number, int *skipped) {
    scan_module::PageWait how;
    return scan_module::find_page(handle, page_number, skipped, scan_module::NO_DEADLINE, false, &how);
}

int unlock_last_pagelink_mutex(My_Scanner *handle) {
    pagelink *last = lock_and_find_last(handle);
    if (last == nullptr) return -1;
    LOG3("unlock_last_pagelink_mutex unlock page%x mutex\n", static_cast<unsigned>(last->pagenum));
    gate_open(handle, &last->gate);
    pthread_mutex_unlock(&handle->job.pagelist_lock);
    return 0;
}

int get_bmp_page_size(My_Scanner *handle, int *pixels_per_line, int *lines, int *depth) {
    if (handle->job.first_ppl == -1 || handle->job.first_lines == -1 || handle->job.first_depth == -1) {
        int counter = 0;
        get_page_from_pagelink(handle, 1, &counter);
    }
    if (pixels_per_line != nullptr) *pixels_per_line = handle->job.first_ppl;
    if (lines != nullptr) *lines = handle->job.first_lines;
    if (depth != nullptr) *depth = handle->job.first_depth;
    return 0;
}

int remove_page_from_pagelink(My_Scanner *handle, int page_number) {
    pthread_mutex_lock(&handle->job.pagelist_lock);
    if (handle->job.pagelist == nullptr) {
        pthread_mutex_unlock(&handle->job.pagelist_lock);
        return -1;
    }
    pagelink *before = nullptr;
    pagelink *e = handle->job.pagelist;
    while (e != nullptr && e->pagenum < page_number) {
        before = e;
        e = e->next;
    }
    // The waiting entry stays: the reader may still fill it, and it holds no page.
    if (e != nullptr && e->pagenum == page_number && e->filled != 0) {
        LOG3("remove_page_from_pagelink:REMOVE page = %d\n", page_number);
        if (before == nullptr)
            handle->job.pagelist = e->next;
        else
            before->next = e->next;
        release_entry(e);
        pthread_cond_broadcast(&handle->job.room);
    }
    pthread_mutex_unlock(&handle->job.pagelist_lock);
    return 0;
}

int remove_page_link(My_Scanner *handle) {
    LOG3("remove_page_link \n");
    if (handle->job.pagelist == nullptr) return -1;
    const int32_t last = handle->job.last_page_of_job.load();
    // Pages 1..last in order; numbers missing from the list have nothing to remove.
    // Each number is tried once, so a core that numbered its pages out of order
    // cannot keep this loop going; what is left goes below.
    int32_t from = 1;
    for (;;) {
        int32_t n = -1;
        pthread_mutex_lock(&handle->job.pagelist_lock);
        for (pagelink *e = handle->job.pagelist; e != nullptr; e = e->next) {
            if (e->pagenum >= from && e->pagenum <= last && e->filled != 0 && (n < 0 || e->pagenum < n)) n = e->pagenum;
        }
        pthread_mutex_unlock(&handle->job.pagelist_lock);
        if (n < 0) break;
        remove_page_from_pagelink(handle, n);
        debug_print_all_pagelink(handle);
        if (n == last) break;
        from = n + 1;
    }
    pthread_mutex_lock(&handle->job.pagelist_lock);
    pagelink *e = handle->job.pagelist;
    handle->job.pagelist = nullptr;
    pthread_mutex_unlock(&handle->job.pagelist_lock);
    while (e != nullptr) {
        pagelink *next = e->next;
        if (e->filled != 0) LOG3("remove_page_from_pagelink:REMOVE page = %d\n", e->pagenum);
        release_entry(e);
        e = next;
    }
    handle->job.current_page = nullptr;
    return 0;
}

int debug_print_all_pagelink(My_Scanner *handle) {
    if (handle->job.pagelist == nullptr) return -1;
    pthread_mutex_lock(&handle->job.pagelist_lock);
    LOG3("============print pagelink ==============\n");
    for (pagelink *e = handle->job.pagelist; e != nullptr; e = e->next) {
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
    pthread_mutex_unlock(&handle->job.pagelist_lock);
    return 0;
}

}  // extern "C"

// Only the reader appends, so the number expected stays what it was between the look
// and the append. A number at the top of the range has no successor to wait for.
int store_core_page(My_Scanner *h, VC_BMP_DATA *page, int32_t page_number, uint32_t status) {
    int32_t expected = 0;
    if (expected_page_number(h, &expected) && (page_number < expected || page_number == INT32_MAX)) {
        LOG3("ReadImageData  pagenum = %d out of order (expected %d or above): device error\n", page_number, expected);
        return append_page(h, page, expected, scan_module::FAULT_STATUS, true, page_number) == 0 ? PAGE_FAULT : -1;
    }
    return add_page_to_pagelink(h, page, page_number, status) == 0 ? PAGE_STORED : -1;
}

bool parameters_follow_current_page(const My_Scanner *h) {
    const pagelink *page = h->job.current_page;
    return h->job.scanning == 1 && current_job_state(h) != JOB_FAILED && page != nullptr && h->job.end_of_job == 0 &&
           !is_error_entry(page) && page->fault == 0;
}

void scan_job_parameters(const My_Scanner *h, SANE_Parameters *params) {
    if (params == nullptr || !parameters_follow_current_page(h)) return;
    // A page announced as it began has no geometry of its own yet: its job's pages give it.
    const bool announced = h->job.page_announced != 0;
    describe_frame(h, announced ? h->job.frame_ppl : h->job.current_page->pixels_per_line,
                   announced ? h->job.frame_lines : h->job.current_page->lines, params);
}
