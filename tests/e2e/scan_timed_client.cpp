// A SANE frontend that times every call, for the misbehaving-core tests: opens DEVICE
// through libsane (the dll meta-backend) in "True Gray" from SOURCE and runs the steps
// in order, printing one line per call: "CALL STATUS SECONDS" (STATUS as in SANE_STATUS_*).
//   scan_timed_client DEVICE SOURCE STEP...
// Steps:
//   batch          start and read until a start or read answers an error (NO_DOCS at
//                  the end); page k is written to c<k>.pgm; ends with "pages N"
//   cancel-at:MS   from another thread, sane_cancel MS ms from now
//   start          one sane_start (and, when GOOD, the reads of that page to c0.pgm)
//   until-ready    sane_start again while it answers DEVICE_BUSY (at most 30 s); the
//                  line gives the last answer and the time all of them took
//   close, exit    sane_close, sane_exit
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

SANE_Handle handle = nullptr;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

const char *status_name(SANE_Status st) {
    switch (st) {
    case SANE_STATUS_GOOD: return "GOOD";
    case SANE_STATUS_UNSUPPORTED: return "UNSUPPORTED";
    case SANE_STATUS_CANCELLED: return "CANCELLED";
    case SANE_STATUS_DEVICE_BUSY: return "DEVICE_BUSY";
    case SANE_STATUS_INVAL: return "INVAL";
    case SANE_STATUS_EOF: return "EOF";
    case SANE_STATUS_JAMMED: return "JAMMED";
    case SANE_STATUS_NO_DOCS: return "NO_DOCS";
    case SANE_STATUS_COVER_OPEN: return "COVER_OPEN";
    case SANE_STATUS_IO_ERROR: return "IO_ERROR";
    case SANE_STATUS_NO_MEM: return "NO_MEM";
    case SANE_STATUS_ACCESS_DENIED: return "ACCESS_DENIED";
    }
    return "?";
}

void report(const char *call, SANE_Status st, Clock::time_point t0) {
    printf("%s %s %.3f\n", call, status_name(st), since(t0));
    fflush(stdout);
}

bool set_text(const char *name, const char *value) {
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(handle, i);
        if (d == nullptr) return false;
        if (d->name == nullptr || strcmp(d->name, name) != 0) continue;
        std::vector<char> v(static_cast<size_t>(d->size), '\0');
        strncpy(v.data(), value, v.size() - 1);
        return sane_control_option(handle, i, SANE_ACTION_SET_VALUE, v.data(), nullptr) == SANE_STATUS_GOOD;
    }
}

// Reads the current page into FILE as a PGM; the read's final status.
SANE_Status read_page(const std::string &file) {
    SANE_Parameters p{};
    sane_get_parameters(handle, &p);
    std::vector<SANE_Byte> data, buf(32768);
    SANE_Status st;
    SANE_Int len = 0;
    const auto t0 = Clock::now();
    while ((st = sane_read(handle, buf.data(), static_cast<SANE_Int>(buf.size()), &len)) == SANE_STATUS_GOOD)
        data.insert(data.end(), buf.begin(), buf.begin() + len);
    report("read", st, t0);
    if (st != SANE_STATUS_EOF) return st;
    FILE *f = fopen(file.c_str(), "wb");
    if (f == nullptr) return SANE_STATUS_IO_ERROR;
    fprintf(f, "P5\n%d %zu\n255\n", p.pixels_per_line,
            p.pixels_per_line > 0 ? data.size() / static_cast<size_t>(p.pixels_per_line) : 0);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    return st;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s DEVICE SOURCE STEP...\n", argv[0]);
        return 2;
    }
    SANE_Int version = 0;
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) return 1;
    SANE_Status st = sane_open(argv[1], &handle);
    if (st != SANE_STATUS_GOOD) {
        fprintf(stderr, "open: %s\n", sane_strstatus(st));
        return 1;
    }
    if (!set_text(SANE_NAME_SCAN_SOURCE, argv[2]) || !set_text(SANE_NAME_SCAN_MODE, "True Gray")) {
        fprintf(stderr, "options refused\n");
        return 1;
    }
    std::vector<std::thread> cancellers;
    for (int i = 3; i < argc; ++i) {
        const std::string step = argv[i];
        const auto t0 = Clock::now();
        if (step == "batch") {
            int pages = 0;
            for (;;) {
                const auto ts = Clock::now();
                st = sane_start(handle);
                report("start", st, ts);
                if (st != SANE_STATUS_GOOD) break;
                if (read_page("c" + std::to_string(pages + 1) + ".pgm") != SANE_STATUS_EOF) break;
                ++pages;
            }
            printf("pages %d\n", pages);
        } else if (step.compare(0, 10, "cancel-at:") == 0) {
            const int ms = atoi(step.c_str() + 10);
            cancellers.emplace_back([ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                const auto tc = Clock::now();
                sane_cancel(handle);
                report("cancel", SANE_STATUS_GOOD, tc);
            });
        } else if (step == "start") {
            st = sane_start(handle);
            report("start", st, t0);
            if (st == SANE_STATUS_GOOD) read_page("c0.pgm");
        } else if (step == "until-ready") {
            while ((st = sane_start(handle)) == SANE_STATUS_DEVICE_BUSY && since(t0) < 30)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            report("until-ready", st, t0);
            if (st == SANE_STATUS_GOOD) read_page("c0.pgm");
        } else if (step == "close") {
            for (auto &t : cancellers) t.join();
            cancellers.clear();
            sane_close(handle);
            report("close", SANE_STATUS_GOOD, t0);
        } else if (step == "exit") {
            sane_exit();
            report("exit", SANE_STATUS_GOOD, t0);
        } else {
            fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
    }
    for (auto &t : cancellers) t.join();
    return 0;
}
