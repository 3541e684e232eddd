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

// The page-status rule; a start writes the error marker before the ERR2 line, a read after it.
SANE_Status apply_page_status_rule(uint32_t status, int32_t pagenum, bool marker_after_line);

// A fault entry's answer (a page the core numbered out of order): an I/O error.
SANE_Status fault_status(const pagelink *page);

}  // namespace scan_module
