// sane_read delivery of whole pages, in-process against the simulated core, next to
// baselines measured in the same run on the same bytes in the same pieces, copied
// from the very page sane_read has just delivered (the core's buffer, written by the
// reader thread; it stays the core's until the read that answers EOF frees it):
//   - memcpy;
//   - for 1-bit pages also a vectorised copy-and-invert (delivery inverts every byte).
// Before each side's clock starts the page is settled alike (settle_source), both
// sides write to the same destination, and they take turns at going first. The
// timing of a page stops at its last bytes, before the read that answers EOF.
// Every case runs 8 x RUNS times (1-bit cases 20 x RUNS); each run prints one line,
// the caller takes min and median:
//   read <case> <buffer> <seconds> <baseline> <seconds> [<baseline> <seconds>]
//   bench_scan DEVICE DPI WIDTH_MM HEIGHT_MM RUNS   (run inside the sandbox by bench/bench.py)
#include <sane/sane.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include "kavrin1.h"
#include "option.h"
#include "scan.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool set_text(SANE_Handle h, int index, const char *text) {
    char buf[256] = {};
    strncpy(buf, text, sizeof buf - 1);
    return sane_kavrin1_control_option(h, index, SANE_ACTION_SET_VALUE, buf, nullptr) == SANE_STATUS_GOOD;
}
bool set_word(SANE_Handle h, int index, SANE_Word w) {
    return sane_kavrin1_control_option(h, index, SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD;
}

// A destination at the start of a memory page. Where two heap blocks begin differs
// by 16 bytes from one to the next, and a 32-byte vector store that straddles cache
// lines costs a quarter more on 1-bit pages: every side writes here.
class Buffer {
public:
    static constexpr size_t PAGE = 4096;
    explicit Buffer(size_t size) : raw_(size + PAGE), size_(size) {
        const auto at = reinterpret_cast<uintptr_t>(raw_.data());
        data_ = raw_.data() + (PAGE - at % PAGE) % PAGE;
    }
    unsigned char *data() { return data_; }
    size_t size() const { return size_; }
    unsigned char &operator[](size_t i) { return data_[i]; }

private:
    std::vector<unsigned char> raw_;
    unsigned char *data_;
    size_t size_;
};

// Puts the page in the same state before each side's clock starts: its address
// translations loaded (a read of every memory page) and its bytes written back from
// every cache. Without the flush a run's speed hung on where the scheduler had put
// the writing thread (rows just written by the other core read back at half the
// speed of rows in this core's cache), and the ratios of five runs ranged from 0.55
// to 1.15; without the translations the side that went first lost 5 % on a 1-bit page.
void settle_source(const unsigned char *p, size_t n) {
    constexpr size_t MEMORY_PAGE = 4096;
    unsigned sum = 0;
    for (size_t i = 0; i < n; i += MEMORY_PAGE) sum += static_cast<const volatile unsigned char *>(p)[i];
    asm volatile("" : : "r"(sum));
#if defined(__x86_64__) || defined(__i386__)
    constexpr size_t CACHE_LINE = 64;
    for (size_t i = 0; i < n; i += CACHE_LINE) _mm_clflush(p + i);
    if (n > 0) _mm_clflush(p + n - 1);
    _mm_mfence();
#else
    (void)p;
    (void)n;
#endif
}

// Vectorised whatever the build's flags: 32-byte vectors, AVX2 where the CPU has it
// (chosen at run time rather than through an ifunc, which sanitiser runtimes break).
using Vec = unsigned char __attribute__((vector_size(32)));
__attribute__((always_inline)) inline void copy_invert_body(unsigned char *dst, const unsigned char *src, size_t n) {
    size_t i = 0;
    for (; i + sizeof(Vec) <= n; i += sizeof(Vec)) {
        Vec v;
        memcpy(&v, src + i, sizeof v);
        v = ~v;
        memcpy(dst + i, &v, sizeof v);
    }
    for (; i < n; ++i) dst[i] = static_cast<unsigned char>(~src[i]);
}
__attribute__((target("avx2"))) void copy_invert_avx2(unsigned char *dst, const unsigned char *src, size_t n) {
    copy_invert_body(dst, src, n);
}
void copy_invert_plain(unsigned char *dst, const unsigned char *src, size_t n) { copy_invert_body(dst, src, n); }
void copy_invert(unsigned char *dst, const unsigned char *src, size_t n) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? copy_invert_avx2 : copy_invert_plain)(dst, src, n);
}

// Seconds to move the pieces from `src` on with `move`, the page settled first.
template <typename Move>
double move_pieces(const unsigned char *page, size_t page_size, const unsigned char *src, Buffer &out,
                   const std::vector<int> &pieces, Move move) {
    volatile unsigned char sink = 0;
    settle_source(page, page_size);
    const auto t0 = Clock::now();
    for (int n : pieces) {
        move(out.data(), src, static_cast<size_t>(n));
        src += n;
        sink = sink + out[static_cast<size_t>(n) - 1];
    }
    const double t = seconds_since(t0);
    (void)sink;
    return t;
}

struct Timing {
    double read = -1, memcpy = 0, invert = 0;
    size_t bytes = 0;
};

// One page: sane_read's seconds from after its first read (which waits for the core
// to draw the page; delivery is what is measured) to the read that returns the
// page's last bytes, and the baselines on the same page and pieces. The read that
// answers EOF is left out: it may wait for the reader thread to tell whether another
// page follows (seen at 0.1-0.2 ms), a hand-over between threads that the baselines
// have no counterpart for and that swamps a 1-bit page's few hundred microseconds.
// Whichever side copied a page second was seen up to 8 % faster, the page settled
// or not; so `baselines_first` takes turns, and the baselines then move
// the pieces of the same case's previous page (`*pieces`, the same for every page of
// a case; a page cut otherwise fails the run). *pieces gets this page's pieces.
Timing time_page(SANE_Handle h, Buffer &buf, bool inverts, bool baselines_first, std::vector<int> *pieces) {
    Timing t;
    if (sane_kavrin1_start(h) != SANE_STATUS_GOOD) return t;
    SANE_Parameters par{};
    if (sane_kavrin1_get_parameters(h, &par) != SANE_STATUS_GOOD || par.bytes_per_line <= 0 || par.lines <= 0) return t;
    SANE_Int len = 0;
    SANE_Status st = sane_kavrin1_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
    const pagelink *page = static_cast<My_Scanner *>(h)->job.current_page;
    if (st != SANE_STATUS_GOOD || page == nullptr || page->ScannedBmpData.dataSize <= 0) return t;
    const unsigned char *data = page->ScannedBmpData.pDataPtr;
    const auto size = static_cast<size_t>(page->ScannedBmpData.dataSize);
    const unsigned char *from = data + len;
    const auto baselines = [&](const std::vector<int> &cut) {
        t.memcpy = move_pieces(data, size, from, buf, cut,
                               [](unsigned char *d, const unsigned char *s, size_t n) { memcpy(d, s, n); });
        if (inverts) t.invert = move_pieces(data, size, from, buf, cut, copy_invert);
    };
    if (baselines_first && !pieces->empty()) baselines(*pieces);
    settle_source(data, size);
    // The frame's size tells when the last bytes have come, so the clock is read once
    // and not after every read (which would add its own cost to every piece).
    const size_t frame = static_cast<size_t>(par.bytes_per_line) * static_cast<size_t>(par.lines);
    size_t got = static_cast<size_t>(len);
    std::vector<int> cut;
    cut.reserve(frame / buf.size() + 2);
    const auto t0 = Clock::now();
    while (st == SANE_STATUS_GOOD && got < frame) {
        st = sane_kavrin1_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
        if (st == SANE_STATUS_GOOD) {
            got += static_cast<size_t>(len);
            cut.push_back(len);
        }
    }
    const double read = seconds_since(t0);
    const bool same_cut = !baselines_first || cut == *pieces;
    if (st == SANE_STATUS_GOOD && !cut.empty() && same_cut) {
        t.bytes = got - static_cast<size_t>(from - data);
        if (!baselines_first) baselines(cut);
        st = sane_kavrin1_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
        if (st == SANE_STATUS_EOF) t.read = read;
    }
    *pieces = std::move(cut);
    sane_kavrin1_cancel(h);
    return t;
}

struct Mode {
    const char *label;  // the backend's mode label
    const char *name;   // the case in the table
    bool inverts;
};
constexpr Mode MODES[] = {
    {"24bit Color[Fast]", "colour", false},
    {"True Gray", "gray", false},
    {"Black & White", "1-bit", true},
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s DEVICE DPI WIDTH_MM HEIGHT_MM RUNS\n", argv[0]);
        return 2;
    }
    const int dpi = atoi(argv[2]);
    const double width_mm = atof(argv[3]), height_mm = atof(argv[4]);
    const int runs = atoi(argv[5]);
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
    if (!set_text(h, optScanSrc, "FlatBed") || !set_word(h, optResolution, dpi) || !set_word(h, optTLX, 0) ||
        !set_word(h, optTLY, 0) || !set_word(h, optBRX, SANE_FIX(width_mm)) ||
        !set_word(h, optBRY, SANE_FIX(height_mm))) {
        fprintf(stderr, "options refused\n");
        return 1;
    }
    int rc = 0;
    for (const Mode &m : MODES) {
        if (!set_text(h, optMode, m.label)) {
            fprintf(stderr, "mode %s refused\n", m.label);
            return 1;
        }
        for (size_t buffer : {size_t{32} << 10, size_t{1} << 20}) {
            Buffer buf(buffer);
            // Single runs spread by a tenth either way, and a case's first runs were
            // seen slower than its later ones: every case runs eight times RUNS, and a
            // 1-bit page, which moves in a few hundred microseconds where one
            // preemption shifts a run by half, twenty times. (Pages after the first
            // are drawn over the last one, so all of it takes a second or two.)
            const int case_runs = runs * (m.inverts ? 20 : 8);
            std::vector<int> pieces;
            for (int i = 0; i < case_runs && rc == 0; ++i) {
                const Timing t = time_page(h, buf, m.inverts, i % 2 == 1, &pieces);
                if (t.read < 0) {
                    fprintf(stderr, "scan in %s failed\n", m.label);
                    rc = 1;
                    break;
                }
                printf("read %s %zu %.9f memcpy %.9f", m.name, buffer, t.read, t.memcpy);
                if (m.inverts) printf(" invert %.9f", t.invert);
                printf(" bytes %zu\n", t.bytes);
                fflush(stdout);
            }
        }
    }
    sane_kavrin1_close(h);
    sane_kavrin1_exit();
    return rc;
}
