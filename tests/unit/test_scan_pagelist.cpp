// The page list: gates, passed-over and error entries, removal, and the job that
// ends before any page.
#include <algorithm>
#include <thread>

#include "scan_fake_core.h"

using namespace scan_test;

namespace {

// Drives the page list kept in h->job through its real functions, with a fake core standing in for
// the scanner side. Every test starts with a list holding one waiting entry; add() fills that
// entry and leaves a new waiting one behind it, and get_page_from_pagelink() asks for a page by
// number and blocks at the gate of an entry that is still waiting. The tests then compare three
// things: the returned entry, the order of numbers in the list, and core.freed, which records the
// pages given back to the core.
class PageList : public ::testing::Test {
protected:
    FakeCore core;
    ScanHandle h{options_test::full_profile()};

    void SetUp() override { ASSERT_EQ(0, initialize_pagelink(h.get())); }
    void TearDown() override {
        // remove_page_link() answers -1 without a list, so tests that already released theirs skip
        // it.
        if (h->job.pagelist != nullptr) remove_page_link(h.get());
    }

    // Fills the waiting entry as the reader does; the data is the core's own buffer.
    void add(int32_t number, uint32_t status = 0, bool with_data = true, unsigned char no_deliver = 0) {
        FakePage p = page(number, status);
        p.with_data = with_data;
        p.no_deliver = no_deliver;
        VC_BMP_DATA rec{};
        rec.pixelsPerLine = p.ppl + number;  // tells the entries apart in geometry checks
        rec.lines = p.lines;
        rec.bitDepth = p.depth;
        rec.bytesPerLine = p.bpl;
        rec.noDeliver = no_deliver;
        if (with_data) {
            auto &buf = core.outstanding[number].emplace_back();
            // The buffer is sized before its address is taken, because assign() may reallocate. It
            // stays in core.outstanding, so the entry's pointer outlives this function.
            buf.assign(16, static_cast<unsigned char>(number));
            rec.pDataPtr = buf.data();
            rec.dataSize = 16;
        }
        // A failed ASSERT here returns from add() only; the calling test carries on.
        ASSERT_EQ(0, add_page_to_pagelink(h.get(), &rec, number, status));
    }

    std::vector<int32_t> numbers() {
        std::vector<int32_t> out;
        // The waiting entry is included, so after pages 2 and 3 the result ends with 4. No lock is
        // taken, so call this only while no other thread touches the list.
        for (pagelink *e = h->job.pagelist; e != nullptr; e = e->next) out.push_back(e->pagenum);
        return out;
    }
};

TEST_F(PageList, JobEndingBeforeAnyPageGivesNothingAndFreesNothingInTheCore) {
    // As the reader does on ALLEND before a page: the last page of the job becomes 1.
    h->job.last_page_of_job.store(h->job.last_page_received.load());
    // Opens the gate of the waiting entry; without it the single-threaded call below would block
    // for good.
    ASSERT_EQ(0, unlock_last_pagelink_mutex(h.get()));
    int skipped = 99;
    EXPECT_EQ(nullptr, get_page_from_pagelink(h.get(), 1, &skipped));
    EXPECT_EQ(-1, skipped);
    EXPECT_EQ(0, remove_page_link(h.get()));
    EXPECT_EQ(nullptr, h->job.pagelist);
    EXPECT_TRUE(core.freed.empty()) << "the waiting entry never held a page of the core";
}

TEST_F(PageList, PassedOverAndErrorEntries) {
    struct Case {
        const char *name;
        // For an entry without data, the rows show that both the top and the low byte of the
        // status must be set for it to be returned; either one alone gets it passed over.
        uint32_t status;
        bool with_data;
        unsigned char no_deliver;
        bool returned;  // entry 1 itself is returned
    };
    const Case cases[] = {
        {"deliverable", 0, true, 0, true},
        {"do-not-deliver mark", 0, true, 1, false},
        {"no pixel data", 0, false, 0, false},
        {"error entry without data", 0x01000091, false, 0, true},
        {"top byte only, no data", 0x01000000, false, 0, false},
        {"low byte only, no data", 0x00000091, false, 0, false},
        {"mark 2 still delivers", 0, true, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, not once per case, so each case builds its own list.
        remove_page_link(h.get());
        ASSERT_EQ(0, initialize_pagelink(h.get()));
        add(1, c.status, c.with_data, c.no_deliver);
        // A deliverable page 2 gives the call something to return when entry 1 is passed over;
        // otherwise it would wait at the next gate.
        add(2);
        int skipped = 99;
        pagelink *e = get_page_from_pagelink(h.get(), 1, &skipped);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(c.returned ? 1 : 2, e->pagenum);
        // One passed-over entry counts as 1: asking for 1 and getting 2 gives skipped == 1.
        EXPECT_EQ(c.returned ? 0 : 1, skipped);
    }
}

TEST_F(PageList, FirstPageGeometryRule) {
    add(1);
    add(2);
    // Called only for its effect on first_ppl. Page 2 has to come first, while no geometry is
    // known yet: 102 is stored, page 1 replaces it with 101, and the repeated request for 2 leaves
    // 101.
    get_page_from_pagelink(h.get(), 2, nullptr);
    EXPECT_EQ(100 + 2, h->job.first_ppl) << "unknown geometry is taken from any page";
    get_page_from_pagelink(h.get(), 1, nullptr);
    EXPECT_EQ(100 + 1, h->job.first_ppl) << "page 1 always sets it";
    get_page_from_pagelink(h.get(), 2, nullptr);
    EXPECT_EQ(100 + 1, h->job.first_ppl) << "a later page leaves known geometry alone";
    int ppl = 0, lines = 0, depth = 0;
    EXPECT_EQ(0, get_bmp_page_size(h.get(), &ppl, &lines, &depth));
    EXPECT_EQ(101, ppl);
    EXPECT_EQ(3, lines);
    EXPECT_EQ(24, depth);
}

TEST_F(PageList, RemovalUnlinksExactlyOneEntryAndFreesItsPage) {
    remove_page_link(h.get());
    ASSERT_EQ(0, initialize_pagelink(h.get()));
    add(2);
    add(3);  // the waiting entry is now 4
    // The waiting entry takes the number of the page added, so a list may start at 2.
    EXPECT_EQ((std::vector<int32_t>{2, 3, 4}), numbers());
    EXPECT_EQ(0, remove_page_from_pagelink(h.get(), 3));
    EXPECT_EQ((std::vector<int32_t>{2, 4}), numbers());
    // An unknown number is not an error: the call returns 0 and the list stays as it was. Only a
    // missing list gives -1.
    EXPECT_EQ(0, remove_page_from_pagelink(h.get(), 7));
    EXPECT_EQ(0, remove_page_from_pagelink(h.get(), 4)) << "the waiting entry holds no page";
    EXPECT_EQ((std::vector<int32_t>{2, 4}), numbers());
    EXPECT_EQ(0, remove_page_from_pagelink(h.get(), 2));
    EXPECT_EQ((std::vector<int32_t>{4}), numbers());
    // Pages are freed in order of removal; the calls for 7 and 4 add nothing.
    EXPECT_EQ((std::vector<int32_t>{3, 2}), core.freed);
}

TEST_F(PageList, JobEndReleasesEveryEntryAndFreesEachPageOnce) {
    struct Case {
        const char *name;
        int32_t last_of_job;
    };
    for (const Case &c : {Case{"end of job known", 3}, Case{"stopped on an error first", -1}}) {
        SCOPED_TRACE(c.name);
        core.freed.clear();
        remove_page_link(h.get());
        // Removing the previous list can record freed pages too, so the record is emptied again
        // before this case counts its own.
        core.freed.clear();
        ASSERT_EQ(0, initialize_pagelink(h.get()));
        add(1, 0, true, 1);
        add(2);
        add(3, 0x01000091, false);
        h->job.last_page_of_job.store(c.last_of_job);
        EXPECT_EQ(0, remove_page_link(h.get()));
        EXPECT_EQ(nullptr, h->job.pagelist);
        // The marked page 1 and page 3 without pixel data are given back as well, while waiting
        // entry 4 is not. With -1 as the last page the result must be the same.
        EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), core.freed);
    }
}

TEST_F(PageList, JobEndEndsWithPagesNumberedOutOfOrder) {
    add(5);
    add(3);  // a core going back in its numbering
    // The last page's number is lower than that of the entry before it, so the release cannot rely
    // on rising numbers to find its end.
    h->job.last_page_of_job.store(3);
    EXPECT_EQ(0, remove_page_link(h.get()));
    EXPECT_EQ(nullptr, h->job.pagelist);
    std::vector<int32_t> freed = core.freed;
    // Sorted because only the set of freed pages matters here, not their order.
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ((std::vector<int32_t>{3, 5}), freed);
}

TEST_F(PageList, WithoutAListEverythingRefuses) {
    remove_page_link(h.get());
    VC_BMP_DATA rec{};
    int skipped = 5;
    EXPECT_EQ(-1, add_page_to_pagelink(h.get(), &rec, 1, 0));
    EXPECT_EQ(nullptr, get_page_from_pagelink(h.get(), 1, &skipped));
    // The count is reset to 0 when there is no list, unlike the -1 given when a job ends before
    // any page.
    EXPECT_EQ(0, skipped);
    EXPECT_EQ(-1, unlock_last_pagelink_mutex(h.get()));
    EXPECT_EQ(-1, remove_page_from_pagelink(h.get(), 1));
    EXPECT_EQ(-1, remove_page_link(h.get()));
    EXPECT_EQ(-1, debug_print_all_pagelink(h.get()));
}

TEST_F(PageList, NoWaitingEntryLeftNeverOverwritesTheLastPage) {
    add(1);
    // Drop the waiting entry, as if it could not be allocated.
    pagelink *waiting = h->job.pagelist->next;
    ASSERT_NE(nullptr, waiting);
    // Unlinked before it is freed, so that TearDown does not walk into released memory.
    h->job.pagelist->next = nullptr;
    bugchk_free(waiting, __LINE__, "test");

    unsigned char other[4] = {};
    VC_BMP_DATA rec{};
    rec.pDataPtr = other;
    EXPECT_EQ(-1, add_page_to_pagelink(h.get(), &rec, 2, 0));
    EXPECT_EQ(1, h->job.pagelist->pagenum);
    // Entry 1 must still point at the core's buffer, not at the local array of the refused page.
    EXPECT_EQ(core.outstanding[1].back().data(), h->job.pagelist->ScannedBmpData.pDataPtr);
}

// The frontend's thread waits at the gate of the entry it asks for; the lock is not
// held meanwhile, so the reader can fill the list. A cancel ends the wait too.
class PageListThreads : public PageList {};

TEST_F(PageListThreads, WaitEndsWhenTheReaderFillsOrStopsOrACancelComes) {
    enum class End { Fills, Stops, Cancel };
    for (End end : {End::Fills, End::Stops, End::Cancel}) {
        SCOPED_TRACE(end == End::Fills ? "page arrives" : end == End::Stops ? "reader stops" : "cancel");
        remove_page_link(h.get());
        ASSERT_EQ(0, initialize_pagelink(h.get()));
        add(1);
        // Atomic because this thread reads it while the other may still be running; got is a plain
        // pointer and is read only after join().
        std::atomic<int> returned{0};
        pagelink *got = nullptr;
        std::thread frontend([&] {
            got = get_page_from_pagelink(h.get(), 2, nullptr);
            returned.store(1);
        });
        // Gives the thread time to reach the gate. A late start still leaves returned at 0, so the
        // pause cannot cause a false failure.
        usleep(20000);
        EXPECT_EQ(0, returned.load()) << "page 2 is not there yet";
        if (end == End::Fills) {
            VC_BMP_DATA rec{};
            // Static because the entry keeps this pointer after the block ends, until the list is
            // removed.
            static unsigned char data[8];
            rec.pDataPtr = data;
            rec.pixelsPerLine = 1;
            rec.lines = 1;
            ASSERT_EQ(0, add_page_to_pagelink(h.get(), &rec, 2, 0));
        } else if (end == End::Stops) {
            ASSERT_EQ(0, unlock_last_pagelink_mutex(h.get()));
        } else {
            sane_kavrin1_cancel(h.get());
        }
        frontend.join();
        if (end == End::Fills) {
            ASSERT_NE(nullptr, got);
            EXPECT_EQ(2, got->pagenum);
        } else {
            EXPECT_EQ(nullptr, got);
        }
        if (end == End::Cancel) {
            EXPECT_NE(nullptr, h->job.pagelist) << "the waiting call is woken, nothing is released under it";
            // core.freed grows across the passes, so the check compares against the count taken
            // here: exactly one more, page 1, since page 2 never arrived.
            const size_t freed = core.freed.size();
            settle_cancel(h.get());
            EXPECT_EQ(nullptr, h->job.pagelist) << "the next call carries the cancel out";
            ASSERT_EQ(freed + 1, core.freed.size());
            EXPECT_EQ(1, core.freed.back());
            // The list is gone after a cancel, so the gate calls below have nothing to work on.
            continue;
        }
        // Opening an open gate changes nothing and a second wait returns at once.
        unlock_last_pagelink_mutex(h.get());
        unlock_last_pagelink_mutex(h.get());
        // Asks for a number beyond the list; the test would hang here if the opened gate still
        // blocked.
        get_page_from_pagelink(h.get(), 9, nullptr);
    }
}

}  // namespace
