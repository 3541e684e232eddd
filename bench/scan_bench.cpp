// sane_read delivery of whole pages, in-process against the simulated core, next to
// baselines measured in the same run on the same bytes in the same pieces:
//   - memcpy from a page-sized block that another thread has just written (as the
//     reader thread writes the core's page), so the source is not hot in this core's cache;
//   - for 1-bit pages also a vectorised copy-and-invert (delivery inverts every byte).
// sane_read and the baselines write to buffers at the same (64-byte) alignment; the
// timing of a page stops at its last bytes, before the read that answers EOF.
// Every case runs RUNS times (1-bit cases five times that); each run prints one line,
// the caller takes min and median:
//   read <case> <buffer> <seconds> <baseline> <seconds> [<baseline> <seconds>]
//   bench_scan DEVICE DPI WIDTH_MM HEIGHT_MM RUNS   (run inside the sandbox by bench/bench.py)
#include <sane/sane.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kavrin1.h"
#include "option.h"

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

// A destination buffer at a 64-byte boundary. Where two heap blocks begin differs by
// 16 bytes from one to the next, and a 32-byte vector store that straddles cache
// lines costs a quarter more on 1-bit pages: sane_read's buffer and the baselines'
// must sit alike for the ratio to compare the work and not the addresses.
class Buffer {
public:
    explicit Buffer(size_t size) : raw_(size + 63), size_(size) {
        const auto at = reinterpret_cast<uintptr_t>(raw_.data());
        data_ = raw_.data() + ((64 - at % 64) % 64);
    }
    unsigned char *data() { return data_; }
    size_t size() const { return size_; }
    unsigned char &operator[](size_t i) { return data_[i]; }

private:
    std::vector<unsigned char> raw_;
    unsigned char *data_;
    size_t size_;
};

// Seconds spent in sane_read for one page after its first read returned (the first
// read waits for the core to draw the page; delivery is what is measured) up to the
// read that returns the page's last bytes. The read that answers EOF is left out: it
// may wait for the reader thread to tell whether another page follows (seen at
// 0.1-0.2 ms), a hand-over between threads that the baselines have no counterpart
// for and that swamps a 1-bit page's few hundred microseconds of copying. The byte
// counts of the timed reads go to *pieces, so the baselines move the same pieces.
double read_page(SANE_Handle h, Buffer &buf, std::vector<int> *pieces) {
    pieces->clear();
    if (sane_kavrin1_start(h) != SANE_STATUS_GOOD) return -1;
    SANE_Int len = 0;
    SANE_Status st = sane_kavrin1_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
    const auto t0 = Clock::now();
    double t = 0;
    while (st == SANE_STATUS_GOOD) {
        st = sane_kavrin1_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
        if (st == SANE_STATUS_GOOD) {
            t = seconds_since(t0);
            pieces->push_back(len);
        }
    }
    sane_kavrin1_cancel(h);
    return st == SANE_STATUS_EOF ? t : -1;
}

// Another thread writes the whole source, as the reader thread writes a page.
void write_elsewhere(std::vector<unsigned char> &page, unsigned char value) {
    std::thread([&page, value] { memset(page.data(), value, page.size()); }).join();
}

double copy_pieces(const std::vector<unsigned char> &page, Buffer &out,
                   const std::vector<int> &pieces) {
    volatile unsigned char sink = 0;
    const unsigned char *src = page.data();
    const auto t0 = Clock::now();
    for (int n : pieces) {
        memcpy(out.data(), src, static_cast<size_t>(n));
        src += n;
        sink = sink + out[static_cast<size_t>(n) - 1];
    }
    const double t = seconds_since(t0);
    (void)sink;
    return t;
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

double invert_pieces(const std::vector<unsigned char> &page, Buffer &out,
                     const std::vector<int> &pieces) {
    volatile unsigned char sink = 0;
    const unsigned char *src = page.data();
    const auto t0 = Clock::now();
    for (int n : pieces) {
        copy_invert(out.data(), src, static_cast<size_t>(n));
        src += n;
        sink = sink + out[static_cast<size_t>(n) - 1];
    }
    const double t = seconds_since(t0);
    (void)sink;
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
    std::vector<int> pieces;
    for (const Mode &m : MODES) {
        if (!set_text(h, optMode, m.label)) {
            fprintf(stderr, "mode %s refused\n", m.label);
            return 1;
        }
        for (size_t buffer : {size_t{32} << 10, size_t{1} << 20}) {
            Buffer buf(buffer), out(buffer);
            std::vector<unsigned char> page;
            // A 1-bit page moves in a few hundred microseconds, where one preemption
            // shifts a run by half: five times the runs keep its medians steady.
            const int case_runs = m.inverts ? runs * 5 : runs;
            for (int i = 0; i < case_runs && rc == 0; ++i) {
                const double r = read_page(h, buf, &pieces);
                if (r < 0 || pieces.empty()) {
                    fprintf(stderr, "scan in %s failed\n", m.label);
                    rc = 1;
                    break;
                }
                size_t bytes = 0;
                for (int n : pieces) bytes += static_cast<size_t>(n);
                page.resize(bytes);
                write_elsewhere(page, static_cast<unsigned char>(0x5A + i));
                const double c = copy_pieces(page, out, pieces);
                printf("read %s %zu %.9f memcpy %.9f", m.name, buffer, r, c);
                if (m.inverts) {
                    write_elsewhere(page, static_cast<unsigned char>(0xA5 + i));
                    printf(" invert %.9f", invert_pieces(page, out, pieces));
                }
                printf(" bytes %zu\n", bytes);
                fflush(stdout);
            }
        }
    }
    sane_kavrin1_close(h);
    sane_kavrin1_exit();
    return rc;
}
