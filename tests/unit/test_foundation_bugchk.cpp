// Tracked allocator: levels, guard marks, the live-block table and the leak report.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bugchk.h"
#include "foundation_util.h"

using foundation::Capture;
using foundation::settings;

namespace {

// Tests the debugging allocator through its globals and its messages on standard error. Each case
// picks a level, allocates and frees through the bugchk_ functions, and compares the counters, the
// block table and the captured text. A nonzero level puts guard marks around blocks and counts
// calls, and from level 2 a table of live blocks is kept as well. Cases on bugchk_start and
// bugchk_end across several runs use a child process, so the globals they change do not reach the
// others.
constexpr uint64_t kMark = 0x53545244;

// Sets the tracking level through the settings file, as sane_init does, and starts
// the counters and the table from empty so each case sees only its own blocks.
void track(int level) {
    // The level must not change while a block is live, because guarded blocks carry a header that
    // plain ones lack. The cases therefore free their blocks at the level that made them.
    const std::string line = "MEMCHK=" + std::to_string(level) + "\n";
    settings(line.c_str());
    unsetenv("kvscan5_memchk");  // level 0 in the file would fall back to it
    nLogFile = 0;
    bugchk_start();
    // The level was read by bugchk_start, so the settings can go back to their default at once and
    // do not reach later tests.
    settings(nullptr);
    // bugchk_start does not clear these counters itself, so counts from an earlier case would
    // otherwise show up in the next leak report.
    nMallocCnt = 0;
    nFreeCnt = 0;
    if (malloc_tbl != nullptr) memset(malloc_tbl, 0, sizeof(MALLOC_TBL_ENTRY) * MALLOC_TBL_MAX);
    // A full table no longer removes entries, so setting the count back is what makes it usable
    // after FullTableFreezes.
    malloc_tbl_count = 0;
}

// Bare digits without 0x, as the leak report and the trace print addresses. The messages about bad
// frees use %p instead.
std::string hex(const void *p) {
    char buf[32];
    snprintf(buf, sizeof buf, "%lx", reinterpret_cast<unsigned long>(p));
    return buf;
}

// Copies instead of dereferencing, because the end mark follows the data directly and may be
// unaligned: for a 10-byte block it starts at offset 10. Negative offsets reach the header.
uint64_t word_at(const void *p, ptrdiff_t offset) {
    uint64_t w;
    memcpy(&w, static_cast<const unsigned char *>(p) + offset, sizeof w);
    return w;
}

// TearDown runs even when an ASSERT ends the test early, so the next one never inherits a tracking
// level.
class Tracker : public ::testing::Test {
protected:
    void TearDown() override { track(0); }
};

TEST_F(Tracker, LevelZeroIsThePlainAllocator) {
    track(0);
    Capture err;
    auto *p = static_cast<unsigned char *>(bugchk_malloc(32, 1, "t"));
    auto *q = static_cast<unsigned char *>(bugchk_calloc(4, 8, 2, "t"));
    char *s = bugchk_strdup("text", 3, "t");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(s, nullptr);
    // Both blocks are 32 bytes long, so one loop covers them. bugchk_malloc has to return zeroed
    // memory too, not just the calloc variant.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(p[i] | q[i], 0);
    EXPECT_STREQ(s, "text");
    bugchk_free(p, 4, "t");
    bugchk_free(q, 5, "t");
    bugchk_free(s, 6, "t");
    // Silent at this level. At level 1 the same call is reported and counted.
    bugchk_free(nullptr, 7, "t");
    bugchk_end();
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(nMallocCnt, 0);
    EXPECT_EQ(nFreeCnt, 0);
}

TEST_F(Tracker, GuardedBlockLayout) {
    // Any nonzero level guards blocks, negative ones included.
    for (int level : {1, 2, -3}) {
        track(level);
        // Size 0 still gives a usable pointer, with the end mark right at p. For size 10 the mark
        // takes bytes 10 to 17.
        for (size_t size : {size_t{0}, size_t{1}, size_t{10}, size_t{4097}}) {
            auto *p = static_cast<unsigned char *>(bugchk_malloc(size, 1, "t"));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(word_at(p, -16), kMark) << size;
            EXPECT_EQ(word_at(p, -8), size) << size;
            EXPECT_EQ(word_at(p, static_cast<ptrdiff_t>(size)), kMark) << size;
            for (size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << i;
            Capture err;
            bugchk_free(p, 2, "t");
            EXPECT_EQ(err.text(), "") << size;
        }
        // One per size, since track sets the counters to zero for each level.
        EXPECT_EQ(nMallocCnt, 4) << level;
        EXPECT_EQ(nFreeCnt, 4) << level;
    }
}

TEST_F(Tracker, CallocAndStrdupAreTrackedToo) {
    track(1);
    auto *c = static_cast<unsigned char *>(bugchk_calloc(3, 5, 1, "t"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(word_at(c, -8), 15u);
    char *s = bugchk_strdup("abc", 2, "t");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "abc");
    // The stored size includes the terminator: three letters and a NUL.
    EXPECT_EQ(word_at(s, -8), 4u);
    EXPECT_EQ(nMallocCnt, 2);
    bugchk_free(c, 3, "t");
    bugchk_free(s, 4, "t");
    EXPECT_EQ(nFreeCnt, 2);
}

TEST_F(Tracker, ImpossibleSizesFailWithoutBeingCounted) {
    track(1);
    // The message prints the size as a signed number, so SIZE_MAX - 8 shows as -9. The header and
    // end mark take 24 bytes, and adding them in 64 bits would wrap the request to 15. The
    // overflowing calloc product would wrap to -4; the expected -1 shows that the overflow was
    // noticed and the largest size passed on.
    const struct {
        const char *what;
        void *(*call)();
        const char *message;
    } cases[] = {
        {"size near the top of the address space", [] { return bugchk_malloc(SIZE_MAX - 8, 11, "big"); },
         "bugchk_malloc(size=-9), can't allocate@big(11)\n"},
        {"calloc product overflows", [] { return bugchk_calloc(SIZE_MAX / 2, 4, 12, "big"); },
         "bugchk_malloc(size=-1), can't allocate@big(12)\n"},
    };
    for (const auto &c : cases) {
        Capture err;
        EXPECT_EQ(c.call(), nullptr) << c.what;
        EXPECT_EQ(err.text(), c.message) << c.what;
    }
    EXPECT_EQ(nMallocCnt, 0);
}

TEST_F(Tracker, BadFreesAreReportedCountedAndLeftAlone) {
    track(1);
    {
        Capture err;
        bugchk_free(nullptr, 5, "t");
        // An address as low as 50 has to be refused before its header is read, because reading
        // there would crash.
        bugchk_free(reinterpret_cast<void *>(50), 6, "t");
        EXPECT_EQ(err.text(), "bugchk_free(ptr=(nil))@t(5)\nbugchk_free(ptr=0x32)@t(6)\n");
    }
    EXPECT_EQ(nFreeCnt, 2);

    // One byte past the end of a 10-byte block.
    auto *p = static_cast<unsigned char *>(bugchk_malloc(10, 7, "t"));
    ASSERT_NE(p, nullptr);
    // With 10 bytes of data, p[10] is the first byte of the end mark. It is kept so that the mark
    // can be repaired.
    const unsigned char kept = p[10];
    p[10] = 'x';
    {
        Capture err;
        bugchk_free(p, 8, "t");
        char expected[200];
        snprintf(expected, sizeof expected, "bugchk_free(ptr=%p), invalid end-mark=0x%" PRIx64 ",size=10@t(8)\n",
                 static_cast<void *>(p), word_at(p, 10));
        EXPECT_EQ(err.text(), expected);
    }
    // Not released: the block is still ours to repair and free properly.
    p[10] = kept;
    p[0] = 1;

    // A damaged begin mark.
    uint64_t begin = word_at(p, -16);
    // One flipped bit is enough to make the mark invalid.
    const uint64_t damaged = begin ^ 0x100;
    memcpy(p - 16, &damaged, sizeof damaged);
    {
        Capture err;
        bugchk_free(p, 9, "t");
        char expected[200];
        snprintf(expected, sizeof expected, "bugchk_free(ptr=%p), invalid begin-mark=0x%" PRIx64 "@t(9)\n",
                 static_cast<void *>(p), damaged);
        EXPECT_EQ(err.text(), expected);
    }
    // The header must be whole again, or the last free would be refused too and the block would
    // leak.
    memcpy(p - 16, &begin, sizeof begin);
    {
        Capture err;
        bugchk_free(p, 10, "t");
        EXPECT_EQ(err.text(), "");
    }
    EXPECT_EQ(nMallocCnt, 1);
    // Refused frees count as well: null, the low address, the two damaged marks and the good one
    // make five.
    EXPECT_EQ(nFreeCnt, 5);
}

// Three blocks, two freed: what the end report says at each level.
TEST_F(Tracker, LeakReport) {
    for (int level : {1, 2}) {
        track(level);
        void *a = bugchk_malloc(8, 21, "fileA");
        void *b = bugchk_malloc(8, 22, "fileB");
        void *c = bugchk_malloc(8, 23, "fileC");
        bugchk_free(a, 31, "fileA");
        bugchk_free(c, 33, "fileC");
        Capture err;
        bugchk_end();
        const std::string text = err.text();
        if (level == 1) {
            // There is no table at level 1, so remain is 0 although one block is live. The leak
            // shows just in the difference between malloc and free.
            EXPECT_EQ(text, "!! Memory leak malloc=3 free=2 remain=0\n");
        } else {
            EXPECT_EQ(text,
                      "!! Memory leak malloc=3 free=2 remain=1\nbugchk_malloc  memory leak@fileB(22) " + hex(b) + "\n");
        }
        // The report changes nothing.
        EXPECT_EQ(nMallocCnt, 3);
        EXPECT_EQ(nFreeCnt, 2);
        // Brings the counters level, after which the second bugchk_end has nothing to report.
        bugchk_free(b, 32, "fileB");
        Capture quiet;
        bugchk_end();
        EXPECT_EQ(quiet.text(), "") << level;
    }
}

TEST_F(Tracker, TableKeepsAllocationOrderAndCutsFileNames) {
    track(2);
    ASSERT_NE(malloc_tbl, nullptr);
    const std::string forty(40, 'f');
    void *p[4];
    // The line numbers 100 to 103 identify the entries, and the third has a file name longer than
    // the 30 characters the table keeps.
    for (int i = 0; i < 4; ++i) p[i] = bugchk_malloc(4, 100 + i, i == 2 ? forty.c_str() : "mod");
    ASSERT_EQ(malloc_tbl_count, 4);
    bugchk_free(p[1], 200, "mod");  // later entries move down one place
    ASSERT_EQ(malloc_tbl_count, 3);
    EXPECT_EQ(malloc_tbl[0].block, p[0]);
    EXPECT_EQ(malloc_tbl[1].block, p[2]);
    EXPECT_EQ(malloc_tbl[2].block, p[3]);
    EXPECT_EQ(malloc_tbl[1].line, 102);
    EXPECT_EQ(std::string(malloc_tbl[1].file), std::string(30, 'f'));
    Capture err;
    bugchk_end();
    EXPECT_EQ(err.text(), "!! Memory leak malloc=4 free=1 remain=3\n"
                          "bugchk_malloc  memory leak@mod(100) " +
                              hex(p[0]) + "\n" + "bugchk_malloc  memory leak@" + std::string(30, 'f') + "(102) " +
                              hex(p[2]) + "\n" + "bugchk_malloc  memory leak@mod(103) " + hex(p[3]) + "\n");
    bugchk_free(p[0], 1, "mod");
    bugchk_free(p[2], 1, "mod");
    bugchk_free(p[3], 1, "mod");
    EXPECT_EQ(malloc_tbl_count, 0);
}

TEST_F(Tracker, FullTableFreezes) {
    track(2);
    std::vector<void *> blocks;
    for (int i = 0; i < MALLOC_TBL_MAX; ++i) blocks.push_back(bugchk_malloc(1, i, "full"));
    EXPECT_EQ(malloc_tbl_count, MALLOC_TBL_MAX);
    // One block more than the table holds. It is allocated and counted as usual but not recorded.
    blocks.push_back(bugchk_malloc(1, 9999, "extra"));
    EXPECT_EQ(malloc_tbl_count, MALLOC_TBL_MAX);
    for (int i = 0; i < MALLOC_TBL_MAX; ++i) EXPECT_NE(std::string(malloc_tbl[i].file), "extra");
    bugchk_free(blocks[0], 1, "full");  // frozen: nothing is removed
    EXPECT_EQ(malloc_tbl_count, MALLOC_TBL_MAX);
    {
        Capture err;
        bugchk_end();
        // Now 512 blocks are live, but the free did not shrink the table. While it is frozen the
        // report gives the totals without a line for each block.
        EXPECT_EQ(err.text(), "!! Memory leak malloc=513 free=1 remain=512\n");
    }
    // Starts at 1 because blocks[0] is already freed. The untracked last block goes the same way,
    // which makes 513 frees.
    for (size_t i = 1; i < blocks.size(); ++i) bugchk_free(blocks[i], 2, "full");
    EXPECT_EQ(nFreeCnt, 513);
}

TEST_F(Tracker, TraceShowsAllocationsAndFrees) {
    track(2);
    unlink(foundation::LOG_FILE);
    // Switched on after track, which turns logging off, so the log holds just the two calls below.
    nLogFile = 3;
    void *p = bugchk_malloc(5, 61, "scan_job");
    bugchk_free(p, 62, "scan_job");
    nLogFile = 0;
    const std::string text = foundation::read_file(foundation::LOG_FILE);
    // Starts at "):" because the text inside the parentheses before it is not fixed.
    const std::string malloc_line = "):MALLOC ptr=" + hex(p) + "   @scan_job(61)\n\n";
    const std::string free_line = "):FREE " + hex(p) + " @scan_job(62) \n\n";
    // rfind with position 0 tests whether the text begins with the prefix.
    EXPECT_EQ(text.rfind("   bugchk(", 0), 0u) << text;
    EXPECT_NE(text.find(malloc_line), std::string::npos) << text;
    EXPECT_NE(text.find(free_line), std::string::npos) << text;
    EXPECT_LT(text.find(malloc_line), text.find(free_line));
}

// bugchk_start in a fresh process: the level and whether a table exists.
TEST(TrackerStart, LevelFromSettingsOrEnvironment) {
    // The environment counts only as exactly "1" or "2", and only if the settings give 0 or
    // nothing. A settings value is kept as written: 5 stays 5 and gets a table, while -1 overrides
    // the environment but gets none.
    const struct {
        const char *what;
        const char *file;
        const char *env;
        int level;
        bool table;
    } cases[] = {
        {"nothing set", nullptr, nullptr, 0, false},
        {"environment 1", nullptr, "1", 1, false},
        {"environment 2", nullptr, "2", 2, true},
        {"environment 3 is ignored", nullptr, "3", 0, false},
        {"environment with a blank", nullptr, " 2", 0, false},
        {"settings override the environment", "MEMCHK=1\n", "2", 1, false},
        {"settings level 5 acts as 2", "MEMCHK=5\n", nullptr, 5, true},
        {"negative settings level", "MEMCHK=-1\n", "2", -1, false},
        {"settings 0 falls back", "MEMCHK=0\n", "2", 2, true},
    };
    for (const auto &c : cases) {
        // The child has its own copy of the globals and the environment, so each row starts clean.
        // It hands its findings back as printed text.
        const auto r = foundation::in_child([&c] {
            malloc_tbl = nullptr;  // as at load; earlier cases of this process made one
            malloc_tbl_count = 0;
            settings(c.file);
            foundation::set_env("kvscan5_memchk", c.env);
            unlink(foundation::LOG_FILE);
            nLogFile = 3;
            // Logging has to be on before this call, because the level is written to the log
            // during it.
            bugchk_start();
            const std::string log = foundation::read_file(foundation::LOG_FILE);
            const std::string want = "):bugchk_start MEMCHK=" + std::to_string(c.level) + "\n\n";
            printf("%d %d %d", memchk, malloc_tbl != nullptr, log.find(want) != std::string::npos);
            return 0;
        });
        ASSERT_EQ(r.exit_code, 0) << c.what;
        EXPECT_EQ(r.out, std::to_string(c.level) + " " + (c.table ? "1" : "0") + " 1") << c.what;
    }
    // The settings file outlives the child that wrote it, so the parent has to put it back.
    settings(nullptr);
}

// A second init at level 2 without an exit in between keeps the table and its
// count, so a block from before is still found when it is freed.
TEST(TrackerStart, SecondStartKeepsTheTable) {
    const auto r = foundation::in_child([] {
        malloc_tbl = nullptr;
        malloc_tbl_count = 0;
        nMallocCnt = nFreeCnt = 0;
        settings("MEMCHK=2\n");
        bugchk_start();
        MALLOC_TBL_ENTRY *first = malloc_tbl;
        void *early = bugchk_malloc(4, 1, "early");
        // Must not allocate a new table; the pointer comparison below would then fail and the
        // entry for early would be lost.
        bugchk_start();
        void *late = bugchk_malloc(4, 2, "late");
        bugchk_free(early, 3, "early");
        printf("%d %d %s|", malloc_tbl == first, malloc_tbl_count, malloc_tbl[0].file);
        fflush(stdout);
        bugchk_free(late, 4, "late");
        bugchk_end();
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0);
    // Same table, one entry left, and late moved into the first place once early was removed.
    EXPECT_EQ(r.out, "1 1 late|");
    EXPECT_EQ(r.err, "");
    settings(nullptr);
}

// Every exit releases the table after its report (the dll meta-backend unloads the
// library, and the pointer would be lost with it); the next init starts an empty one.
// A block leaked before an exit is reported there and later freed unmatched.
TEST(TrackerStart, ExitReleasesTheTable) {
    const auto r = foundation::in_child([] {
        malloc_tbl = nullptr;
        malloc_tbl_count = 0;
        nMallocCnt = nFreeCnt = 0;
        settings("MEMCHK=2\n");
        void *early = nullptr;
        for (int cycle = 0; cycle < 3; ++cycle) {
            bugchk_start();
            // A table that is missing, or not empty after an exit, ends the child with 1, which
            // the exit code check in the parent picks up.
            if (malloc_tbl == nullptr || malloc_tbl_count != 0) return 1;
            void *p = bugchk_malloc(4, 10 + cycle, "cycle");
            if (cycle == 0) early = p;  // leaked across the first exit
            // early is not in this cycle's table, but the free still counts. Counters run on
            // across exits, so cycle 1 ends with two mallocs and two frees and reports nothing.
            if (cycle == 1) bugchk_free(early, 20, "early");
            if (cycle != 0) bugchk_free(p, 30, "cycle");
            bugchk_end();
            printf("%d %d|", malloc_tbl == nullptr, malloc_tbl_count);
        }
        // Level 0 after a level 2 init without exit: the exit still releases it.
        bugchk_start();
        settings("MEMCHK=0\n");
        unsetenv("kvscan5_memchk");
        bugchk_start();
        bugchk_end();
        printf("%d", malloc_tbl == nullptr);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "1 0|1 0|1 0|1");
    // The parent cannot know the child's address, so it is taken from the output after the last
    // blank. Comparing the whole text still proves that just the first exit reported a leak.
    EXPECT_EQ(r.err, "!! Memory leak malloc=1 free=0 remain=1\nbugchk_malloc  memory leak@cycle(10) " +
                         r.err.substr(r.err.rfind(' ') + 1));
    settings(nullptr);
}

}  // namespace
