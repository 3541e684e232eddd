// Cost of the tracked allocator at each level, as a ratio to the plain system
// allocator measured in the same run, and of a trace-log call with the log off.
// Touches no file: the levels are set through the exported globals.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bugchk.h"

namespace {

constexpr int kRounds = 200000;
constexpr int kLive = 400;  // blocks kept alive, so a level-2 free walks a realistic table

using Clock = std::chrono::steady_clock;

template <class Alloc, class Free>
double run(Alloc alloc, Free release) {
    std::vector<void *> live(kLive, nullptr);
    const auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        void *&slot = live[static_cast<size_t>(i) % kLive];
        if (slot != nullptr) release(slot);
        slot = alloc(static_cast<size_t>(16 + i % 256));
    }
    for (void *p : live) release(p);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
    nLogFile = 0;
    const double base = run([](size_t n) { return calloc(1, n); }, [](void *p) { free(p); });
    printf("plain calloc/free: %.3f s for %d rounds (baseline)\n", base, kRounds);

    malloc_tbl = static_cast<MALLOC_TBL_ENTRY *>(calloc(MALLOC_TBL_MAX, sizeof(MALLOC_TBL_ENTRY)));
    for (int level : {0, 1, 2}) {
        memchk = level;
        malloc_tbl_count = 0;
        const double t = run([](size_t n) { return bugchk_malloc(n, 1, "bench"); },
                             [](void *p) { bugchk_free(p, 2, "bench"); });
        printf("tracked, level %d: ratio %.2f\n", level, t / base);
    }
    memchk = 0;

    const auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) writelog("bench", i, 3, "value %d\n", i);
    const double off = std::chrono::duration<double>(Clock::now() - t0).count();
    printf("writelog with the log off: ratio %.3f to one plain allocation and free\n", off / base);
    return 0;
}
