// What a frontend waits for, through the dll meta-backend like scanimage, so that our
// backend and the sane `test` backend are measured by the same code in the same run:
//   bench_frontend DEVICE PAGES RUNS [OPTION=VALUE...]
// Each run opens DEVICE, sets the options in order and scans PAGES pages with one
// sane_start each, printing per page
//   first <seconds from sane_start to the first byte>
//   gap <seconds from the end of the previous page to the first byte of this one>
// per run "init <seconds of sane_init + sane_get_devices>", and once the frame the
// options give: "geometry <pixels per line> <lines> <bytes per line>".
#include <sane/sane.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

bool set_option(SANE_Handle h, const std::string &assignment) {
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = assignment.substr(0, eq), value = assignment.substr(eq + 1);
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
        if (d == nullptr) break;
        if (d->name == nullptr || name != d->name) continue;
        std::vector<char> buf(static_cast<size_t>(d->size) + 1, 0);
        SANE_Word w = 0;
        void *p = &w;
        switch (d->type) {
        case SANE_TYPE_STRING:
            strncpy(buf.data(), value.c_str(), buf.size() - 1);
            p = buf.data();
            break;
        case SANE_TYPE_FIXED: w = SANE_FIX(atof(value.c_str())); break;
        default: w = atoi(value.c_str()); break;
        }
        return sane_control_option(h, i, SANE_ACTION_SET_VALUE, p, nullptr) == SANE_STATUS_GOOD;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s DEVICE PAGES RUNS [OPTION=VALUE...]\n", argv[0]);
        return 2;
    }
    const int pages = atoi(argv[2]), runs = atoi(argv[3]);
    std::vector<SANE_Byte> buf(32 << 10);  // scanimage's buffer size
    for (int r = 0; r < runs; ++r) {
        const auto i0 = Clock::now();
        SANE_Int version = 0;
        const SANE_Device **list = nullptr;
        if (sane_init(&version, nullptr) != SANE_STATUS_GOOD ||
            sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD) {
            fprintf(stderr, "init failed\n");
            return 1;
        }
        printf("init %.9f\n", between(i0, Clock::now()));
        SANE_Handle h = nullptr;
        if (sane_open(argv[1], &h) != SANE_STATUS_GOOD) {
            fprintf(stderr, "open %s failed\n", argv[1]);
            return 1;
        }
        for (int a = 4; a < argc; ++a)
            if (!set_option(h, argv[a])) {
                fprintf(stderr, "option %s refused\n", argv[a]);
                return 1;
            }
        SANE_Parameters par{};
        if (r == 0 && sane_get_parameters(h, &par) == SANE_STATUS_GOOD)
            printf("geometry %d %d %d\n", par.pixels_per_line, par.lines, par.bytes_per_line);
        Clock::time_point end_of_last{};
        for (int p = 0; p < pages; ++p) {
            const auto t0 = Clock::now();
            if (sane_start(h) != SANE_STATUS_GOOD) {
                fprintf(stderr, "start of page %d failed\n", p + 1);
                return 1;
            }
            SANE_Int len = 0;
            SANE_Status st;
            while ((st = sane_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len)) == SANE_STATUS_GOOD &&
                   len == 0) {
            }
            const auto first = Clock::now();
            if (st != SANE_STATUS_GOOD) {
                fprintf(stderr, "page %d brought no data: %s\n", p + 1, sane_strstatus(st));
                return 1;
            }
            printf("first %.9f\n", between(t0, first));
            if (p > 0) printf("gap %.9f\n", between(end_of_last, first));
            while ((st = sane_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len)) == SANE_STATUS_GOOD) {
            }
            end_of_last = Clock::now();
            if (st != SANE_STATUS_EOF) {
                fprintf(stderr, "page %d ended with %s\n", p + 1, sane_strstatus(st));
                return 1;
            }
        }
        sane_cancel(h);
        sane_close(h);
        sane_exit();
        fflush(stdout);
    }
    return 0;
}
