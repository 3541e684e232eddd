// The accessors that turn a handle's option values and current source into the
// values the scan core takes.
#include <gtest/gtest.h>

#include "options_handle.h"

using namespace options_test;

namespace {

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
        h->val[optBrightness].w = c.option;
        h->val[optContrast].w = c.option;
        EXPECT_EQ(c.level, get_current_brightness_level(h.get())) << c.option;
        EXPECT_EQ(c.level, get_current_contrast_level(h.get())) << c.option;
    }
}

TEST(CurrentSetting, SwitchesAreFlags) {
    Handle h(full_profile());
    for (SANE_Word v : {0, 1, 7, -1}) {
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
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, "Automatic Document Feeder(center aligned)"));
    EXPECT_EQ(0, get_selected_duplex_type(h.get()));
    EXPECT_EQ(0, get_selected_paper_align_type(h.get()));
    EXPECT_EQ(2, get_selected_papersource(h.get()));
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, "Automatic Document Feeder(left aligned,Duplex)"));
    EXPECT_EQ(1, get_selected_duplex_type(h.get()));
    EXPECT_EQ(1, get_selected_paper_align_type(h.get()));
    EXPECT_EQ(2, get_selected_papersource(h.get()));
}

}  // namespace
