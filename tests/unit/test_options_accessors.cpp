// The accessors that turn a handle's option values and current source into the
// values the scan core takes.
#include <gtest/gtest.h>

#include "current_settings.h"
#include "options_handle.h"

using namespace options_test;

namespace {

// Sets option values or source ids on a Handle and checks what the get_current and get_selected
// accessors make of them, ending with the snapshot that take_scan_settings fills from the same
// state. Sensitivity 50 stands for the default level; below it the level runs down to the minimum,
// above it up to the maximum, with the fraction dropped. For 75 that is 60 * 25 / 50 + 30 = 60,
// for 25 it is 20 * 0.5 + 10 = 20. Some tests go through the control call, others write the option
// words directly to get values it would alter.
TEST(CurrentSetting, BlankRemovalLevelInterpolatesAroundTheDefault) {
    const struct {
        double sensitivity;
        int32_t level;
    } cases[] = {
        {50, 30}, {100, 90}, {0, 10},
        {75, 60}, {25, 20},  {60, 42},  // 60 * 10 / 50 + 30, exactly 42 in single precision
        {33, 23},                       // 20 * 0.66 + 10 = 23.2, truncated
        {99, 88},                       // 60 * 49 / 50 + 30 = 88.8
        {1, 10},                        // 20 * 0.02 + 10 = 10.4
    };
    Handle h(full_profile());                                     // levels: minimum 10, default 30, maximum 90
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optResolution, 200));  // source follows the feeder option
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBlankRemoval, SANE_TRUE));
    for (const auto &c : cases) {
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBlankRemovalLvl, SANE_FIX(c.sensitivity)));
        const BLANK_REMOVAL_SETTING s = get_current_blankremoval_setting(h.get());
        EXPECT_EQ(1, s.remove) << c.sensitivity;
        EXPECT_EQ(c.level, s.level) << c.sensitivity;
    }

    // With removal switched off the level is 0, whatever the sensitivity. The same 80 would give
    // 60 * 30 / 50 + 30 = 66 if it were on, and 0 would give the minimum of 10.
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBlankRemoval, SANE_FALSE));
    for (double sens : {0.0, 50.0, 80.0}) {
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBlankRemovalLvl, SANE_FIX(sens)));
        const BLANK_REMOVAL_SETTING s = get_current_blankremoval_setting(h.get());
        EXPECT_EQ(0, s.remove) << sens;
        EXPECT_EQ(0, s.level) << sens;
    }
}

TEST(CurrentSetting, BlankRemovalWithoutReportedLevels) {
    Handle h(gray_profile());  // levels -1, -1, -1
    // With all three levels at -1 the differences in the interpolation are zero, so -1 comes
    // through for every sensitivity and remains recognisable as no level.
    h->val[optBlankRemoval].w = SANE_TRUE;
    for (double sens : {0.0, 10.0, 50.0, 75.0, 100.0}) {
        h->val[optBlankRemovalLvl].w = SANE_FIX(sens);
        const BLANK_REMOVAL_SETTING s = get_current_blankremoval_setting(h.get());
        EXPECT_EQ(1, s.remove) << sens;
        EXPECT_EQ(-1, s.level) << sens;
    }
}

TEST(CurrentSetting, BrightnessAndContrastAreTheIntegerPart) {
    const struct {
        SANE_Word option;
        int32_t level;
    } cases[] = {
        {SANE_FIX(10), 10},
        {SANE_FIX(-50), -50},
        {SANE_FIX(50), 50},
        {0, 0},
        // The whole 16-bit span of the fixed-point integer part survives the narrowing.
        {SANE_FIX(32767), 32767},
        {INT32_MIN, -32768},
    };
    Handle h(full_profile());
    for (const auto &c : cases) {
        // Written straight into the option word because a set through the control call clamps to
        // -50..50. The word holds the integer part in its upper 16 bits, so INT32_MIN is -32768 *
        // 65536 and must come out as -32768.
        h->val[optBrightness].w = c.option;
        h->val[optContrast].w = c.option;
        EXPECT_EQ(c.level, get_current_brightness_level(h.get())) << c.option;
        EXPECT_EQ(c.level, get_current_contrast_level(h.get())) << c.option;
    }
}

TEST(CurrentSetting, SwitchesAreFlags) {
    Handle h(full_profile());
    for (SANE_Word v : {0, 1, 7, -1}) {
        // Any nonzero word counts as on. A plain narrowing to unsigned char would turn 7 into 7
        // and -1 into 255 instead of 1. The autocrop setting stays 0 whatever these switches hold.
        const unsigned char want = v != 0 ? 1 : 0;
        h->val[optSkewAdjust].w = v;
        h->val[optSizeDetect].w = v;
        h->val[optMultiFeedDetect].w = v;
        EXPECT_EQ(want, get_current_skewAdjust_setting(h.get())) << v;
        EXPECT_EQ(want, get_current_sizeDetect_setting(h.get())) << v;
        EXPECT_EQ(want, get_current_multiFeedDetect_setting(h.get())) << v;
        EXPECT_EQ(0, get_current_autocrop_setting(h.get()));
    }
}

TEST(CurrentSetting, SourceTables) {
    // Ids 12, -1 and 1000 lie outside the table and take the same values as id 0: no duplex, align
    // 1, paper 1. An accessor must therefore check the id before using it as an index.
    const struct {
        int id;
        int duplex, align, paper;
    } cases[] = {
        {0, 0, 1, 1},  {1, 0, 1, 1},  {2, 0, 2, 1},  {3, 0, 0, 1},  {4, 0, 1, 2},
        {5, 0, 2, 2},  {6, 0, 0, 2},  {7, 1, 1, 2},  {8, 1, 2, 2},  {9, 1, 0, 2},
        {10, 0, 1, 3}, {11, 1, 1, 3}, {12, 0, 1, 1}, {-1, 0, 1, 1}, {1000, 0, 1, 1},
    };
    Handle h(full_profile());
    for (const auto &c : cases) {
        h->devcap->cur_src_id = c.id;
        EXPECT_EQ(c.duplex, get_selected_duplex_type(h.get())) << c.id;
        EXPECT_EQ(c.align, get_selected_paper_align_type(h.get())) << c.id;
        EXPECT_EQ(c.paper, get_selected_papersource(h.get())) << c.id;
    }
}

TEST(CurrentSetting, SourceTablesFollowTheSourceOption) {
    Handle h(full_profile());
    // Here the id comes from the source text. Center aligned gives the values of id 6 in the table
    // above, and left aligned with duplex those of id 7.
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, "Automatic Document Feeder(center aligned)"));
    EXPECT_EQ(0, get_selected_duplex_type(h.get()));
    EXPECT_EQ(0, get_selected_paper_align_type(h.get()));
    EXPECT_EQ(2, get_selected_papersource(h.get()));
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, "Automatic Document Feeder(left aligned,Duplex)"));
    EXPECT_EQ(1, get_selected_duplex_type(h.get()));
    EXPECT_EQ(1, get_selected_paper_align_type(h.get()));
    EXPECT_EQ(2, get_selected_papersource(h.get()));
}

// A job's snapshot of its settings holds what the accessors give for the options set
// (the job's set-up reads only the snapshot).
TEST(CurrentSetting, ScanSettingsSnapshotHoldsWhatTheAccessorsGive) {
    const struct {
        const char *source;
        SANE_Word resolution;
        double brightness, contrast;
        SANE_Word skew, size_detect, multifeed, blank;
        double tlx, tly, brx, bry;
    } cases[] = {
        {"Automatic Document Feeder(center aligned)", 200, 10, -20, 1, 0, 1, 1, 0, 0, 210, 297},
        {"Automatic Document Feeder(left aligned,Duplex)", 300, -50, 50, 0, 1, 0, 0, 10, 20, 100, 150},
        {"Automatic Document Feeder(center aligned)", 600, 0, 0, 0, 0, 0, 1, 5, 5, 5, 5},
    };
    for (const auto &c : cases) {
        Handle h(full_profile());
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, c.source)) << c.source;
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optResolution, c.resolution));
        h->val[optBrightness].w = SANE_FIX(c.brightness);
        h->val[optContrast].w = SANE_FIX(c.contrast);
        // These words bypass the control call, whose coupling would change the combination. The
        // first case has deskew and blank removal on with size detection off; setting either
        // switch there would turn size detection on as well.
        h->val[optSkewAdjust].w = c.skew;
        h->val[optSizeDetect].w = c.size_detect;
        h->val[optMultiFeedDetect].w = c.multifeed;
        h->val[optBlankRemoval].w = c.blank;
        h->val[optTLX].w = SANE_FIX(c.tlx);
        h->val[optTLY].w = SANE_FIX(c.tly);
        h->val[optBRX].w = SANE_FIX(c.brx);
        h->val[optBRY].w = SANE_FIX(c.bry);

        ScanSettings s{};
        // The expected values below are read from the handle after this call, so the snapshot is
        // compared with the state the call leaves behind. This matters for the last case, where
        // all four edges are 5 mm.
        take_scan_settings(h.get(), &s);
        SCOPED_TRACE(c.source);
        My_Scanner *m = h.get();
        EXPECT_EQ(get_reso_from_id(m, m->devcap->cur_reso_id), s.resolution);
        // The line above only shows that snapshot and id agree with each other. This one ties both
        // to the resolution that was asked for.
        EXPECT_EQ(c.resolution, s.resolution);
        EXPECT_EQ(get_colortype_from_scanmode(m->devcap->cur_mode_id), s.colortype);
        EXPECT_EQ(m->devcap->cur_src_id, s.src_id);
        EXPECT_EQ(get_selected_duplex_type(m), s.duplextype);
        EXPECT_EQ(get_selected_papersource(m), s.paper_source);
        EXPECT_EQ(get_selected_paper_align_type(m), s.align);
        EXPECT_EQ(get_current_sizeDetect_setting(m), s.size_detect);
        EXPECT_EQ(get_current_skewAdjust_setting(m), s.deskew);
        EXPECT_EQ(get_current_multiFeedDetect_setting(m), s.multifeed_detect);
        EXPECT_EQ(get_current_autocrop_setting(m), s.autocrop);
        const BLANK_REMOVAL_SETTING blank = get_current_blankremoval_setting(m);
        EXPECT_EQ(blank.remove, s.blank_remove);
        EXPECT_EQ(blank.level, s.blank_level);
        EXPECT_EQ(get_current_brightness_level(m), s.brightness);
        EXPECT_EQ(get_current_contrast_level(m), s.contrast);
        EXPECT_EQ(m->mm_left, s.mm_left);
        EXPECT_EQ(m->mm_top, s.mm_top);
        EXPECT_EQ(m->mm_right, s.mm_right);
        EXPECT_EQ(m->mm_bottom, s.mm_bottom);
    }
}

}  // namespace
