// The scan job: the scan-parameter record handed to the core, the state sequences
// of a batch, the page-status rule, cancel (ordinary and interrupting) and the
// reader's time limit.
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "option.h"
#include "scan_fake_core.h"

using namespace scan_test;
using options_test::ADF_CENTER;
using options_test::ADF_CENTER_DUPLEX;
using options_test::ADF_LEFT;
using options_test::ADF_LEFT_DUPLEX;

namespace {

constexpr char COLOR[] = "24bit Color[Fast]";

options_test::Profile job_profile() {
    options_test::Profile p = options_test::full_profile();
    p.sources.push_back("FlatBed(right aligned)");
    p.sources.push_back("Card Slot");
    return p;
}

struct Area {
    double l, t, r, b;  // millimetres
};

struct RecordCase {
    const char *name;
    const char *source;
    Area area;
    bool size_detect;
    int64_t margin_left, margin_bottom;
    // expected record fields
    int32_t paperSource, duplextype, papertype, areaSelected, sizeX, sizeY, offsetX, offsetY, width, height;
};

class ScanJob : public ::testing::Test {
protected:
    FakeCore core;
    ScanHandle h{job_profile()};

    void SetUp() override {
        write_settings("");
        h->devcap->adf = 1;
        h->devcap->adf_duplex = 1;
        h->devcap->device_category = 2;
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optMode, COLOR));
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optResolution, 300));
    }

    void set_area(const Area &a) {
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optTLX, SANE_FIX(a.l)));
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optTLY, SANE_FIX(a.t)));
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBRX, SANE_FIX(a.r)));
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBRY, SANE_FIX(a.b)));
    }

    // A job whose core ends at once: the start fails for want of a page, but the
    // record has reached the core.
    VC_SCAN_PARAM record_of_job() {
        const int before = core.start_count();
        EXPECT_EQ(SANE_STATUS_INVAL, sane_kavrin1_start(h.get()));
        sane_kavrin1_cancel(h.get());
        EXPECT_EQ(before + 1, core.start_count());
        return core.param();
    }

    // sane_cancel records the cancel; the handle's next call carries it out.
    void cancel_and_settle() {
        sane_kavrin1_cancel(h.get());
        settle_cancel(h.get());
    }

    // The frame the options describe (the pages of the fake core are 100 x 3).
    void expect_option_frame() {
        SANE_Parameters p{};
        ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_get_parameters(h.get(), &p));
        EXPECT_GT(h->px_width, 100);
        EXPECT_EQ(h->px_width, p.pixels_per_line);
        EXPECT_EQ(h->px_height, p.lines);
        EXPECT_EQ(h->px_width * 3, p.bytes_per_line);
        EXPECT_EQ(8, p.depth);
    }

    std::vector<unsigned char> read_all(SANE_Status *last) {
        std::vector<unsigned char> out;
        std::vector<unsigned char> buf(1000);
        SANE_Status st;
        SANE_Int len = 0;
        while ((st = sane_kavrin1_read(h.get(), buf.data(), static_cast<SANE_Int>(buf.size()), &len)) ==
               SANE_STATUS_GOOD)
            out.insert(out.end(), buf.begin(), buf.begin() + len);
        *last = st;
        return out;
    }
};

TEST_F(ScanJob, RecordFieldByField) {
    const RecordCase cases[] = {
        {"flatbed", "FlatBed", {0, 0, 100, 150}, false, 0, 0, 1, 0, 26, 1, 21600, 29700, 0, 0, 10000, 15000},
        {"flatbed right aligned",
         "FlatBed(right aligned)",
         {0, 0, 100, 150},
         false,
         0,
         0,
         1,
         0,
         26,
         1,
         21600,
         29700,
         11600,
         0,
         10000,
         15000},
        {"feeder centre",
         ADF_CENTER,
         {0, 10, 100, 150},
         false,
         0,
         0,
         2,
         0,
         26,
         1,
         21600,
         35600,
         5800,
         1000,
         10000,
         14000},
        {"feeder left", ADF_LEFT, {5, 0, 100, 150}, false, 0, 0, 2, 0, 26, 1, 21600, 35600, 500, 0, 9500, 15000},
        {"duplex left: paper size from the area",
         ADF_LEFT_DUPLEX,
         {0, 0, 100, 150},
         false,
         0,
         0,
         2,
         1,
         26,
         1,
         10000,
         15000,
         0,
         0,
         10000,
         15000},
        {"duplex centre",
         ADF_CENTER_DUPLEX,
         {0, 0, 100, 150},
         false,
         0,
         0,
         2,
         1,
         26,
         1,
         21600,
         35600,
         5800,
         0,
         10000,
         15000},
        {"size detection", ADF_CENTER, {0, 0, 100, 150}, true, 0, 0, 2, 0, 0, 0, 21600, 29700, 5800, 0, 10000, 15000},
        {"card slot", "Card Slot", {0, 0, 86, 54}, false, 0, 0, 3, 0, 26, 0, 8600, 5400, 0, 0, 8600, 5400},
        {"left margin shortens, never shifts",
         "FlatBed",
         {0, 0, 100, 150},
         false,
         300,
         0,
         1,
         0,
         26,
         1,
         21600,
         29700,
         0,
         0,
         9700,
         15000},
        {"bottom margin", "FlatBed", {0, 0, 100, 297}, false, 0, 500, 1, 0, 26, 1, 21600, 29700, 0, 0, 10000, 29200},
        {"gaps wide enough",
         "FlatBed",
         {10, 0, 100, 200},
         false,
         300,
         500,
         1,
         0,
         26,
         1,
         21600,
         29700,
         1000,
         0,
         9000,
         20000},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, c.source));
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optSizeDetect, c.size_detect ? SANE_TRUE : SANE_FALSE));
        set_area(c.area);
        h->devcap->margin_left = c.margin_left;
        h->devcap->margin_bottom = c.margin_bottom;
        const VC_SCAN_PARAM p = record_of_job();
        EXPECT_EQ(300, p.resolutionX);
        EXPECT_EQ(300, p.resolutionY);
        EXPECT_EQ(5, p.colortype);
        EXPECT_EQ(c.paperSource, p.paperSource);
        EXPECT_EQ(c.duplextype, p.duplextype);
        EXPECT_EQ(c.papertype, p.papertype);
        EXPECT_EQ(c.areaSelected, p.areaSelected);
        EXPECT_EQ(c.sizeX, p.customSizeX);
        EXPECT_EQ(c.sizeY, p.customSizeY);
        EXPECT_EQ(1, p.customSizeUnit);
        EXPECT_EQ(c.offsetX, p.offsetX);
        EXPECT_EQ(c.offsetY, p.offsetY);
        EXPECT_EQ(c.width, p.width);
        EXPECT_EQ(c.height, p.height);
        EXPECT_EQ(1, p.areaUnit);
        EXPECT_EQ(0, p.landscapeMode);
        EXPECT_EQ(0, p.autoCrop);
        EXPECT_EQ(0, p.imageMerge);
    }
}

TEST_F(ScanJob, ImageSettingsReachTheRecord) {
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBrightness, SANE_FIX(10)));
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optContrast, SANE_FIX(-50)));
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optSkewAdjust, SANE_TRUE));
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optMultiFeedDetect, SANE_TRUE));
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBlankRemoval, SANE_TRUE));
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBlankRemovalLvl, SANE_FIX(75)));
    const VC_SCAN_PARAM p = record_of_job();
    EXPECT_EQ(10, p.brightness);
    EXPECT_EQ(-50, p.contrast);
    EXPECT_EQ(1, p.deskew);
    EXPECT_EQ(1, p.multifeedDetect);
    EXPECT_EQ(1, p.blankRemove);
    EXPECT_EQ(60, p.blankLevel);
}

TEST_F(ScanJob, MarginTraceGoesToStandardError) {
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, "FlatBed"));
    set_area({0, 0, 100, 150});
    h->devcap->margin_left = 300;
    debug_margin = 1;
    testing::internal::CaptureStderr();
    record_of_job();
    const std::string err = testing::internal::GetCapturedStderr();
    debug_margin = 0;
    EXPECT_NE(std::string::npos, err.find("offsetX    : 0 -> 0 (300)\n")) << err;
    EXPECT_NE(std::string::npos, err.find("width      : 10000 -> 9700 (0)\n")) << err;
    EXPECT_NE(std::string::npos, err.find("height     : 15000 -> 15000 (0)\n\n")) << err;
    testing::internal::CaptureStderr();
    record_of_job();
    EXPECT_EQ(std::string::npos, testing::internal::GetCapturedStderr().find("offsetX")) << "off by default";
}

// The default area of a 215.9 mm device reaches 216 whole millimetres, wider than
// its paper: whatever the alignment it starts at the paper's left edge, and the
// right margin trims it.
TEST_F(ScanJob, AreaWiderThanThePaperStartsAtItsEdge) {
    struct Case {
        const char *name;
        const char *source;
        double right_mm;
        int64_t margin_right;
        int32_t offsetX, width;
    };
    const Case cases[] = {
        {"centre feeder", ADF_CENTER, 215.9, 0, 0, 21590},
        {"centre duplex feeder", ADF_CENTER_DUPLEX, 215.9, 0, 0, 21590},
        {"right margin", ADF_CENTER, 215.9, 300, 0, 21290},
        {"right aligned", "FlatBed(right aligned)", 215.9, 0, 0, 21590},
        {"left aligned", ADF_LEFT, 215.9, 0, 0, 21590},
        {"narrower area is still centred", ADF_CENTER, 100, 0, 5795, 10000},
    };
    h->devcap->max_fb_width = h->devcap->max_adf_width = h->devcap->max_adf_duplex_width = 21590;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, c.source));
        set_area({0, 0, c.right_mm, 297});
        h->devcap->margin_right = c.margin_right;
        const VC_SCAN_PARAM p = record_of_job();
        EXPECT_EQ(c.offsetX, p.offsetX);
        EXPECT_EQ(c.width, p.width);
        EXPECT_EQ(21590, p.customSizeX);
    }
}

// Margins and sizes a device reports can take the area beyond 32 bits: the record
// gets the exact value or, when that does not fit, the job is refused before the
// core sees a wrapped one.
TEST_F(ScanJob, AreaArithmeticBeyond32Bits) {
    constexpr int64_t BIG = INT32_MAX;
    struct Case {
        const char *name;
        const char *source;
        Area area;
        int64_t paper_w, paper_h;
        int64_t margin_left, margin_top, margin_right, margin_bottom;
        bool sent;
        int32_t offsetX, width, height;
    };
    const Case cases[] = {
        {"huge bottom margin: exact, negative height",
         ADF_CENTER,
         {0, 0, 215.9, 297},
         21590,
         10000,
         0,
         0,
         0,
         BIG,
         true,
         0,
         21590,
         29700 - (BIG + 19700)},
        {"huge top and bottom margins", ADF_CENTER, {0, 0, 215.9, 297}, 21590, 10000, 0, BIG, 0, BIG, false, 0, 0, 0},
        {"huge left and right margins", ADF_CENTER, {0, 0, 215.9, 297}, 21590, 35600, BIG, 0, BIG, 0, false, 0, 0, 0},
        {"right alignment on a huge paper",
         "FlatBed(right aligned)",
         {200, 0, 216, 100},
         BIG,
         29700,
         0,
         0,
         0,
         0,
         false,
         0,
         0,
         0},
        {"right alignment on a huge paper, area in range",
         "FlatBed(right aligned)",
         {0, 0, 100, 100},
         BIG,
         29700,
         0,
         0,
         0,
         0,
         true,
         static_cast<int32_t>(BIG - 10000),
         10000,
         10000},
        {"centre on a negative paper width",
         ADF_CENTER,
         {0, 0, 100, 100},
         INT32_MIN,
         35600,
         0,
         0,
         0,
         0,
         true,
         0,
         INT32_MIN,
         10000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TDevCap *cap = h->devcap;
        cap->max_fb_width = cap->max_adf_width = cap->max_adf_duplex_width = c.paper_w;
        cap->max_fb_height = cap->max_adf_height = cap->max_adf_duplex_height = c.paper_h;
        cap->margin_left = c.margin_left;
        cap->margin_top = c.margin_top;
        cap->margin_right = c.margin_right;
        cap->margin_bottom = c.margin_bottom;
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, c.source));
        set_area(c.area);
        if (c.sent) {
            const VC_SCAN_PARAM p = record_of_job();
            EXPECT_EQ(c.offsetX, p.offsetX);
            EXPECT_EQ(c.width, p.width);
            EXPECT_EQ(c.height, p.height);
            continue;
        }
        const int before = core.start_count();
        EXPECT_EQ(SANE_STATUS_INVAL, sane_kavrin1_start(h.get()));
        EXPECT_EQ(before, core.start_count()) << "nothing reached the core";
        EXPECT_EQ(nullptr, h->job.pagelist);
        EXPECT_EQ(nullptr, h->job.scanparam);
        sane_kavrin1_cancel(h.get());
    }
}

TEST_F(ScanJob, PushScanDecision) {
    char exe[256] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    struct Case {
        const char *name;
        std::string settings;
        int category;
        bool feeder;
        bool push;
    };
    const Case cases[] = {
        {"document scanner, nothing set", "", 2, true, false},
        {"document scanner, enabled", "SKEYDSENABLE=1\n", 2, true, true},
        {"other category", "", 1, true, true},
        {"flatbed only, enabled", "SKEYDSENABLE=1\n", 1, false, false},
        {"own program named", std::string("SKEYAPP=") + exe + "\nSKEYDSENABLE=1\n", 2, true, true},
        {"another program named", "SKEYAPP=/usr/bin/other\nSKEYDSENABLE=1\n", 1, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_settings(c.settings);
        h->devcap->device_category = c.category;
        h->devcap->adf = h->devcap->adf_duplex = c.feeder ? 1 : 0;
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, c.feeder ? ADF_LEFT : "FlatBed"));
        const VC_SCAN_PARAM p = record_of_job();
        EXPECT_EQ(c.push ? 0 : (c.feeder ? 2 : 1), p.paperSource);
    }
}

TEST_F(ScanJob, PushScanTakesDuplexAndAlignmentFromTheDevice) {
    struct Case {
        const char *name;
        unsigned char set;
        int32_t duplex;
        bool inserted;
        int32_t duplextype, offsetX, sizeX;
        int cur_src;
    };
    // Selected source: left-aligned feeder; area 100 mm wide in a 216 mm feeder.
    const Case cases[] = {
        {"duplex asked, paper in", 1, 1, true, 1, 5800, 21600, 9},
        {"single-sided, no paper", 1, 0, false, 0, 0, 21600, 4},
        {"parameters not set", 0, 1, true, 0, 5800, 21600, 4},
        {"single-sided", 1, 0, true, 0, 5800, 21600, 4},
    };
    h->devcap->device_category = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto l = core.lock();
            core.push_set = c.set;
            core.push_duplex = c.duplex;
            core.adf_inserted = c.inserted;
            core.adf_asked = 0;
        }
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
        set_area({0, 0, 100, 150});
        const VC_SCAN_PARAM p = record_of_job();
        EXPECT_EQ(0, p.paperSource);
        EXPECT_EQ(c.duplextype, p.duplextype);
        EXPECT_EQ(c.offsetX, p.offsetX);
        EXPECT_EQ(c.sizeX, p.customSizeX);
        EXPECT_EQ(c.cur_src, h->devcap->cur_src_id);
        auto l = core.lock();
        EXPECT_EQ(1, core.adf_asked) << "the feeder is asked at most once";
    }
}

TEST_F(ScanJob, TwoPageBatchThenEndOfBatch) {
    core.pages = {page(1), page(2)};
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    for (int32_t n : {1, 2}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
        SANE_Parameters params{};
        ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_get_parameters(h.get(), &params));
        EXPECT_EQ(100, params.pixels_per_line);
        EXPECT_EQ(3, params.lines);
        SANE_Status last;
        const std::vector<unsigned char> data = read_all(&last);
        EXPECT_EQ(SANE_STATUS_EOF, last);
        ASSERT_EQ(900u, data.size());
        for (size_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(static_cast<unsigned char>(n * 16 + i), data[i]) << "byte " << i;
    }
    EXPECT_EQ(SANE_STATUS_NO_DOCS, sane_kavrin1_start(h.get())) << "the start after the last page ends the batch";
    cancel_and_settle();
    EXPECT_EQ(nullptr, h->job.pagelist);
    EXPECT_EQ(nullptr, h->job.scanparam);
    EXPECT_EQ((std::vector<int32_t>{1, 2}), core.freed_pages());
    EXPECT_EQ(0u, core.outstanding_pages());
}

// Each source's batch ends as frontends expect: every page's last read answers EOF
// and the start after the last page answers NO_DOCS; no read answers NO_DOCS.
TEST_F(ScanJob, EndOfBatchComesFromTheStart) {
    struct Case {
        const char *what;
        const char *source;
        const char *settings;
        int pages;
    };
    const Case cases[] = {
        {"simplex feeder", ADF_LEFT, "", 3},
        {"duplex feeder", ADF_LEFT_DUPLEX, "", 4},
        {"card slot", "Card Slot", "", 1},
        {"flatbed", "FlatBed", "", 1},
        {"push scan", ADF_LEFT, "SKEYDSENABLE=1\n", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_settings(c.settings);
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, c.source));
        {
            auto l = core.lock();
            core.next_job.clear();
            for (int n = 1; n <= c.pages; ++n) core.next_job.push_back(page(n));
        }
        for (int n = 1; n <= c.pages; ++n) {
            ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get())) << "page " << n;
            SANE_Status last;
            const std::vector<unsigned char> data = read_all(&last);
            EXPECT_EQ(SANE_STATUS_EOF, last);
            ASSERT_EQ(900u, data.size());
            EXPECT_EQ(static_cast<unsigned char>(n * 16), data[0]);
        }
        EXPECT_EQ(SANE_STATUS_NO_DOCS, sane_kavrin1_start(h.get()));
        cancel_and_settle();
        EXPECT_EQ(0u, core.outstanding_pages());
    }
    write_settings("");
}

// A jam on the last sheet: answered by the start when the jam is known by then, or
// by the read of a page announced as it began.
TEST_F(ScanJob, JamOnTheLastSheet) {
    FakePage jam = page(3, 0x01000091);
    jam.with_data = false;
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "jam page still receiving at the start" : "jam page in the list");
        {
            auto l = core.lock();
            core.next_job = {page(1), page(2), jam};
            core.delivered = 0;
            core.hold_after = held ? 2 : -1;
        }
        for (int n = 1; n <= 2; ++n) {
            ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
            SANE_Status last;
            EXPECT_EQ(900u, read_all(&last).size());
            EXPECT_EQ(SANE_STATUS_EOF, last);
        }
        unsigned char buf[1000];
        SANE_Int len = 7;
        if (!held) {
            EXPECT_EQ(SANE_STATUS_JAMMED, sane_kavrin1_start(h.get()));
        } else {
            EXPECT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
            EXPECT_EQ(SANE_STATUS_GOOD, sane_kavrin1_read(h.get(), buf, sizeof buf, &len));
            EXPECT_EQ(0, len) << "nothing yet";
            core.set_hold(false);
            SANE_Status st;
            while ((st = sane_kavrin1_read(h.get(), buf, sizeof buf, &len)) == SANE_STATUS_GOOD) EXPECT_EQ(0, len);
            EXPECT_EQ(SANE_STATUS_JAMMED, st);
            EXPECT_EQ(0, len);
        }
        cancel_and_settle();
        EXPECT_EQ(0u, core.outstanding_pages());
    }
}

// While the core holds page 2 in receiving, page 1's end comes back at once, the start
// announces page 2 with the frame of the job's pages, and reads return empty within
// their short wait until the page is there.
TEST_F(ScanJob, PageEndWhileTheNextPageIsReceiving) {
    using Clock = std::chrono::steady_clock;
    const auto ms_since = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    core.pages = {page(1), page(2)};
    core.hold_after = 1;
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
    unsigned char buf[1000];
    SANE_Int len = 0;
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_read(h.get(), buf, sizeof buf, &len));
    ASSERT_EQ(900, len);
    usleep(50000);  // the reader is polling page 2's receiving by now
    auto t = Clock::now();
    EXPECT_EQ(SANE_STATUS_EOF, sane_kavrin1_read(h.get(), buf, sizeof buf, &len));
    EXPECT_LT(ms_since(t), 100) << "page 1's end does not wait for page 2";
    t = Clock::now();
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
    EXPECT_LT(ms_since(t), 2000) << "the start answers once page 2 has begun";
    SANE_Parameters params{};
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_get_parameters(h.get(), &params));
    EXPECT_EQ(100, params.pixels_per_line);
    EXPECT_EQ(3, params.lines);
    EXPECT_EQ(300, params.bytes_per_line);
    for (int i = 0; i < 3; ++i) {
        t = Clock::now();
        len = 7;
        EXPECT_EQ(SANE_STATUS_GOOD, sane_kavrin1_read(h.get(), buf, sizeof buf, &len));
        EXPECT_EQ(0, len);
        EXPECT_LT(ms_since(t), 2000);
    }
    core.set_hold(false);
    SANE_Status last;
    const std::vector<unsigned char> data = read_all(&last);
    EXPECT_EQ(SANE_STATUS_EOF, last);
    ASSERT_EQ(900u, data.size());
    EXPECT_EQ(2 * 16, data[0]);
    EXPECT_EQ(SANE_STATUS_NO_DOCS, sane_kavrin1_start(h.get()));
    cancel_and_settle();
    EXPECT_EQ(0u, core.outstanding_pages());
}

// A page announced as it began that then comes in another size is delivered in the
// frame announced, cut or completed with white, and later starts wait for their page.
TEST_F(ScanJob, AnnouncedPageKeepsTheAnnouncedFrame) {
    FakePage wider = page(2);
    wider.ppl = 120;
    wider.bpl = 360;
    wider.lines = 2;
    FakePage third = wider;
    third.number = 3;
    core.pages = {page(1), wider, third};
    core.hold_after = 1;
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
    SANE_Status last;
    EXPECT_EQ(900u, read_all(&last).size());
    usleep(50000);
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
    core.set_hold(false);
    const std::vector<unsigned char> data = read_all(&last);
    EXPECT_EQ(SANE_STATUS_EOF, last);
    ASSERT_EQ(900u, data.size()) << "100 x 3 as announced";
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 300; ++x) {
            const unsigned char want = y < 2 ? static_cast<unsigned char>(2 * 16 + y * 360 + x) : 0xFF;
            ASSERT_EQ(want, data[static_cast<size_t>(y * 300 + x)]) << "row " << y << " byte " << x;
        }
    }
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
    EXPECT_EQ(0, h->job.page_announced) << "the start waited for page 3";
    SANE_Parameters params{};
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_get_parameters(h.get(), &params));
    EXPECT_EQ(120, params.pixels_per_line);
    EXPECT_EQ(2, params.lines);
    EXPECT_EQ(720u, read_all(&last).size());
    cancel_and_settle();
    EXPECT_EQ(0u, core.outstanding_pages());
}

// The reader stays at most three unread pages ahead of the frontend, whatever the
// batch's length, and goes on as the frontend finishes pages.
TEST_F(ScanJob, ReaderCollectsAtMostThreePagesAhead) {
    for (int32_t n = 1; n <= 8; ++n) core.pages.push_back(page(n));
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    const auto delivered = [&] {
        auto l = core.lock();
        return core.delivered;
    };
    const auto wait_for = [&](int n) {
        for (int i = 0; i < 5000 && delivered() < n; ++i) usleep(1000);
        return delivered();
    };
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
    EXPECT_EQ(3, wait_for(3));
    usleep(50000);  // a reader without the bound takes all eight in far less
    EXPECT_EQ(3, delivered());
    for (int32_t n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        if (n > 1) {
            ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
        }
        SANE_Status last;
        const std::vector<unsigned char> data = read_all(&last);
        EXPECT_EQ(SANE_STATUS_EOF, last);
        ASSERT_EQ(900u, data.size());
        EXPECT_EQ(static_cast<unsigned char>(n * 16), data[0]);
        EXPECT_LE(delivered(), n + 3);
        if (n == 1) {
            EXPECT_EQ(4, wait_for(4)) << "finishing a page makes room for one more";
        }
    }
    cancel_and_settle();
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}), core.freed_pages());
    EXPECT_EQ(0u, core.outstanding_pages());
}

TEST_F(ScanJob, JammedSecondPage) {
    FakePage jam = page(2, 0x01000091);
    jam.with_data = false;
    core.pages = {page(1), jam, page(3)};
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
    SANE_Status last;
    EXPECT_EQ(900u, read_all(&last).size());
    EXPECT_EQ(SANE_STATUS_EOF, last);
    EXPECT_EQ(SANE_STATUS_JAMMED, sane_kavrin1_start(h.get()));
    SANE_Int len = 7;
    unsigned char buf[1000];
    EXPECT_EQ(SANE_STATUS_JAMMED, sane_kavrin1_read(h.get(), buf, sizeof buf, &len));
    EXPECT_EQ(0, len);
    cancel_and_settle();
    EXPECT_EQ((std::vector<int32_t>{1, 2}), core.freed_pages()) << "the reader stopped after the jam";
}

TEST_F(ScanJob, PageStatusRuleOnTheFirstPage) {
    struct Case {
        uint32_t result;
        bool with_data;
        SANE_Status expected;
    };
    const Case cases[] = {
        {0x01000090, false, SANE_STATUS_NO_DOCS},    {0x01000091, false, SANE_STATUS_JAMMED},
        {0x010000A0, false, SANE_STATUS_COVER_OPEN}, {0x01000055, false, SANE_STATUS_INVAL},
        {0x01000055, true, SANE_STATUS_INVAL},       {0x01000000, true, SANE_STATUS_GOOD},
        {0x00000091, true, SANE_STATUS_GOOD},        {0x70210002, false, SANE_STATUS_INVAL},
    };
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.result << " data " << c.with_data);
        EXPECT_EQ(c.expected, page_status_rule(c.result, 1));
        FakePage p = page(1, c.result);
        p.with_data = c.with_data;
        {
            auto l = core.lock();
            core.pages = {p, page(2)};
        }
        EXPECT_EQ(c.expected, sane_kavrin1_start(h.get()));
        cancel_and_settle();
        EXPECT_EQ(0u, core.outstanding_pages());
    }
}

// Start and read report a page with an unknown error the same way, but a start writes
// its error marker before the ERR2 line and a read after it.
TEST_F(ScanJob, UnknownPageErrorMarkerOrderInTheTrace) {
    unlink("/tmp/kavrin1.log");
    const int saved = nLogFile;
    nLogFile = 3;  // the trace file
    core.pages = {page(1, 0x01000055)};
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    EXPECT_EQ(SANE_STATUS_INVAL, sane_kavrin1_start(h.get()));
    unsigned char buf[1000];
    SANE_Int len = 7;
    EXPECT_EQ(SANE_STATUS_INVAL, sane_kavrin1_read(h.get(), buf, sizeof buf, &len));
    EXPECT_EQ(0, len);
    cancel_and_settle();  // the reader has ended before the log is switched back
    nLogFile = saved;
    std::ifstream in("/tmp/kavrin1.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t start_end = log.find("<<< sane_start End 4 >>> ");
    const size_t read_end = log.find("<<< sane_read  >>>  return 4");
    ASSERT_NE(std::string::npos, start_end) << log;
    ASSERT_NE(std::string::npos, read_end) << log;
    const std::string in_start = log.substr(0, start_end);
    const std::string in_read = log.substr(start_end, read_end - start_end);
    const char ERR2[] = "my_sane_read ERR2  status = 1000055\n";
    ASSERT_NE(std::string::npos, in_start.rfind(ERR2)) << log;
    ASSERT_NE(std::string::npos, in_read.find(ERR2)) << log;
    EXPECT_LT(in_start.rfind("DETECT ERROR"), in_start.rfind(ERR2)) << "start: marker, then ERR2";
    EXPECT_NE(std::string::npos, in_read.find("DETECT ERROR", in_read.find(ERR2))) << "read: ERR2, then marker";
    EXPECT_EQ(std::string::npos, in_read.substr(0, in_read.find(ERR2)).find("DETECT ERROR")) << log;
}

std::string read_trace() {
    std::ifstream in("/tmp/kavrin1.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// gscan2pdf does not call sane_cancel after a start or read answered an error: the
// next start must end that job as a cancel would and scan anew, once the user has
// cleared the jam.
TEST_F(ScanJob, StartAfterAnErrorWithoutCancelBeginsANewJob) {
    struct Case {
        const char *what;
        std::deque<FakePage> first_job;
        int good_pages;            // delivered before the error
        SANE_Status start_answer;  // of the start that meets the error
        bool read_after;           // the frontend also reads once, as gscan2pdf may
        SANE_Status read_answer;
    };
    FakePage jam = page(2, 0x01000091);
    jam.with_data = false;
    const Case cases[] = {
        {"jam on the first sheet", {page(1, 0x01000091)}, 0, SANE_STATUS_JAMMED, true, SANE_STATUS_JAMMED},
        {"jam on the second sheet", {page(1), jam, page(3)}, 1, SANE_STATUS_JAMMED, false, SANE_STATUS_GOOD},
        {"cover open", {page(1, 0x010000A0)}, 0, SANE_STATUS_COVER_OPEN, false, SANE_STATUS_GOOD},
        {"no paper", {page(1, 0x01000090)}, 0, SANE_STATUS_NO_DOCS, false, SANE_STATUS_GOOD},
        {"unknown device error", {page(1, 0x01000055)}, 0, SANE_STATUS_INVAL, true, SANE_STATUS_INVAL},
        {"the core ends before any page", {}, 0, SANE_STATUS_INVAL, false, SANE_STATUS_GOOD},
        {"end of a batch", {page(1)}, 1, SANE_STATUS_NO_DOCS, false, SANE_STATUS_GOOD},
    };
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    const int saved = nLogFile;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto l = core.lock();
            core.pages = c.first_job;
            core.freed.clear();
        }
        // The trace is switched on and off only while no reader thread runs.
        unlink("/tmp/kavrin1.log");
        nLogFile = 3;  // the trace file
        const int starts = core.start_count();
        for (int n = 0; n < c.good_pages; ++n) {
            ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
            SANE_Status last;
            EXPECT_EQ(900u, read_all(&last).size());
            EXPECT_EQ(SANE_STATUS_EOF, last);
        }
        EXPECT_EQ(c.start_answer, sane_kavrin1_start(h.get()));
        if (c.read_after) {
            unsigned char buf[1000];
            SANE_Int len = 7;
            EXPECT_EQ(c.read_answer, sane_kavrin1_read(h.get(), buf, sizeof buf, &len));
            EXPECT_EQ(0, len);
        }
        EXPECT_EQ(starts + 1, core.start_count());
        // The failed page (or the last one of the batch) is no frame to size a preview
        // by: the parameters follow the options, also once one has changed.
        expect_option_frame();
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optResolution, 150));
        expect_option_frame();
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optResolution, 300));

        // The user clears the jam and scans again, without a cancel in between.
        {
            auto l = core.lock();
            core.next_job = {page(7)};
        }
        const std::string before_second = read_trace();
        ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
        EXPECT_EQ(starts + 2, core.start_count()) << "a new job was set up";
        SANE_Status last;
        const std::vector<unsigned char> data = read_all(&last);
        ASSERT_EQ(900u, data.size());
        EXPECT_EQ(7 * 16, data[0]) << "the new job's page";
        // What the second start wrote (the old job's reader had ended; the new one
        // may still write, which lies after it).
        const std::string log = read_trace().substr(before_second.size());
        // The old job ended as a cancel ends it, before the new start's own lines.
        const size_t cancel = log.find("sane_cancel start\n");
        ASSERT_NE(std::string::npos, cancel) << log;
        EXPECT_LT(cancel, log.find("my_sane_cancel(SANE_Handle handle)\n")) << log;
        EXPECT_LT(log.find("sane_cancel end"), log.find("<<< sane_start start >>> ")) << log;
        {
            auto l = core.lock();
            for (const FakePage &p : c.first_job) {
                if (std::find(core.freed.begin(), core.freed.end(), p.number) != core.freed.end()) continue;
                // Only pages the reader never took (after the one with the error) stay.
                EXPECT_GT(p.number, c.good_pages + 1) << "page " << p.number << " not freed";
            }
        }
        cancel_and_settle();
        nLogFile = saved;
        EXPECT_EQ(0u, core.outstanding_pages());
        EXPECT_EQ(nullptr, h->job.pagelist);
    }
}

// A read the frontend can repeat with a larger buffer, and an ordinary batch, keep
// their job.
TEST_F(ScanJob, RetriedReadAndEndOfPageKeepTheJob) {
    core.pages = {page(1), page(2)};
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
    unsigned char small[10];
    SANE_Int len = 7;
    EXPECT_EQ(SANE_STATUS_INVAL, sane_kavrin1_read(h.get(), small, 0, &len));
    SANE_Status last;
    EXPECT_EQ(900u, read_all(&last).size());
    EXPECT_EQ(SANE_STATUS_EOF, last);
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
    const std::vector<unsigned char> data = read_all(&last);
    ASSERT_EQ(900u, data.size());
    EXPECT_EQ(2 * 16, data[0]) << "the same job's second page";
    EXPECT_EQ(1, core.start_count());
}

// A start that fails before its job begins (the core refuses the job, or the area
// does not fit the record) leaves no job: the state says so, nothing half built stays,
// and the next start, without a cancel in between, begins a new job at once.
TEST_F(ScanJob, RefusedStartLeavesNoHalfBuiltJob) {
    struct Case {
        const char *what;
        bool core_refuses;
        int64_t margin_top, margin_bottom;  // both huge: no area fits the record
        int core_starts;                    // of the refused start
    };
    const Case cases[] = {
        {"the core refuses the job", true, 0, 0, 1},
        {"the area does not fit the record", false, INT32_MAX, INT32_MAX, 0},
    };
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, "FlatBed"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto l = core.lock();
            core.start_results = {c.core_refuses ? static_cast<int32_t>(0x80000003) : 0};
            core.pages = {page(1)};
        }
        h->devcap->margin_top = c.margin_top;
        h->devcap->margin_bottom = c.margin_bottom;
        const int before = core.start_count();
        EXPECT_EQ(SANE_STATUS_INVAL, sane_kavrin1_start(h.get()));
        EXPECT_EQ(before + c.core_starts, core.start_count());
        EXPECT_EQ(JOB_REFUSED, current_job_state(h.get()));
        EXPECT_FALSE(scan_job_exists(h.get()));
        EXPECT_EQ(nullptr, h->job.pagelist);
        EXPECT_EQ(nullptr, h->job.scanparam);
        // Without a cancel in between, the next start must begin a new job, not wait.
        h->devcap->margin_top = h->devcap->margin_bottom = 0;
        EXPECT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
        EXPECT_EQ(before + c.core_starts + 1, core.start_count());
        EXPECT_EQ(JOB_SCANNING, current_job_state(h.get()));
        cancel_and_settle();
        EXPECT_EQ(JOB_ENDED, current_job_state(h.get()));
        EXPECT_EQ((std::vector<int32_t>{1}), core.freed_pages());
        auto l = core.lock();
        core.freed.clear();
    }
}

// sane_cancel returns at once; the reader asks the core to stop, once, and the next
// call carries the cancel out. The pages the core had not handed out stay with it
// (sheets left in the feeder); NOABORT=1 leaves the core alone, and the teardown
// waits until it has delivered them all, each freed at once.
TEST_F(ScanJob, CancelMidBatchAsksTheCoreToStopOnce) {
    for (const bool noabort : {false, true}) {
        SCOPED_TRACE(noabort ? "NOABORT=1" : "default");
        write_settings(noabort ? "NOABORT=1\n" : "");
        {
            auto l = core.lock();
            core.next_job = {page(1), page(2), page(3), page(4), page(5)};
            core.hold_after = 1;  // the remaining sheets are still in the feeder
            core.aborts = 0;
            core.delivered = 0;
            core.freed.clear();
        }
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
        ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
        unsigned char buf[300];
        SANE_Int len = 0;
        ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_read(h.get(), buf, sizeof buf, &len));
        EXPECT_EQ(300, len);
        pagelink *list = h->job.pagelist;
        sane_kavrin1_cancel(h.get());
        EXPECT_EQ(list, h->job.pagelist) << "nothing is released inside sane_cancel";
        EXPECT_EQ(1, h->job.cancel.load());
        std::thread feeder;
        if (noabort) {
            feeder = std::thread([&] {
                usleep(30000);
                core.set_hold(false);
            });
        }
        EXPECT_EQ(SANE_STATUS_CANCELLED, sane_kavrin1_read(h.get(), buf, sizeof buf, &len));
        if (feeder.joinable()) feeder.join();
        EXPECT_EQ(0, len);
        std::vector<int32_t> freed = core.freed_pages();
        std::sort(freed.begin(), freed.end());
        auto l = core.lock();
        if (noabort) {
            EXPECT_EQ(0, core.aborts);
            EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5}), freed);
        } else {
            EXPECT_EQ(1, core.aborts) << "asked once, however often the reader polled after it";
            EXPECT_EQ((std::vector<int32_t>{1}), freed);
            EXPECT_EQ(4u, core.pages.size()) << "pages 2 to 5 were never taken from the core";
        }
        EXPECT_TRUE(core.outstanding.empty());
        l.unlock();
        EXPECT_EQ(1, h->job.cancel.load());
        EXPECT_EQ(0, h->job.scanning);
        EXPECT_EQ(nullptr, h->job.pagelist);
        EXPECT_EQ(SANE_STATUS_CANCELLED, sane_kavrin1_read(h.get(), buf, sizeof buf, &len));
        core.set_hold(false);
    }
}

// The core neither ends the job when asked to stop nor brings a page: the teardown
// returns once the bound after the cancel has passed, on the wall clock.
TEST_F(ScanJob, TeardownReturnsWithinTheBoundWhenTheCoreNeverEnds) {
    core.pages = {page(1), page(2)};
    core.hold = true;
    core.ignore_abort = true;
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    std::atomic<int> result{-1};
    std::thread frontend([&] { result.store(sane_kavrin1_start(h.get())); });
    while ((h->job.job_state.load() & JOB_IN_CALL) == 0 || core.start_count() == 0) usleep(1000);
    sane_kavrin1_cancel(h.get());
    frontend.join();
    EXPECT_EQ(SANE_STATUS_CANCELLED, result.load());
    const auto t0 = std::chrono::steady_clock::now();
    settle_cancel(h.get());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(nullptr, h->job.pagelist);
    EXPECT_EQ(1, core.abort_count());
    // Behaviour bound, generous: the teardown must not wait for the core.
    EXPECT_LT(took, scan_cancel_bound() + 3.0);
    EXPECT_EQ(0u, core.outstanding_pages());
}
// A cancel from another thread while a read waits for the next page ends that read at
// once, releases nothing under it, and stops the batch: the next start answers
// CANCELLED (scanimage's Ctrl-C) and only the start after it begins a new job.
TEST_F(ScanJob, CancelDuringAReadEndsItAtOnceAndStopsTheBatch) {
    core.pages = {page(1), page(2), page(3)};
    core.hold_after = 1;  // page 2 does not come
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
    SANE_Status end;
    EXPECT_EQ(900u, read_all(&end).size());
    EXPECT_EQ(SANE_STATUS_EOF, end);
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get())) << "page 2 has begun";
    pagelink *list = h->job.pagelist;
    std::atomic<int> result{-1};
    std::thread frontend([&] {
        SANE_Status last;
        read_all(&last);  // empty reads while page 2 is being received
        result.store(last);
    });
    while ((h->job.job_state.load() & JOB_IN_CALL) == 0) usleep(1000);
    usleep(20000);
    EXPECT_EQ(-1, result.load()) << "the reads wait for page 2";
    sane_kavrin1_cancel(h.get());
    frontend.join();
    EXPECT_EQ(SANE_STATUS_CANCELLED, result.load());
    EXPECT_EQ(list, h->job.pagelist) << "nothing was released under the running call";
    core.set_hold(false);
    EXPECT_EQ(SANE_STATUS_CANCELLED, sane_kavrin1_start(h.get())) << "the cancelled batch does not go on";
    EXPECT_EQ(nullptr, h->job.pagelist);
    EXPECT_EQ(0u, core.outstanding_pages());
    EXPECT_EQ(1, core.start_count());
    {
        auto l = core.lock();
        core.next_job = {page(1)};
    }
    EXPECT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
    SANE_Status last;
    EXPECT_EQ(900u, read_all(&last).size());
    cancel_and_settle();
    EXPECT_EQ(0u, core.outstanding_pages());
}

// Inside a signal handler, whatever the signal, sane_cancel releases nothing; as after
// any cancel between calls, the next read answers CANCELLED and a start begins a new job.
My_Scanner *signalled_handle = nullptr;
void cancel_from_handler(int) { sane_kavrin1_cancel(signalled_handle); }

TEST_F(ScanJob, CancelFromASignalHandlerOnlyRecordsIt) {
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    signalled_handle = h.get();
    for (int sig : {SIGTERM, SIGUSR1}) {
        SCOPED_TRACE(sig);
        {
            auto l = core.lock();
            core.next_job = {page(1), page(2), page(3)};
        }
        ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
        pagelink *list = h->job.pagelist;
        struct sigaction sa {
        }, old{};
        sa.sa_handler = cancel_from_handler;
        sigemptyset(&sa.sa_mask);
        ASSERT_EQ(0, sigaction(sig, &sa, &old));
        raise(sig);
        sigaction(sig, &old, nullptr);
        EXPECT_EQ(list, h->job.pagelist) << "nothing was released inside the handler";
        EXPECT_EQ(1, h->job.cancel.load());
        unsigned char buf[1000];
        SANE_Int len = 5;
        EXPECT_EQ(SANE_STATUS_CANCELLED, sane_kavrin1_read(h.get(), buf, sizeof buf, &len));
        EXPECT_EQ(nullptr, h->job.pagelist) << "the read carried the cancel out";
        {
            auto l = core.lock();
            core.next_job = {page(1)};
        }
        const int starts = core.start_count();
        EXPECT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
        EXPECT_EQ(starts + 1, core.start_count());
        SANE_Status last;
        EXPECT_EQ(900u, read_all(&last).size());
        cancel_and_settle();
        EXPECT_EQ(nullptr, h->job.pagelist);
        EXPECT_EQ(0u, core.outstanding_pages());
    }
}

// A start waiting for a page that the core never brings ends at once on a cancel:
// the first page of a job, and a later one whose size only the device knows.
TEST_F(ScanJob, CancelWhileStartWaitsEndsThatStartAtOnce) {
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    for (int good_pages : {0, 1}) {
        SCOPED_TRACE(good_pages == 0 ? "first page" : "second page, size detection");
        {
            auto l = core.lock();
            core.next_job = {page(1), page(2), page(3)};
            core.delivered = 0;
            core.hold_after = good_pages;
            core.freed.clear();
            core.aborts = 0;
        }
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optSizeDetect, good_pages > 0 ? SANE_TRUE : SANE_FALSE));
        if (good_pages > 0) {
            ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
            SANE_Status last;
            EXPECT_EQ(900u, read_all(&last).size());
            EXPECT_EQ(SANE_STATUS_EOF, last);
            usleep(20000);  // page 2 is being received
        }
        std::atomic<int> result{-1};
        std::thread frontend([&] { result.store(sane_kavrin1_start(h.get())); });
        while ((h->job.job_state.load() & JOB_IN_CALL) == 0 || core.start_count() == 0) usleep(1000);
        usleep(20000);
        EXPECT_EQ(-1, result.load()) << "the start waits for the whole page";
        sane_kavrin1_cancel(h.get());
        frontend.join();  // with the core still holding the page
        EXPECT_EQ(SANE_STATUS_CANCELLED, result.load());
        EXPECT_NE(nullptr, h->job.pagelist);
        settle_cancel(h.get());
        EXPECT_EQ(nullptr, h->job.pagelist);
        EXPECT_EQ(static_cast<size_t>(good_pages), core.freed_pages().size())
            << "the core was asked to stop before it handed out the page";
        EXPECT_EQ(1, core.abort_count());
        EXPECT_EQ(0u, core.outstanding_pages());
        core.set_hold(false);
    }
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optSizeDetect, SANE_FALSE));
    // That start told the frontend of the cancel: the next one begins a new job.
    const int starts = core.start_count();
    {
        auto l = core.lock();
        core.next_job = {page(4)};
        core.hold = false;
    }
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
    EXPECT_EQ(starts + 1, core.start_count());
    SANE_Status last;
    const std::vector<unsigned char> data = read_all(&last);
    ASSERT_EQ(900u, data.size());
    EXPECT_EQ(4 * 16, data[0]);
    cancel_and_settle();
    EXPECT_EQ(0u, core.outstanding_pages());
}

// Cancels from another thread at random moments while the frontend's thread runs job
// after job (and, now and then, two cancels at once): every page the core handed out
// is freed exactly once and nothing hangs.
TEST_F(ScanJob, CancelsFromAnotherThreadAtAnyMoment) {
    constexpr int JOBS = 300;
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    std::atomic<bool> done{false};
    auto canceller = [&](unsigned seed) {
        while (!done.load()) {
            seed = seed * 1103515245u + 12345u;
            usleep((seed >> 16) % 3000);
            sane_kavrin1_cancel(h.get());
        }
    };
    std::thread c1(canceller, 1u), c2(canceller, 7u);
    for (int j = 0; j < JOBS; ++j) {
        {
            auto l = core.lock();
            core.next_job = {page(1), page(2), page(3)};
        }
        for (int p = 0; p < 4; ++p) {
            if (sane_kavrin1_start(h.get()) != SANE_STATUS_GOOD) break;
            SANE_Status last;
            read_all(&last);
            if (last != SANE_STATUS_EOF) break;
        }
        sane_kavrin1_cancel(h.get());
    }
    done.store(true);
    c1.join();
    c2.join();
    settle_cancel(h.get());
    EXPECT_EQ(nullptr, h->job.pagelist);
    auto l = core.lock();
    EXPECT_EQ(static_cast<size_t>(core.delivered), core.freed.size()) << "each page freed once";
    EXPECT_TRUE(core.outstanding.empty());
    EXPECT_GT(core.starts, JOBS / 2);
}

// A core that numbers its pages wrongly: a duplicate or a number below the last
// page's is a device error for that page (an I/O error), the job's last; the core is
// asked to stop, nothing waits for a page that will not come, no page is delivered
// twice or in place of another, and every page the core handed out goes back once.
TEST_F(ScanJob, MisnumberedPagesEndTheJobWithAnIoError) {
    struct Case {
        const char *what;
        std::vector<int32_t> numbers;  // what ReadImageData reports, page after page
        std::vector<int> delivered;    // positions in the job of the pages delivered
        SANE_Status end;               // the start after them (NO_DOCS: the end of the batch)
    };
    const Case cases[] = {
        {"1, 2, 1, 2, 3", {1, 2, 1, 2, 3}, {1, 2}, SANE_STATUS_IO_ERROR},
        {"every page 1", {1, 1, 1}, {1}, SANE_STATUS_IO_ERROR},
        {"3 after 4", {1, 2, 4, 3}, {1, 2, 3}, SANE_STATUS_IO_ERROR},
        {"a first page 0", {0, 1}, {}, SANE_STATUS_IO_ERROR},
        {"a negative number", {1, -5}, {1}, SANE_STATUS_IO_ERROR},
        {"the top of the range", {1, INT32_MAX}, {1}, SANE_STATUS_IO_ERROR},
        {"gaps, increasing", {2, 5, 9}, {1, 2, 3}, SANE_STATUS_NO_DOCS},
    };
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto l = core.lock();
            core.next_job.clear();
            for (size_t i = 0; i < c.numbers.size(); ++i) {
                FakePage p = page(c.numbers[i]);
                p.fill = static_cast<unsigned char>((i + 1) * 16);  // the content says where it came
                core.next_job.push_back(p);
            }
            core.freed.clear();
            core.handed_out.clear();
            core.aborts = 0;
        }
        std::vector<int> got;
        SANE_Status st;
        while ((st = sane_kavrin1_start(h.get())) == SANE_STATUS_GOOD) {
            SANE_Status last;
            const std::vector<unsigned char> data = read_all(&last);
            if (last == SANE_STATUS_NO_DOCS) break;
            EXPECT_EQ(SANE_STATUS_EOF, last);
            ASSERT_EQ(900u, data.size());
            got.push_back(data[0] / 16);
            ASSERT_LE(got.size(), c.numbers.size()) << "a page delivered twice";
        }
        EXPECT_EQ(c.delivered, got);
        EXPECT_EQ(c.end, st);
        if (c.end == SANE_STATUS_IO_ERROR) {
            unsigned char buf[1000];
            SANE_Int len = 7;
            EXPECT_EQ(SANE_STATUS_IO_ERROR, sane_kavrin1_read(h.get(), buf, sizeof buf, &len));
            EXPECT_EQ(0, len);
            expect_option_frame();
        }
        cancel_and_settle();
        EXPECT_EQ(c.end == SANE_STATUS_IO_ERROR ? 1 : 0, core.abort_count()) << "the core is asked to stop";
        auto l = core.lock();
        std::vector<int32_t> freed = core.freed, handed = core.handed_out;
        std::sort(freed.begin(), freed.end());
        std::sort(handed.begin(), handed.end());
        EXPECT_EQ(handed, freed) << "each page handed out goes back once";
        EXPECT_TRUE(core.outstanding.empty());
    }
}

// A core call that does not return within the bound: the teardown stops waiting for
// the reader at the bound and leaves it the job it uses; until it has ended, a start
// on the handle answers DEVICE_BUSY, and the start after that begins a new job.
TEST_F(ScanJob, CoreCallsThatOutlastTheBoundAreLeftToTheReader) {
    struct Case {
        const char *what;
        int FakeCore::*block;
        CoreCall call;
    };
    const Case cases[] = {
        {"AbortScanning blocks", &FakeCore::abort_block_ms, CORE_CALL_ABORT_SCANNING},
        {"ReadImageData blocks", &FakeCore::read_block_ms, CORE_CALL_READ_IMAGE_DATA},
    };
    constexpr int BLOCK_MS = 4200;  // outlasts the bound, which the teardown waits from its start
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, ADF_LEFT));
    const auto seconds_since = [](std::chrono::steady_clock::time_point t0) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto l = core.lock();
            core.next_job = {page(1), page(2), page(3)};
            core.hold_after = 1;  // page 2 is not ready yet
            core.delivered = 0;
            core.freed.clear();
            core.handed_out.clear();
        }
        ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
        {
            auto l = core.lock();
            core.*c.block = BLOCK_MS;
        }
        if (c.call == CORE_CALL_READ_IMAGE_DATA) {
            core.set_hold(false);  // page 2 comes, and its read blocks
            while (h->job.reader_core_call.load() != c.call) usleep(1000);
        }
        sane_kavrin1_cancel(h.get());
        while (h->job.reader_core_call.load() != c.call) usleep(1000);
        auto t0 = std::chrono::steady_clock::now();
        settle_cancel(h.get());
        // Behaviour bound, generous: the teardown stops waiting at the bound.
        EXPECT_LT(seconds_since(t0), scan_cancel_bound() + 1.5);
        EXPECT_GE(seconds_since(t0), scan_cancel_bound() - 0.5);
        EXPECT_EQ(1, h->job.reader_left) << "the reader keeps its job";
        t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(SANE_STATUS_DEVICE_BUSY, sane_kavrin1_start(h.get()));
        EXPECT_LT(seconds_since(t0), 0.5);
        EXPECT_EQ(1, left_readers_running());
        {
            auto l = core.lock();
            core.*c.block = 0;
            core.next_job = {page(7)};
            core.hold_after = -1;
        }
        SANE_Status st;
        while ((st = sane_kavrin1_start(h.get())) == SANE_STATUS_DEVICE_BUSY) usleep(20000);
        ASSERT_EQ(SANE_STATUS_GOOD, st) << "once the reader has ended, a new job";
        EXPECT_EQ(0, left_readers_running());
        SANE_Status last;
        const std::vector<unsigned char> data = read_all(&last);
        ASSERT_EQ(900u, data.size());
        EXPECT_EQ(7 * 16, data[0]);
        cancel_and_settle();
        auto l = core.lock();
        std::vector<int32_t> freed = core.freed, handed = core.handed_out;
        std::sort(freed.begin(), freed.end());
        std::sort(handed.begin(), handed.end());
        EXPECT_EQ(handed, freed);
        EXPECT_TRUE(core.outstanding.empty());
    }
}

TEST_F(ScanJob, CancelWithoutAJobHasNothingToDo) {
    cancel_and_settle();
    EXPECT_EQ(1, h->job.cancel.load());
    EXPECT_EQ(0, h->job.scanning);
    EXPECT_TRUE(core.freed_pages().empty());
}

TEST_F(ScanJob, EntryPointsRefuseANullHandleAndANullFrame) {
    SANE_Int len = 7, info = 7, word = 0;
    unsigned char buf[16];
    SANE_Parameters params{};
    EXPECT_EQ(SANE_STATUS_INVAL, sane_kavrin1_start(nullptr));
    EXPECT_EQ(SANE_STATUS_INVAL, sane_kavrin1_read(nullptr, buf, sizeof buf, &len));
    EXPECT_EQ(0, len);
    EXPECT_EQ(SANE_STATUS_INVAL,
              sane_kavrin1_control_option(nullptr, optResolution, SANE_ACTION_GET_VALUE, &word, &info));
    EXPECT_EQ(SANE_STATUS_INVAL, sane_kavrin1_get_parameters(nullptr, &params));
    sane_kavrin1_cancel(nullptr);
    sane_kavrin1_close(nullptr);
    // A frame pointer the frontend left out is not written through, nor logged from.
    sane_kavrin1_get_parameters(h.get(), nullptr);
}

// The reader on its own, driven by hand.
class Reader : public ScanJob {
protected:
    static std::atomic<long> ticks;
    static clock_t fake_clock() { return static_cast<clock_t>(ticks.fetch_add(1000000)); }
    clock_t (*saved_clock_)(void) = nullptr;

    void SetUp() override {
        ScanJob::SetUp();
        saved_clock_ = scan_clock;
        ASSERT_EQ(0, initialize_pagelink(h.get()));
        h->job.scanparam = static_cast<VC_SCAN_PARAM *>(bugchk_calloc(1, sizeof(VC_SCAN_PARAM), __LINE__, "test"));
    }
    void TearDown() override {
        scan_clock = saved_clock_;
        remove_page_link(h.get());
        bugchk_free(h->job.scanparam, __LINE__, "test");
        h->job.scanparam = nullptr;
    }
};
std::atomic<long> Reader::ticks{0};

TEST_F(Reader, TimeLimitClasses) {
    struct Case {
        int32_t dpi;
        int limit;
    };
    const Case cases[] = {{100, 10}, {200, 10}, {299, 10}, {300, 30}, {600, 30}, {601, 120}, {1200, 120}, {-1, 120}};
    scan_clock = fake_clock;  // one processor second per look at the clock
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dpi);
        EXPECT_EQ(c.limit, scan_time_limit(c.dpi));
        h->job.scanparam->resolutionX = c.dpi;
        {
            auto l = core.lock();
            core.never_ready = true;
            core.polls = 0;
        }
        EXPECT_EQ(3, read_one_page(h.get()));
        auto l = core.lock();
        EXPECT_EQ(c.limit, core.polls) << "polls while elapsed <= limit";
        l.unlock();
        // The stop opened the waiting entry: nobody waits for a page that never comes.
        EXPECT_EQ(nullptr, get_page_from_pagelink(h.get(), 1, nullptr));
    }
}

// With NOABORT=1 (abort_on_cancel 0) the reader drains the core after a cancel.
TEST_F(Reader, PagesAfterACancelAreFreedAtOnce) {
    h->job.scanparam->resolutionX = 300;
    h->job.abort_on_cancel = 0;
    core.pages = {page(5), page(6, 0x01000091)};
    h->job.cancel.store(1);
    EXPECT_EQ(1, read_one_page(h.get()));
    EXPECT_EQ(3, read_one_page(h.get())) << "a failed read after a cancel stops the reader";
    EXPECT_EQ((std::vector<int32_t>{5, 6}), core.freed_pages());
    EXPECT_EQ(1, h->job.last_page_received.load());
    EXPECT_EQ(nullptr, h->job.pagelist->next) << "nothing entered the list";
    h->job.cancel.store(0);
}

// After a cancel the reader asks the core to stop once and then gives up on it: at
// once while the core waits for a document to be inserted (no page can come without
// the user), otherwise when the bound after the cancel has passed on the wall clock.
TEST_F(Reader, AfterACancelTheReaderStopsTheCoreAndGivesUpWithinTheBound) {
    static std::atomic<int64_t> now_ms{0};
    static std::atomic<int64_t> step_ms{0};
    struct Case {
        const char *name;
        bool wait_insert;
        int64_t step;   // wall-clock ms per look at the clock
        int max_polls;  // GetScanStatus calls after the cancel, at most
    };
    const Case cases[] = {
        {"waiting for insertion", true, 0, 2},
        {"a page that never completes", false, 250, 4 * 3 + 2},
    };
    auto saved = scan_wall_clock;
    scan_wall_clock = [] { return now_ms.fetch_add(step_ms.load()); };
    h->job.scanparam->resolutionX = 300;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto l = core.lock();
            core.pages = {page(1)};
            core.hold = !c.wait_insert;
            core.wait_insert = c.wait_insert;
            core.ignore_abort = true;  // a core that does not end its job when asked to
            core.aborts = 0;
            core.polls = 0;
        }
        step_ms.store(c.step);
        h->job.abort_on_cancel = 1;
        h->job.abort_asked = 0;
        h->job.cancel.store(1);
        EXPECT_EQ(3, read_one_page(h.get()));
        auto l = core.lock();
        EXPECT_EQ(1, core.aborts);
        EXPECT_LE(core.polls, c.max_polls);
        EXPECT_EQ(0, core.delivered);
        l.unlock();
        EXPECT_EQ(nullptr, get_page_from_pagelink(h.get(), 1, nullptr)) << "the waiting entry was opened";
        h->job.cancel.store(0);
    }
    scan_wall_clock = saved;
}

TEST_F(Reader, EndOfJobAfterTwoPages) {
    h->job.scanparam->resolutionX = 300;
    core.pages = {page(1), page(2)};
    EXPECT_EQ(1, read_one_page(h.get()));
    EXPECT_EQ(1, read_one_page(h.get()));
    EXPECT_EQ(2, h->job.last_page_received.load());
    EXPECT_EQ(-1, h->job.last_page_of_job.load());
    EXPECT_EQ(0, read_one_page(h.get()));
    EXPECT_EQ(2, h->job.last_page_of_job.load());
}

}  // namespace
