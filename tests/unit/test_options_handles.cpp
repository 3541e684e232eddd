// Several handles at once: each keeps its own lists; the process-wide pieces
// describe the handle set up last.
#include <memory>

#include <gtest/gtest.h>

#include "options_handle.h"

using namespace options_test;

namespace {

// Opens handles on devices of different size, modes and resolutions, and checks which state
// belongs to a handle and which is shared by the process. The option descriptors of a handle must
// go on pointing at its own lists, while scanModeList, scanResoList, scanSrcList and rangeXmm
// follow the handle opened last. Closing that handle clears the list pointers; closing an earlier
// one leaves them alone.
Profile sized(int32_t width, int32_t height, std::vector<std::string> modes, std::vector<int> reso) {
    Profile p = full_profile();
    p.fb_w = p.adf_w = width;
    p.fb_h = p.adf_h = height;
    p.modes = std::move(modes);
    p.resolutions = std::move(reso);
    return p;
}

void expect_lists(const Handle &h, const std::vector<std::string> &modes, const std::vector<int> &reso) {
    EXPECT_EQ(modes, string_list(h.opt(optMode).constraint.string_list));
    // The first word of a SANE word list is its length, so reso must start with the count: {2,
    // 150, 300} for two resolutions.
    EXPECT_EQ(reso, word_list(h.opt(optResolution).constraint.word_list));
    // The sources come from full_profile, which sized leaves as they are.
    EXPECT_EQ(5u, string_list(h.opt(optScanSrc).constraint.string_list).size());
}

// Runs first in this binary: it relies on the untouched area defaults.
TEST(OptionHandles, LoweredAreaDefaultsStayLowered) {
    {
        Handle wide(sized(30000, 45000, {"True Gray"}, {300}));
        EXPECT_EQ(SANE_FIX(297), wide.word(optBRX));  // 297 mm, below the 300 mm maximum
        EXPECT_EQ(SANE_FIX(420), wide.word(optBRY));
    }
    {
        Handle narrow(sized(21600, 35600, {"True Gray"}, {300}));
        EXPECT_EQ(SANE_FIX(216), narrow.word(optBRX));
        EXPECT_EQ(SANE_FIX(356), narrow.word(optBRY));
    }
    // The range grows back to 300 mm, but the defaults were cut to 216 x 356 by the narrow device
    // and are not raised again.
    Handle wide_again(sized(30000, 45000, {"True Gray"}, {300}));
    EXPECT_EQ(SANE_FIX(300), rangeXmm.max);
    EXPECT_EQ(SANE_FIX(216), wide_again.word(optBRX));
    EXPECT_EQ(SANE_FIX(356), wide_again.word(optBRY));
}

TEST(OptionHandles, ListsSurviveTheOtherHandlesClose) {
    const std::vector<std::string> modes_a = {"24bit Color[Fast]", "True Gray"};
    const std::vector<std::string> modes_b = {"Black & White"};
    const std::vector<int> reso_a = {2, 150, 300};
    const std::vector<int> reso_b = {3, 100, 600, 1200};

    for (bool close_last_first : {true, false}) {
        SCOPED_TRACE(close_last_first ? "last opened closes first" : "first opened closes first");
        auto a = std::make_unique<Handle>(sized(21600, 35600, modes_a, {150, 300}));
        auto b = std::make_unique<Handle>(sized(30000, 43200, modes_b, {100, 600, 1200}));
        ASSERT_EQ(0, a->init_status());
        ASSERT_EQ(0, b->init_status());
        EXPECT_EQ(b->opt(optMode).constraint.string_list, scanModeList);
        EXPECT_EQ(b->opt(optResolution).constraint.word_list, scanResoList);
        EXPECT_EQ(b->opt(optScanSrc).constraint.string_list, scanSrcList);

        if (close_last_first) {
            // The Handle object is destroyed later, at the end of the loop body, so its destructor
            // has to cope with a handle that is already closed.
            b->close();
            // The globals no longer point into a closed handle.
            EXPECT_EQ(nullptr, scanModeList);
            EXPECT_EQ(nullptr, scanResoList);
            EXPECT_EQ(nullptr, scanSrcList);
            expect_lists(*a, modes_a, reso_a);
            EXPECT_EQ(SANE_STATUS_GOOD, a->set_text(optMode, "true"));
            EXPECT_EQ("True Gray", a->text(optMode));
            EXPECT_EQ(SANE_STATUS_GOOD, a->set_word(optResolution, 300));
            a->close();
        } else {
            a->close();
            EXPECT_EQ(b->opt(optMode).constraint.string_list, scanModeList);
            expect_lists(*b, modes_b, reso_b);
            EXPECT_EQ(SANE_STATUS_GOOD, b->set_text(optMode, "black"));
            EXPECT_EQ(SANE_STATUS_GOOD, b->set_word(optResolution, 1200));
            // 300 dpi is on the list of the closed handle only, so accepting it here would mean
            // that the wrong list was consulted.
            EXPECT_EQ(SANE_STATUS_INVAL, b->set_word(optResolution, 300));
            b->close();
            EXPECT_EQ(nullptr, scanModeList);
        }
    }
}

}  // namespace
