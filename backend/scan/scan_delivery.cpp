// Image delivery: sane_read's side of a job, handing the collected pages out line
// by line in the frontend's thread, and the page-status rule.
#include "scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "bugchk.h"
#include "catalogue.h"
#include "capability.h"
#include "scan_internal.h"

namespace {

constexpr const char MODULE_NAME[] = "scan_delivery";

using catalogue::Layout;
constexpr int RGB_BYTES_PER_PIXEL = 3;

// A read with nothing to deliver yet returns after this long with 0 bytes, so a
// frontend that handles its events between reads reacts to its user within it.
constexpr int64_t EMPTY_READ_WAIT_MS = 100;
constexpr int BITS_PER_BYTE = 8;
constexpr unsigned char WHITE_BYTE = 0xFF;

constexpr int READ_MARGIN_BYTES = 32;    // room kept beyond one more line in a read
constexpr int MAX_LINES_PER_READ = 257;  // bounds the work of one sane_read

// Results of get_rawdata_from_vc_bmp.
constexpr int RAW_LINE = 1;
constexpr int RAW_END_OF_PAGE = 0;
constexpr int RAW_END_OF_JOB = 2;
constexpr int RAW_TOO_SMALL = -1;

constexpr const char DEBUG_DATA_PATH[] = "/tmp/scanneddata%03d.bmp";
constexpr int DEBUG_PATH_SIZE = 64;
constexpr mode_t DEBUG_FILE_MODE = 0600;  // page images stay private to the user

// Bytes of one delivered line of the page in the handle's colour mode; 0 when the
// mode delivers nothing.
int line_bytes_of(const My_Scanner *h, int p, int bytes_per_line) {
    switch (catalogue::layout(h->devcap->cur_mode_id)) {
    case Layout::RGB8: return p * RGB_BYTES_PER_PIXEL;
    case Layout::GRAY8: return p;
    case Layout::LINEART1: return bytes_per_line;
    case Layout::NONE: break;
    }
    return 0;
}
int line_bytes(const My_Scanner *h, const pagelink *page) {
    return line_bytes_of(h, page->ScannedBmpData.pixelsPerLine, page->ScannedBmpData.bytesPerLine);
}

// Hands out the rest of a line held back for a small buffer; false when none is held.
bool deliver_held(pagelink *page, SANE_Byte *data, SANE_Int max_length, SANE_Int *length) {
    if (page->held == nullptr || page->held_off >= page->held_len) return false;
    const int n = std::min(max_length, page->held_len - page->held_off);
    memcpy(data, page->held + page->held_off, static_cast<size_t>(n));
    page->held_off += n;
    *length = n;
    return true;
}

// The core's 1-bit rows mark black with 0, a SANE line-art frame with 1: one
// inverting pass in 32-byte vectors, AVX2 where the processor has it (chosen at run
// time: an ifunc resolver breaks under the thread sanitiser). The page comes from
// memory, written by the reader thread: asking for the bytes 2 KiB ahead, once per
// cache line, made the pass 0.97-1.05 of a plain vector pass over the same bytes,
// against 0.91-0.93 without. (A prefetch never faults, so it may run past the end.)
using Bytes32 = unsigned char __attribute__((vector_size(32)));
constexpr size_t CACHE_LINE = 64;
constexpr size_t PREFETCH_AHEAD = 2048;
__attribute__((always_inline)) inline void invert_bytes(unsigned char *dst, const unsigned char *src, size_t n) {
    size_t i = 0;
    for (; i + sizeof(Bytes32) <= n; i += sizeof(Bytes32)) {
        if (i % CACHE_LINE == 0) __builtin_prefetch(src + i + PREFETCH_AHEAD);
        Bytes32 v;
        memcpy(&v, src + i, sizeof v);
        v = ~v;
        memcpy(dst + i, &v, sizeof v);
    }
    for (; i < n; ++i) dst[i] = static_cast<unsigned char>(~src[i]);
}
__attribute__((target("avx2"))) void invert_avx2(unsigned char *dst, const unsigned char *src, size_t n) {
    invert_bytes(dst, src, n);
}
void invert_plain(unsigned char *dst, const unsigned char *src, size_t n) { invert_bytes(dst, src, n); }
void copy_inverted(unsigned char *dst, const unsigned char *src, size_t n) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? invert_avx2 : invert_plain)(dst, src, n);
}

// Clears the current page whenever delivery removes it, so nothing reads the freed entry.
void finish_page(My_Scanner *h, pagelink *page) {
    const int32_t n = page->pagenum;
    if (h->job.current_page == page) h->job.current_page = nullptr;
    remove_page_from_pagelink(h, n);
}

// Moves the next `count` lines of the page (whole lines, contiguous in the core's
// buffer) in one copy or one inverting pass; a page's last line ends the page.
int move_lines(My_Scanner *handle, pagelink *page, unsigned char *destination, int max_length, int count, int *length) {
    *length = 0;
    if (handle->job.end_of_job == 1) return RAW_END_OF_JOB;
    if (page->done == page->num_of_pixel) {
        // The end of the page is told at once: the next start waits for what follows.
        handle->job.next_page += 1;
        finish_page(handle, page);
        return RAW_END_OF_PAGE;
    }

    const VC_BMP_DATA &bmp = page->ScannedBmpData;
    const int p = bmp.pixelsPerLine;
    const Layout layout = catalogue::layout(handle->devcap->cur_mode_id);
    const int line = line_bytes(handle, page);
    if (layout != Layout::NONE && max_length < line) {
        switch (layout) {
        case Layout::RGB8: LOG3("get_rawdata_from_vc_bmp:GRFVC_ERROR 1 %d/%d;\n", max_length, p); break;
        case Layout::GRAY8:
            LOG3("get_rawdata_from_vc_bmp:GRFVC_ERROR 2;maxlen = %d width = %d\n", max_length, p);
            break;
        case Layout::LINEART1:
            LOG3("get_rawdata_from_vc_bmp:GRFVC_ERROR 3;maxlen = %d width = %d\n", max_length, line);
            break;
        case Layout::NONE: break;
        }
        return RAW_TOO_SMALL;
    }
    const size_t row = p > 0 ? static_cast<size_t>(page->done / p) : 0;
    const unsigned char *src = bmp.pDataPtr + row * static_cast<size_t>(line);
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(line);
    if (layout == Layout::LINEART1) {
        copy_inverted(destination, src, bytes);
    } else if (bytes > 0) {
        memcpy(destination, src, bytes);
    }
    *length = static_cast<int>(bytes);
    page->done += p * count;
    if (page->done < page->num_of_pixel) return RAW_LINE;
    if (*length == 0) {
        finish_page(handle, page);
        handle->job.next_page += 1;
    }
    LOG3("get_rawdata_from_vc_bmp:GRFVC_END_OF_PAGE;\n");
    return RAW_END_OF_PAGE;
}

// Reads the next line into the page's held buffer and hands out its first piece.
SANE_Status read_line_in_pieces(My_Scanner *handle, pagelink *page, int line, SANE_Byte *data, SANE_Int max_length,
                                SANE_Int *length) {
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

// Lines one read takes: line after line while the one taken was not the page's
// last, more than another line and the margin is left, and the cap is not reached.
// Worked out at once rather than line by line (up to 257 steps on every read): the
// room rule stops at the first k with k * line >= max_length - line - margin.
int lines_for_read(const pagelink *page, int line, int max_length) {
    const int p = page->ScannedBmpData.pixelsPerLine;
    const int64_t left = p > 0 ? (page->num_of_pixel - page->done) / p : 1;
    const int64_t room = int64_t{max_length} - line - READ_MARGIN_BYTES;
    int64_t by_room;
    if (line <= 0) {
        by_room = room > 0 ? MAX_LINES_PER_READ : 1;
    } else {
        by_room = room <= line ? 1 : (room + line - 1) / line;
    }
    const int64_t k = std::min({left, int64_t{MAX_LINES_PER_READ}, by_room});
    return k < 1 ? 1 : static_cast<int>(k);
}

// Fills the buffer with as many whole lines as fit, within the bound of one read.
SANE_Status read_whole_lines(My_Scanner *handle, pagelink *page, SANE_Byte *data, SANE_Int max_length,
                             SANE_Int *length) {
    const int lines = lines_for_read(page, line_bytes(handle, page), max_length);
    int total = 0;
    const int result = move_lines(handle, page, data, max_length, lines, &total);
    *length = total;
    switch (result) {
    case RAW_LINE: return SANE_STATUS_GOOD;
    case RAW_END_OF_PAGE:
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

// A read of a page announced as it began: waits a little for the core to finish it,
// so that a frontend that handles its events between reads stays responsive.
// GOOD with page_announced still set: nothing yet, the read delivers 0 bytes.
SANE_Status settle_announced_page(My_Scanner *h) {
    int skipped = 0;
    scan_module::PageWait how;
    pagelink *page = scan_module::find_page(h, h->job.next_page, &skipped,
                                            scan_module::monotonic_ms() + EMPTY_READ_WAIT_MS, false, &how);
    switch (how) {
    case scan_module::PageWait::TimedOut: return SANE_STATUS_GOOD;
    case scan_module::PageWait::Cancelled: return SANE_STATUS_CANCELLED;
    case scan_module::PageWait::Found: break;
    default:
        // The core stopped without the page it had begun: the batch ends here.
        LOG3("sane_read   : SANE_STATUS_NO_DOCS; page=%d\n", h->job.next_page);
        h->job.page_announced = 0;
        h->job.end_of_job = 1;
        h->job.current_page = nullptr;
        return SANE_STATUS_NO_DOCS;
    }
    h->job.page_announced = 0;
    h->job.current_page = page;
    if (skipped > 0) h->job.next_page += skipped;
    return scan_module::adopt_page_frame(h, page, true);
}

bool same_geometry(const My_Scanner *h, const pagelink *page) {
    return page->pixels_per_line == h->job.frame_ppl && page->lines == h->job.frame_lines;
}

// Redraws the page to the frame the frontend was told: rows cut or completed with
// white (0xFF in every layout of the core: 1-bit rows mark white with 1).
SANE_Status fit_page_to_frame(My_Scanner *h, pagelink *page) {
    LOG3("page %d is %d x %d, announced as %d x %d: fitted\n", page->pagenum, page->pixels_per_line, page->lines,
         h->job.frame_ppl, h->job.frame_lines);
    VC_BMP_DATA &bmp = page->ScannedBmpData;
    const int from_line = line_bytes(h, page);
    VC_BMP_DATA want = bmp;
    want.pixelsPerLine = h->job.frame_ppl;
    want.bytesPerLine = (h->job.frame_ppl + BITS_PER_BYTE - 1) / BITS_PER_BYTE;
    const int to_line = line_bytes_of(h, want.pixelsPerLine, want.bytesPerLine);
    const size_t size = static_cast<size_t>(to_line) *
                        static_cast<size_t>(h->job.frame_lines > 0 ? h->job.frame_lines : 0);
    auto *buf = static_cast<unsigned char *>(BUGCHK_MALLOC(size > 0 ? size : 1));
    if (buf == nullptr) {
        ERROR_DETECT();
        return SANE_STATUS_NO_MEM;
    }
    memset(buf, WHITE_BYTE, size);
    const int rows = std::min(page->lines, h->job.frame_lines);
    const size_t keep = static_cast<size_t>(std::min(from_line, to_line));
    for (int y = 0; y < rows && bmp.pDataPtr != nullptr; ++y)
        memcpy(buf + static_cast<size_t>(y) * static_cast<size_t>(to_line),
               bmp.pDataPtr + static_cast<size_t>(y) * static_cast<size_t>(from_line), keep);
    want.pDataPtr = buf;
    want.lines = h->job.frame_lines;
    want.dataSize = static_cast<int32_t>(size);
    // The reader counts the list's unread pages by their records, under the lock.
    pthread_mutex_lock(&h->job.pagelist_lock);
    unsigned char *old = page->fitted;
    page->fitted = buf;
    bmp = want;
    pthread_mutex_unlock(&h->job.pagelist_lock);
    if (old != nullptr) BUGCHK_FREE(old);
    page->pixels_per_line = h->job.frame_ppl;
    page->lines = h->job.frame_lines;
    page->num_of_pixel = h->job.frame_ppl * h->job.frame_lines;
    page->done = 0;
    return SANE_STATUS_GOOD;
}

}  // namespace

SANE_Status scan_module::adopt_page_frame(My_Scanner *h, pagelink *page, bool announced) {
    const bool deliverable = page->ScannedBmpData.pDataPtr != nullptr;
    if (h->job.pages_started == 1 && !announced) {
        // Size detection, cropping and blank-page removal decide a page's size or
        // whether it comes at all only once the device has it.
        const VC_SCAN_PARAM *p = h->job.scanparam;
        h->job.frame_steady = deliverable && p != nullptr && p->papertype != VC_PAPER_AUTO && p->autoCrop == 0 &&
                              p->blankRemove == 0;
    } else if (!same_geometry(h, page)) {
        // The device's pages do not follow the area: from now on each start waits for its page.
        h->job.frame_steady = 0;
        if (announced && deliverable) return fit_page_to_frame(h, page);
    }
    if (!announced) {
        h->job.frame_ppl = page->pixels_per_line;
        h->job.frame_lines = page->lines;
        h->job.frame_depth = page->depth;
    }
    return SANE_STATUS_GOOD;
}

SANE_Status scan_module::apply_page_status_rule(uint32_t status, int32_t pagenum, bool marker_after_line) {
    if ((status >> scan_module::STATUS_TOP_BYTE_SHIFT) == 0) return SANE_STATUS_GOOD;
    switch (status & scan_module::STATUS_LOW_BYTE_MASK) {
    case 0: return SANE_STATUS_GOOD;
    case VC_ERRKIND_NO_DOCS: LOG3("my_sane_read SANE_STATUS_NO_DOCS; page = %d\n", pagenum); return SANE_STATUS_NO_DOCS;
    case VC_ERRKIND_JAMMED: LOG3("my_sane_read SANE_STATUS_JAMMED;\n"); return SANE_STATUS_JAMMED;
    case VC_ERRKIND_COVER_OPEN: LOG3("my_sane_read SANE_STATUS_COVER_OPEN\n"); return SANE_STATUS_COVER_OPEN;
    default:
        if (!marker_after_line) ERROR_DETECT();
        LOG3("my_sane_read ERR2  status = %x\n", status);
        if (marker_after_line) ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
}

SANE_Status scan_module::fault_status(const pagelink *page) {
    ERROR_DETECT();
    LOG3("my_sane_read SANE_STATUS_IO_ERROR; page %d came with a number out of order (%d)\n", page->pagenum,
         page->core_number);
    return SANE_STATUS_IO_ERROR;
}

extern "C" {

SANE_Status page_status_rule(uint32_t status, int32_t pagenum) {
    return scan_module::apply_page_status_rule(status, pagenum, false);
}

SANE_Status my_sane_read(My_Scanner *handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length) {
    if (length == nullptr || (data == nullptr && max_length > 0)) {
        if (length != nullptr) *length = 0;
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    if (handle->job.cancel.load() == 1) {
        *length = 0;
        return SANE_STATUS_CANCELLED;
    }
    if (handle->job.current_page == nullptr) {
        *length = 0;
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    if (handle->job.page_announced != 0) {
        const SANE_Status st = settle_announced_page(handle);
        if (st != SANE_STATUS_GOOD || handle->job.page_announced != 0) {
            *length = 0;
            return st;
        }
    }
    pagelink *page = handle->job.current_page;
    if (page->status != 0) {
        LOG3("Error detect %x   page=%d\n", page->status, page->pagenum);
        *length = 0;
        if (page->fault != 0) return scan_module::fault_status(page);
        const SANE_Status rule = scan_module::apply_page_status_rule(page->status, page->pagenum, true);
        if (rule != SANE_STATUS_GOOD) return rule;
    }

    if (max_length > 0 && deliver_held(page, data, max_length, length)) return SANE_STATUS_GOOD;
    // SANE lets a frontend read less than a line (scanimage -T reads single bytes):
    // such a buffer gets the next line in pieces instead of a refusal.
    const int line = line_bytes(handle, page);
    if (max_length > 0 && max_length < line && handle->job.end_of_job != 1 && page->done < page->num_of_pixel) {
        return read_line_in_pieces(handle, page, line, data, max_length, length);
    }

    return read_whole_lines(handle, page, data, max_length, length);
}

int get_rawdata_from_vc_bmp(My_Scanner *handle, pagelink *page, unsigned char *destination, int max_length,
                            int *length) {
    return move_lines(handle, page, destination, max_length, 1, length);
}

unsigned char check_next_end_of_job(My_Scanner *handle) {
    const int32_t last = handle->job.last_page_of_job.load();
    const int32_t next = handle->job.next_page;
    if (last > 0 && next >= last) return 1;
    pagelink *page = get_page_from_pagelink(handle, next + 1, nullptr);
    if (page == nullptr) return 1;
    const int32_t last_now = handle->job.last_page_of_job.load();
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
