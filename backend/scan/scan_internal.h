// What the files of the scan module share among themselves (not exported).
#pragma once

#include <atomic>
#include <cstdint>
#include <sane/sane.h>

struct My_Scanner;
struct pagelink;

namespace scan_module {

// A ReadImageData result: an error when its top byte and its low byte are both set.
constexpr uint32_t STATUS_TOP_BYTE_SHIFT = 24;
constexpr uint32_t STATUS_LOW_BYTE_MASK = 0xFF;

// The status of a fault entry (a page the core misnumbered): an error by the rule's
// bytes, so every walk treats it as one; its fault mark makes it an I/O error.
constexpr uint32_t FAULT_STATUS = 0x010000FF;

// Readers a teardown left behind that are still running (scan_job.cpp; the reader
// takes itself off at its end).
extern std::atomic<int> readers_left_in_core;

// Pages of the core the list holds that the frontend has not finished yet (the page
// being delivered and those ahead of it); the caller holds the list's lock.
int unread_pages_locked(const My_Scanner *h);

// How a wait for a page in the list ended.
enum class PageWait {
    Found,      // a page to deliver or an error entry
    None,       // the reader stopped: no further page
    Cancelled,  // a cancel was recorded
    Begun,      // the core has begun to receive the page (asked for only by a start)
    TimedOut,   // the deadline passed first
};
constexpr int64_t NO_DEADLINE = -1;

// get_page_from_pagelink with a bound: waits at most until `deadline_ms` (monotonic
// clock, NO_DEADLINE for none) and, when `begun_counts`, ends as soon as the reader
// reports that the core is receiving the entry waited for, which it returns.
pagelink *find_page(My_Scanner *h, int page_number, int *skipped, int64_t deadline_ms, bool begun_counts,
                    PageWait *how);
// Milliseconds on the monotonic clock, for the deadlines above.
int64_t monotonic_ms();
// The reader has seen the core receiving a page: the list's waiting entry has begun.
void announce_page_begun(My_Scanner *h);

// A page made current: the frame follows it, unless it was announced before it came,
// when it is fitted to the frame announced (NO_MEM when that cannot be done).
SANE_Status adopt_page_frame(My_Scanner *h, pagelink *page, bool announced);

// The page-status rule; a start writes the error marker before the ERR2 line, a read after it.
SANE_Status apply_page_status_rule(uint32_t status, int32_t pagenum, bool marker_after_line);

// A fault entry's answer (a page the core numbered out of order): an I/O error.
SANE_Status fault_status(const pagelink *page);

}  // namespace scan_module
