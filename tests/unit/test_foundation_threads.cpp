// Tracker bookkeeping while two threads allocate and free at once, as the reader
// thread and the frontend's thread do during a scan.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bugchk.h"
#include "foundation_util.h"

namespace {

// Runs the tracked allocator from two threads at once and checks its totals and its table, first
// at MEMCHK level 1, then at level 2. Each worker makes 3000 allocations and hands its last 100
// blocks back through kept. Only after both joins does the test read the counters, compare the
// table with the kept blocks and free them. The table is examined at level 2 alone.
constexpr int kRounds = 3000;
constexpr size_t kKeptPerThread = 100;  // live at the end; both threads together stay below the table's size

void worker(const char *file, std::vector<void *> *kept) {
    std::vector<void *> live;
    for (int i = 0; i < kRounds; ++i) {
        void *p = (i % 3 == 0) ? bugchk_strdup("page", i, file) : bugchk_calloc(2, 16, i, file);
        ASSERT_NE(p, nullptr);
        live.push_back(p);
        // The oldest block goes first, so frees do not simply undo the latest allocation. A thread
        // makes 3000 - 100 = 2900 frees, 5800 for both.
        if (live.size() > kKeptPerThread) {
            bugchk_free(live.front(), i, file);
            live.erase(live.begin());
        }
    }
    *kept = live;
}

TEST(TrackerThreads, CountsAndTableStayExact) {
    for (int level : {1, 2}) {
        const std::string line = "MEMCHK=" + std::to_string(level) + "\n";
        foundation::settings(line.c_str());
        nLogFile = 0;
        bugchk_start();
        foundation::settings(nullptr);
        // Zeroed after bugchk_start and before the threads exist, so the exact totals below count
        // only this round.
        nMallocCnt = 0;
        nFreeCnt = 0;
        malloc_tbl_count = 0;

        std::vector<void *> kept_a, kept_b;
        std::thread a(worker, "reader", &kept_a);
        std::thread b(worker, "frontend", &kept_b);
        a.join();
        b.join();

        EXPECT_EQ(nMallocCnt, 2 * kRounds) << level;
        EXPECT_EQ(nFreeCnt, 2 * (kRounds - static_cast<int>(kKeptPerThread))) << level;
        if (level == 2) {
            ASSERT_EQ(malloc_tbl_count, 2 * static_cast<int>(kKeptPerThread));
            std::set<void *> expected(kept_a.begin(), kept_a.end());
            expected.insert(kept_b.begin(), kept_b.end());
            std::set<void *> recorded;
            for (int i = 0; i < malloc_tbl_count; ++i) {
                recorded.insert(malloc_tbl[i].block);
                const std::string file = malloc_tbl[i].file;
                EXPECT_TRUE(file == "reader" || file == "frontend") << file;
            }
            // Sets ignore table order, yet a block recorded twice still shows: 200 entries would
            // then give fewer than 200 addresses.
            EXPECT_EQ(recorded, expected);
        }
        for (void *p : kept_a) bugchk_free(p, 1, "t");
        for (void *p : kept_b) bugchk_free(p, 1, "t");
        EXPECT_EQ(nMallocCnt, nFreeCnt);
        if (level == 2) {
            EXPECT_EQ(malloc_tbl_count, 0);
        }
    }
    memchk = 0;
}

}  // namespace
