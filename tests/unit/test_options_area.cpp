// Scan area in millimetres and pixels, and the frame parameters derived from it.
#include <string>

#include <gtest/gtest.h>

#include "options_handle.h"
#include "scan.h"

using namespace options_test;

namespace {

// A profile wide and long enough for A4 and A3 at every resolution of the catalogue.
Profile a3_profile() {
    // Sizes are in hundredths of a millimetre: 29700 is 297 mm, the width of A3, and 43200 is 432
    // mm, which leaves room for its 420 mm length. A narrower maximum would clamp the larger
    // areas, and a resolution missing from the list would be refused.
    Profile p = full_profile();
    p.resolutions = {100, 150, 200, 300, 400, 600, 1200};
    p.fb_w = p.adf_w = 29700;
    p.fb_h = p.adf_h = 43200;
    return p;
}

// A failed ASSERT leaves only this helper. The calling test goes on with whatever edges were set
// until then.
void set_area(Handle &h, double l, double t, double r, double b) {
    // Corners are set bottom-right first so that no intermediate pair is equal.
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBRX, SANE_FIX(r)));
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBRY, SANE_FIX(b)));
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optTLX, SANE_FIX(l)));
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optTLY, SANE_FIX(t)));
}

struct FrameCase {
    const char *mode;
    int dpi;
    double l, t, r, b;  // mm
    int64_t px_l, px_t, px_r, px_b;
    SANE_Frame format;
    SANE_Int depth, bytes_per_line;
};

TEST(ScanArea, FrameParametersByModeAndResolution) {
    // Each edge is first turned into whole pixels with the fraction dropped: 297 mm at 300 dpi is
    // 3507.8, so 3507. Line art keeps that as its vertical edge, while colour and gray take the
    // nearest multiple of 16, 219 * 16 = 3504. Halves go up: 210 mm at 150 dpi is 1240 = 77.5 * 16
    // and becomes 1248. Bytes per line are three per pixel in colour, one in gray and one per
    // eight pixels in line art, so 2480 pixels take 7440, 2480 or 310 bytes.
    const FrameCase cases[] = {
        {"24bit Color[Fast]", 300, 0, 0, 210, 297, 0, 0, 2480, 3504, SANE_FRAME_RGB, 8, 7440},
        {"Black & White", 300, 0, 0, 210, 297, 0, 0, 2480, 3507, SANE_FRAME_GRAY, 1, 310},
        {"True Gray", 150, 0, 0, 210, 297, 0, 0, 1248, 1760, SANE_FRAME_GRAY, 8, 1248},
        {"24bit Color[Fast]", 100, 0, 0, 210, 297, 0, 0, 832, 1168, SANE_FRAME_RGB, 8, 2496},
        {"Gray[Error Diffusion]", 200, 0, 0, 210, 297, 0, 0, 1648, 2338, SANE_FRAME_GRAY, 1, 206},
        {"24bit Color[Fast]", 600, 0, 0, 210, 297, 0, 0, 4960, 7008, SANE_FRAME_RGB, 8, 14880},
        {"True Gray", 1200, 0, 0, 297, 420, 0, 0, 14032, 19840, SANE_FRAME_GRAY, 8, 14032},
        // Offsets: every edge rounded to 16 in colour and gray, only the horizontal in line art.
        {"True Gray", 400, 10, 20, 110, 220, 160, 320, 1728, 3472, SANE_FRAME_GRAY, 8, 1568},
        {"Black & White", 400, 10, 20, 110, 220, 160, 314, 1728, 3464, SANE_FRAME_GRAY, 1, 196},
        // Width of 13 pixels rounds to 16; (16 + 7) / 8 = 2 bytes.
        {"Black & White", 100, 0, 0, 3, 5, 0, 0, 16, 19, SANE_FRAME_GRAY, 1, 2},
        // 0..1 mm collapses to one edge: the area is widened to 16 pixels.
        {"24bit Color[Fast]", 100, 0, 0, 1, 297, 0, 0, 16, 1168, SANE_FRAME_RGB, 8, 48},
        {"24bit Color[Fast]", 100, 0, 0, 210, 1, 0, 0, 832, 16, SANE_FRAME_RGB, 8, 2496},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.dpi) + " dpi, " + std::to_string(c.r) + " x " +
                     std::to_string(c.b));
        Handle h(a3_profile());
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optMode, c.mode));
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optResolution, c.dpi));
        set_area(h, c.l, c.t, c.r, c.b);
        SANE_Parameters p;
        // The pattern makes a field that the call leaves unwritten differ from the expected value
        // instead of passing by chance.
        memset(&p, 0x55, sizeof p);
        ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_get_parameters(h.get(), &p));
        EXPECT_EQ(c.px_l, h->px_left);
        EXPECT_EQ(c.px_t, h->px_top);
        EXPECT_EQ(c.px_r, h->px_right);
        EXPECT_EQ(c.px_b, h->px_bottom);
        EXPECT_EQ(c.px_r - c.px_l, h->px_width);
        EXPECT_EQ(c.px_b - c.px_t, h->px_height);
        EXPECT_EQ(c.format, p.format);
        EXPECT_EQ(SANE_TRUE, p.last_frame);
        EXPECT_EQ(c.px_r - c.px_l, p.pixels_per_line);
        EXPECT_EQ(c.px_b - c.px_t, p.lines);
        EXPECT_EQ(c.depth, p.depth);
        EXPECT_EQ(c.bytes_per_line, p.bytes_per_line);
    }
}

// Millimetre edges from the raw option words, as a frontend may leave them.
struct MmCase {
    const char *what;
    SANE_Word tlx, tly, brx, bry;
    int64_t l, t, r, b;                            // whole mm afterwards
    SANE_Word out_tlx, out_brx, out_tly, out_bry;  // option values afterwards
};

// 10 mm on the area options' grid of tenths (9.999 mm): what equal edges move to.
constexpr SANE_Word TEN_MM = 100 * 6553;

TEST(ScanArea, MillimetreEdges) {
    // Only the rule for equal edges writes to the option words, and it moves both words of the
    // pair. The reset to A4 and the exchange change the millimetre fields alone: with 150 and 50
    // the area becomes 50..150 while the options still read 150 and 50. The last four columns are
    // ordered by axis, tl-x, br-x, tl-y, br-y, unlike the inputs.
    const MmCase cases[] = {
        {"halves round up", SANE_FIX(10.5), SANE_FIX(0.49), SANE_FIX(100.5), SANE_FIX(200.4), 11, 0, 101, 200,
         SANE_FIX(10.5), SANE_FIX(100.5), SANE_FIX(0.49), SANE_FIX(200.4)},
        {"equal x edges become 0..10", SANE_FIX(50), 0, SANE_FIX(50), SANE_FIX(100), 0, 0, 10, 100, 0, TEN_MM, 0,
         SANE_FIX(100)},
        {"equal y edges become 0..10", 0, SANE_FIX(7), SANE_FIX(100), SANE_FIX(7), 0, 0, 100, 10, 0, SANE_FIX(100), 0,
         TEN_MM},
        {"bottom rounding to 0 resets to A4", SANE_FIX(20), SANE_FIX(20), SANE_FIX(100), SANE_FIX(0.3), 0, 0, 210, 297,
         SANE_FIX(20), SANE_FIX(100), SANE_FIX(20), SANE_FIX(0.3)},
        {"negative left resets to A4", SANE_FIX(-3), 0, SANE_FIX(100), SANE_FIX(100), 0, 0, 210, 297, SANE_FIX(-3),
         SANE_FIX(100), 0, SANE_FIX(100)},
        {"swapped edges are exchanged", SANE_FIX(150), SANE_FIX(200), SANE_FIX(50), SANE_FIX(100), 50, 100, 150, 200,
         SANE_FIX(150), SANE_FIX(50), SANE_FIX(200), SANE_FIX(100)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Handle h(a3_profile());
        // Direct writes keep values that a set through the control call would change first: -3
        // would be clamped to 0, and 10.5 would be moved onto the grid of tenths.
        h->val[optTLX].w = c.tlx;
        h->val[optTLY].w = c.tly;
        h->val[optBRX].w = c.brx;
        h->val[optBRY].w = c.bry;
        ASSERT_EQ(SANE_STATUS_GOOD, SetupInternalParameters(h.get()));
        EXPECT_EQ(c.l, h->mm_left);
        EXPECT_EQ(c.t, h->mm_top);
        EXPECT_EQ(c.r, h->mm_right);
        EXPECT_EQ(c.b, h->mm_bottom);
        EXPECT_EQ(c.out_tlx, h.word(optTLX));
        EXPECT_EQ(c.out_brx, h.word(optBRX));
        EXPECT_EQ(c.out_tly, h.word(optTLY));
        EXPECT_EQ(c.out_bry, h.word(optBRY));
    }
}

TEST(ScanArea, EqualEdgesSetThroughTheFrontend) {
    Handle h(a3_profile());
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optTLX, SANE_FIX(50)));
    // This set makes the pair equal, so it also changes tl-x, an option the caller did not touch.
    // The stored 9.999 mm rounds to 10 whole millimetres.
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBRX, SANE_FIX(50)));
    EXPECT_EQ(0, h.word(optTLX));
    EXPECT_EQ(TEN_MM, h.word(optBRX));
    EXPECT_EQ(0, h->mm_left);
    EXPECT_EQ(10, h->mm_right);
}

TEST(ScanArea, SwappedEdgesThroughTheFrontend) {
    Handle h(a3_profile());
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBRY, SANE_FIX(100)));
    // The top now lies below the bottom. The area is taken as 100..200, so px_height cannot turn
    // negative.
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optTLY, SANE_FIX(200)));
    EXPECT_EQ(100, h->mm_top);
    EXPECT_EQ(200, h->mm_bottom);
}

TEST(ScanArea, DuringAScanThePageGivesTheGeometry) {
    Handle h(a3_profile());
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optMode, "True Gray"));
    set_area(h, 0, 0, 210, 297);
    pagelink page{};
    page.pixels_per_line = 2000;
    page.lines = 3000;
    page.depth = 8;
    h->job.scanning = 1;
    // The handle only borrows this local page, which is destroyed before h is. The pointer and the
    // scanning flag are therefore both reset before the test ends.
    h->job.current_page = &page;
    SANE_Parameters p;
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_get_parameters(h.get(), &p));
    EXPECT_EQ(2000, p.pixels_per_line);
    EXPECT_EQ(3000, p.lines);
    EXPECT_EQ(2000, p.bytes_per_line);
    EXPECT_EQ(8, p.depth);
    EXPECT_EQ(SANE_FRAME_GRAY, p.format);

    // Page removed at its end: the options speak again (100 dpi A4).
    h->job.current_page = nullptr;
    // The scanning flag is still 1 here, so it is the missing page that sends the call back to the
    // option values.
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_get_parameters(h.get(), &p));
    EXPECT_EQ(832, p.pixels_per_line);
    EXPECT_EQ(1168, p.lines);
    h->job.scanning = 0;
}

TEST(ScanArea, StartRecomputesPixelsFromMillimetres) {
    Handle h(a3_profile());
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optResolution, 300));
    // The scan job may change the millimetre area; my_get_actual_scanarea alone follows it.
    h->mm_left = 0;
    h->mm_top = 0;
    h->mm_right = 210;
    h->mm_bottom = 297;
    // The mode is still the default 24bit colour, so the height is rounded to 16 and comes out as
    // 3504, where line art would give 3507.
    EXPECT_EQ(0, my_get_actual_scanarea(h.get()));
    EXPECT_EQ(2480, h->px_width);
    EXPECT_EQ(3504, h->px_height);
}

}  // namespace
