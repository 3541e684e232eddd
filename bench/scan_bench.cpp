// sane_read throughput of whole pages, in-process against the simulated core, next
// to a plain memcpy of the same number of bytes in the same buffer sizes, measured
// in the same run. The ratio is the figure; absolute times depend on the machine.
//   bench_scan DEVICE      (run by scripts/bench inside the sandbox)
#include <sane/sane.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kavrin1.h"
#include "option.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PAGE_DPI = 600;
constexpr double A4_WIDTH_MM = 210.0, A4_HEIGHT_MM = 297.0;
constexpr int REPEATS = 3;  // best of, to damp noise from other work on the machine

bool set_text(SANE_Handle h, int index, const char *text) {
    char buf[256] = {};
    strncpy(buf, text, sizeof buf - 1);
    return sane_kavrin1_control_option(h, index, SANE_ACTION_SET_VALUE, buf, nullptr) == SANE_STATUS_GOOD;
}
bool set_word(SANE_Handle h, int index, SANE_Word w) {
    return sane_kavrin1_control_option(h, index, SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD;
}

// Seconds spent in sane_read for one page (the page is complete in the core before
// the first read, so this is delivery alone); bytes through *bytes.
double read_page(SANE_Handle h, size_t buffer, long *bytes) {
    if (sane_kavrin1_start(h) != SANE_STATUS_GOOD) return -1;
    std::vector<SANE_Byte> buf(buffer);
    long total = 0;
    SANE_Int len = 0;
    SANE_Status st;
    const auto t0 = Clock::now();
    while ((st = sane_kavrin1_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len)) == SANE_STATUS_GOOD)
        total += len;
    const auto t1 = Clock::now();
    sane_kavrin1_cancel(h);
    *bytes = total;
    return st == SANE_STATUS_EOF ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

// The baseline: the same bytes copied from one page-sized block in the same pieces.
double copy_page(long bytes, size_t buffer) {
    std::vector<unsigned char> page(static_cast<size_t>(bytes), 0x5A), out(buffer);
    volatile unsigned char sink = 0;
    const auto t0 = Clock::now();
    for (long off = 0; off < bytes; off += static_cast<long>(buffer)) {
        const size_t n = std::min(buffer, static_cast<size_t>(bytes - off));
        memcpy(out.data(), page.data() + off, n);
        sink = sink + out[n - 1];
    }
    const auto t1 = Clock::now();
    (void)sink;
    return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    SANE_Int version = 0;
    if (sane_kavrin1_init(&version, nullptr) != SANE_STATUS_GOOD) {
        fprintf(stderr, "init failed\n");
        return 1;
    }
    SANE_Handle h = nullptr;
    if (sane_kavrin1_open(argv[1], &h) != SANE_STATUS_GOOD) {
        fprintf(stderr, "open %s failed\n", argv[1]);
        return 1;
    }
    int rc = 0;
    if (!set_text(h, optScanSrc, "FlatBed") || !set_word(h, optResolution, PAGE_DPI) ||
        !set_word(h, optTLX, 0) || !set_word(h, optTLY, 0) || !set_word(h, optBRX, SANE_FIX(A4_WIDTH_MM)) ||
        !set_word(h, optBRY, SANE_FIX(A4_HEIGHT_MM))) {
        fprintf(stderr, "options refused\n");
        return 1;
    }
    printf("sane_read of one %d dpi A4 page vs memcpy of the same bytes (best of %d)\n", PAGE_DPI, REPEATS);
    printf("%-18s %8s %10s %12s %12s %s\n", "mode", "buffer", "MB", "read MB/s", "memcpy MB/s", "time read/memcpy");
    for (const char *mode : {"24bit Color[Fast]", "Black & White"}) {
        if (!set_text(h, optMode, mode)) {
            fprintf(stderr, "mode %s refused\n", mode);
            return 1;
        }
        for (size_t buffer : {size_t{32768}, size_t{1} << 20}) {
            double best_read = 1e30, best_copy = 1e30;
            long bytes = 0;
            for (int i = 0; i < REPEATS; ++i) {
                const double r = read_page(h, buffer, &bytes);
                if (r < 0) {
                    fprintf(stderr, "scan in %s failed\n", mode);
                    rc = 1;
                    break;
                }
                best_read = std::min(best_read, r);
                best_copy = std::min(best_copy, copy_page(bytes, buffer));
            }
            if (rc != 0) break;
            const double mb = static_cast<double>(bytes) / 1e6;
            printf("%-18s %8zu %10.1f %12.0f %12.0f %8.2f\n", mode, buffer, mb, mb / best_read, mb / best_copy,
                   best_read / best_copy);
        }
    }
    sane_kavrin1_close(h);
    sane_kavrin1_exit();
    return rc;
}
