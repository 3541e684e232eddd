// The capability model: what the device's capability record offers through the
// handle's capability block, and the accessors that turn settings into core values.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bugchk.h"
#include "capability.h"
#include "core_fake.h"
#include "current_settings.h"
#include "ini.h"
#include "option.h"

namespace {

using core_test::ScopedCore;
using Fill = std::function<void(VC_DEVCAP_V1 &)>;

// What a 32-bit field reads as when the core has not written it: 4278124286 unsigned, less 2^32,
// is -16843010. It is neither 0 nor 2, the values that the capability checks look for.
constexpr int32_t FILL32 = -16843010;  // 0xFEFEFEFE

// Holds the capability block by value, so it can still be examined after the handle that pointed
// to it is gone.
struct Result {
    int status;
    TDevCap dc;
};

// Runs one capability query against the fake core. The callback writes only the fields a case is
// about, and the rest of the record keeps its 0xFE bytes, so every case also tests how unfilled
// fields are read. The expectations in here apply to each test that uses the helper.
Result query(const Fill &fill) {
    ScopedCore sc;
    sc.core.fill = fill;
    My_Scanner h{};
    Result r{};
    // The pattern 0x5A differs from 0 and from the 0xFE fill, so a field that the query forgets to
    // write stands out instead of passing for a default or for an unfilled value.
    memset(&r.dc, 0x5A, sizeof r.dc);
    h.devcap = &r.dc;
    r.status = my_get_device_capabilities(&h);
    EXPECT_EQ(1, sc.core.queries);
    EXPECT_EQ(1, sc.core.last_version);
    EXPECT_TRUE(sc.core.record_was_filled) << "the record must be all 0xFE before the query";
    return r;
}

// Entries keep their place in the fixed table and are only flagged as offered, so the flagged ones
// are gathered into a set that a case can compare in one step. The two helpers below do the same
// with source ids and mode labels.
std::set<int> offered_resolutions(const TDevCap &dc) {
    std::set<int> s;
    for (const auto &r : dc.reso)
        if (r.offered) s.insert(r.resolution);
    return s;
}
std::set<int> offered_sources(const TDevCap &dc) {
    std::set<int> s;
    for (const auto &r : dc.src)
        if (r.offered) s.insert(r.id);
    return s;
}
std::set<std::string> offered_modes(const TDevCap &dc) {
    std::set<std::string> s;
    for (const auto &r : dc.mode)
        if (r.offered) s.insert(r.label);
    return s;
}

// The template gives the capability block its labels, ids and defaults, and a query then sets the
// offered flags. The ids matter beyond the table, since the current selections are stored as ids.
TEST(CoreDevcap, TemplateTables) {
    const TDevCap &t = TEMPLATE_DEVCAP;
    // Pairs of resolution and id. The id is not the position in the table: 200 stands at index 2
    // but has id 3, and ids 2 and 4 do not occur. The default id 3 checked below therefore means
    // 200.
    const int reso[][2] = {{100, 0}, {150, 1},  {200, 3},   {300, 5},   {400, 6},  {600, 7},
                           {800, 8}, {1200, 9}, {2400, 10}, {4800, 11}, {9600, 12}};
    for (int i = 0; i < DEVCAP_NUM_RESO; ++i) {
        EXPECT_EQ(reso[i][0], t.reso[i].resolution);
        EXPECT_EQ(reso[i][1], t.reso[i].id);
        EXPECT_EQ(0, t.reso[i].offered);
    }
    EXPECT_EQ(3, t.cur_reso_id);
    const char *src[] = {"FlatBed",
                         "FlatBed(left aligned)",
                         "FlatBed(right aligned)",
                         "FlatBed(center aligned)",
                         "Automatic Document Feeder(left aligned)",
                         "Automatic Document Feeder(right aligned)",
                         "Automatic Document Feeder(center aligned)",
                         "Automatic Document Feeder(left aligned,Duplex)",
                         "Automatic Document Feeder(right aligned,Duplex)",
                         "Automatic Document Feeder(center aligned,Duplex)",
                         "Card Slot",
                         "Card Slot(Duplex)"};
    // Unlike the resolutions and modes, a source has its table index as its id. The source tests
    // further down rely on this when they name sources by number.
    for (int i = 0; i < DEVCAP_NUM_SRC; ++i) {
        EXPECT_STREQ(src[i], t.src[i].label);
        EXPECT_EQ(i, t.src[i].id);
        EXPECT_EQ(0, t.src[i].offered);
    }
    EXPECT_EQ(0, t.cur_src_id);
    const struct {
        const char *label;
        int id;
    } modes[] = {{"24bit Color", 5},
                 {"24bit Color[Fast]", 7},
                 {"Black & White", 0},
                 {"True Gray", 3},
                 {"Gray[Error Diffusion]", 1}};
    // The default mode id 5 belongs to the first row, "24bit Color", and not to the sixth; the
    // table has only five rows.
    for (int i = 0; i < DEVCAP_NUM_MODE; ++i) {
        EXPECT_STREQ(modes[i].label, t.mode[i].label);
        EXPECT_EQ(modes[i].id, t.mode[i].id);
        EXPECT_EQ(0, t.mode[i].offered);
    }
    EXPECT_EQ(5, t.cur_mode_id);
    // The two leading spaces are part of the labels and are compared as well.
    const char *features[] = {"Paper size detection", "  Skew adjust", "Ground Color adjust", "Multi feed detect",
                              "  Blank page removal"};
    for (int i = 0; i < DEVCAP_NUM_FEATURE; ++i) {
        EXPECT_STREQ(features[i], t.feature[i].label);
        EXPECT_EQ(0, t.feature[i].offered);
    }
    EXPECT_EQ(1, t.size_detect_link);
    // An OR of several fields is 0 only if each of them is 0, so one line checks them all.
    EXPECT_EQ(0, t.blank_level_def | t.blank_level_min | t.blank_level_max);
    EXPECT_EQ(0, t.max_fb_width | t.max_fb_height | t.max_adf_width | t.max_adf_height | t.max_adf_duplex_width |
                     t.max_adf_duplex_height);
    EXPECT_EQ(0, t.margin_left | t.margin_top | t.margin_right | t.margin_bottom);
    EXPECT_EQ(0, t.adf | t.adf_duplex);
    EXPECT_EQ(0, t.device_category);
}

TEST(CoreDevcap, Resolutions) {
    // Only values found in the template's table are offered: 19200, 250, 50, 0 and -1 are dropped,
    // as are elements left at the fill. A value listed twice, such as 150, flags the same entry
    // again.
    const struct {
        std::vector<int32_t> listed;  // the rest of the 11 elements keep the fill
        std::set<int> offered;
    } cases[] = {
        {{100, 200, 300, 600, 19200}, {100, 200, 300, 600}},
        {{100, 150, 200, 300, 400, 600, 800, 1200, 2400, 4800, 9600},
         {100, 150, 200, 300, 400, 600, 800, 1200, 2400, 4800, 9600}},
        {{0, -1, 50, 19200, 250}, {}},
        {{}, {}},
        {{150, 150, 0, 0}, {150}},
    };
    for (const auto &c : cases) {
        const Result r = query([&](VC_DEVCAP_V1 &cap) {
            for (size_t i = 0; i < c.listed.size(); ++i) cap.resolutions[i] = c.listed[i];
        });
        EXPECT_EQ(SANE_STATUS_GOOD, r.status);
        EXPECT_EQ(c.offered, offered_resolutions(r.dc)) << "first listed: " << (c.listed.empty() ? 0 : c.listed[0]);
        // The default stays 3, that is 200, even when the device does not list 200, as in the last
        // case, where only 150 is offered.
        EXPECT_EQ(3, r.dc.cur_reso_id);
    }
}

TEST(CoreDevcap, Sources) {
    constexpr unsigned char F = 0xFE;  // left by the core
    constexpr int32_t NO_ALIGN = FILL32;
    // Ids 4 and 6 are the feeder with left and centre alignment, 7 and 9 their duplex forms, 10
    // and 11 the card slot. Without duplex, alignment 0 gives 4, alignment 1 gives 4 and 6, and 2
    // or an unfilled value gives 6. With duplex, 0 gives 4 and 7, while 1 and 2 give all four. The
    // duplex card slot needs the duplex flag too, so a card slot alone gives only 10.
    const struct {
        const char *what;
        unsigned char flatbed, adf, duplex, card;
        int32_t align;
        std::set<int> offered;
    } cases[] = {
        {"flatbed only", 1, 0, 0, 0, 0, {0}},
        {"flatbed flag 0xFF", 0xFF, 0, 0, 0, 0, {0}},
        {"feeder, alignment 0", 0, 1, 0, 0, 0, {4}},
        {"feeder, alignment 1", 0, 1, 0, 0, 1, {4, 6}},
        {"feeder, alignment 2", 0, 1, 0, 0, 2, {6}},
        {"feeder, alignment unfilled", 0, 1, 0, 0, NO_ALIGN, {6}},
        {"duplex, alignment 0", 0, 1, 1, 0, 0, {4, 7}},
        {"duplex, alignment 1", 0, 1, 1, 0, 1, {4, 6, 7, 9}},
        {"duplex, alignment 2", 0, 1, 1, 0, 2, {4, 6, 7, 9}},
        {"duplex without feeder byte", 0, 0, 1, 0, 0, {4, 7}},
        {"card slot alone", 0, 0, 0, 1, 0, {10}},
        {"card slot with duplex feeder", 0, 1, 1, 1, 1, {4, 6, 7, 9, 10, 11}},
        {"flatbed and duplex feeder", 1, 1, 1, 0, 1, {0, 4, 6, 7, 9}},
        {"all bytes left at the fill", F, F, F, F, NO_ALIGN, {}},
        {"nothing present", 0, 0, 0, 0, 1, {}},
    };
    for (const auto &c : cases) {
        // All five fields are written in every case, so a field is at the fill only where its row
        // says so.
        const Result r = query([&](VC_DEVCAP_V1 &cap) {
            cap.flatbed = c.flatbed;
            cap.adf = c.adf;
            cap.adfDuplex = c.duplex;
            cap.cardSlot = c.card;
            cap.adfPaperAlign = c.align;
        });
        EXPECT_EQ(c.offered, offered_sources(r.dc)) << c.what;
        // The feeder bytes reach the scan job; a fill byte reads as absent.
        EXPECT_EQ(c.adf == F ? 0 : c.adf, r.dc.adf) << c.what;
        EXPECT_EQ(c.duplex == F ? 0 : c.duplex, r.dc.adf_duplex) << c.what;
    }
}

TEST(CoreDevcap, Features) {
    // A capability word offers its feature only when it is 2; 1 and 0 do not. For deskew the first
    // word alone decides, whereas for ground colour a 2 in one of the elements is enough, here the
    // third.
    const struct {
        const char *what;
        Fill fill;
        int feature;
        bool offered;
    } cases[] = {
        {"deskew 2", [](VC_DEVCAP_V1 &c) { c.deskew[0] = 2; }, catalogue::FEATURE_SKEW_ADJUST, true},
        {"deskew 1", [](VC_DEVCAP_V1 &c) { c.deskew[0] = 1; }, catalogue::FEATURE_SKEW_ADJUST, false},
        {"deskew only later words 2", [](VC_DEVCAP_V1 &c) { c.deskew[1] = c.deskew[2] = 2; },
         catalogue::FEATURE_SKEW_ADJUST, false},
        {"multifeed 2", [](VC_DEVCAP_V1 &c) { c.multifeedDetect = 2; }, catalogue::FEATURE_MULTIFEED, true},
        {"multifeed 1", [](VC_DEVCAP_V1 &c) { c.multifeedDetect = 1; }, catalogue::FEATURE_MULTIFEED, false},
        {"ground colour third", [](VC_DEVCAP_V1 &c) { c.groundColor[2].cap = 2; }, catalogue::FEATURE_GROUND_COLOR,
         true},
        {"ground colour none",
         [](VC_DEVCAP_V1 &c) {
             for (auto &g : c.groundColor) g.cap = 1;
         },
         catalogue::FEATURE_GROUND_COLOR, false},
        {"blank removal 2", [](VC_DEVCAP_V1 &c) { c.blankRemovalCap = 2; }, catalogue::FEATURE_BLANK_REMOVAL, true},
        {"blank removal 0", [](VC_DEVCAP_V1 &c) { c.blankRemovalCap = 0; }, catalogue::FEATURE_BLANK_REMOVAL, false},
    };
    for (const auto &c : cases) {
        const Result r = query(c.fill);
        // Goes through all features and not just the one under test, so a capability that switches
        // on a neighbour's flag fails as well. The others stay at 0 because their words still hold
        // the fill.
        for (int f = 0; f < DEVCAP_NUM_FEATURE; ++f) {
            EXPECT_EQ(f == c.feature && c.offered ? 1 : 0, r.dc.feature[f].offered) << c.what << " feature " << f;
        }
    }
}

TEST(CoreDevcap, SizeDetection) {
    // Size detection is offered when the id 0 occurs among the first count ids. With 5, 0, 7 a
    // count of 2 reaches the 0 and a count of 1 does not. A count larger than the array, such as
    // 1000 or the unfilled 0xFEFEFEFE, must be limited to the 27 ids there are.
    const struct {
        const char *what;
        std::vector<int32_t> ids;
        uint32_t count;
        bool offered;
    } cases[] = {
        {"0 within the count", {5, 0, 7}, 2, true},
        {"0 beyond the count", {5, 0, 7}, 1, false},
        {"count 0", {0}, 0, false},
        {"unfilled count, 27 non-zero ids", std::vector<int32_t>(27, 5), 0xFEFEFEFEu, false},
        {"unfilled count, 0 at the last id",
         [] {
             // Index 26 is the last of the 27 ids. With the only 0 placed there, the case passes
             // only if the limited search still covers the whole array.
             std::vector<int32_t> v(27, 5);
             v[26] = 0;
             return v;
         }(),
         0xFEFEFEFEu, true},
        {"huge count, 0 at the last id",
         [] {
             std::vector<int32_t> v(27, 5);
             v[26] = 0;
             return v;
         }(),
         1000, true},
        {"unfilled ids", {}, 27, false},
    };
    for (const auto &c : cases) {
        const Result r = query([&](VC_DEVCAP_V1 &cap) {
            // Ids beyond the listed ones keep the fill, which is not 0 and so cannot be mistaken
            // for size detection.
            for (size_t i = 0; i < c.ids.size(); ++i) cap.paperIds[i] = c.ids[i];
            cap.paperIdCount = c.count;
        });
        EXPECT_EQ(c.offered ? 1 : 0, r.dc.feature[catalogue::FEATURE_SIZE_DETECT].offered) << c.what;
        // The template starts with this field at 1, so the query has to clear it when detection is
        // not offered, not merely set it when it is.
        EXPECT_EQ(c.offered ? 1 : 0, r.dc.size_detect_link) << c.what;
    }
}

TEST(CoreDevcap, BlankLevels) {
    // Two different results stand for "no levels". If removal is offered but its levels are not,
    // all three become -1, which the level accessor passes on as -1. If removal itself is not
    // offered, they stay at the template's 0.
    const struct {
        const char *what;
        int32_t cap, level_cap;
        int offered;
        int32_t def, min, max;
    } cases[] = {
        {"levels reported", 2, 2, 1, 30, 10, 90},
        {"no level capability", 2, 0, 1, -1, -1, -1},
        {"level capability unfilled", 2, FILL32, 1, -1, -1, -1},
        {"removal not offered", 0, 2, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        const Result r = query([&](VC_DEVCAP_V1 &cap) {
            cap.blankRemovalCap = c.cap;
            cap.blankLevelCap = c.level_cap;
            // The same levels are reported in every case, even where they must be ignored, so a
            // result of -1 or 0 cannot come from the record.
            cap.blankLevelDef = 30;
            cap.blankLevelMin = 10;
            cap.blankLevelMax = 90;
        });
        EXPECT_EQ(c.offered, r.dc.feature[catalogue::FEATURE_BLANK_REMOVAL].offered) << c.what;
        EXPECT_EQ(c.def, r.dc.blank_level_def) << c.what;
        EXPECT_EQ(c.min, r.dc.blank_level_min) << c.what;
        EXPECT_EQ(c.max, r.dc.blank_level_max) << c.what;
    }
}

TEST(CoreDevcap, ColourModes) {
    // A flag counts as set with any value except 0 and the fill 0xFE, as the row with 2, 3, 4 and
    // 0xFF shows. The colour byte offers "24bit Color[Fast]" and not plain "24bit Color", and the
    // unused byte offers nothing.
    const struct {
        unsigned char bw, errdiff, truegray, unused, color;
        std::set<std::string> offered;
    } cases[] = {
        {1, 0, 0, 0, 0, {"Black & White"}},
        {0, 1, 0, 0, 0, {"Gray[Error Diffusion]"}},
        {0, 0, 1, 0, 0, {"True Gray"}},
        {0, 0, 0, 0, 1, {"24bit Color[Fast]"}},
        {0, 0, 0, 1, 0, {}},
        {2, 3, 4, 0, 0xFF, {"Black & White", "Gray[Error Diffusion]", "True Gray", "24bit Color[Fast]"}},
        {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, {}},
    };
    for (const auto &c : cases) {
        const Result r = query([&](VC_DEVCAP_V1 &cap) {
            cap.colorBW = c.bw;
            cap.colorGrayErrDiffusion = c.errdiff;
            cap.colorTrueGray = c.truegray;
            cap.colorUnused = c.unused;
            cap.color24bit = c.color;
        });
        EXPECT_EQ(c.offered, offered_modes(r.dc)) << int(c.bw) << int(c.errdiff) << int(c.truegray) << int(c.color);
        // The default stays at id 5, "24bit Color", although none of these records offers that
        // mode.
        EXPECT_EQ(5, r.dc.cur_mode_id);
    }
}

TEST(CoreDevcap, SizesAndMarginsByUnit) {
    // Unit 0 multiplies by 2.54, so 8500 becomes 21590 and 11000 becomes 27940. Other units, here
    // 1 and 3, leave the numbers as they are.
    const struct {
        int32_t unit;
        int32_t in[6];
        int32_t out[6];
    } cases[] = {
        {0, {8500, 11000, 8500, 14000, 8000, 13000}, {21590, 27940, 21590, 35560, 20320, 33020}},
        {1, {21590, 29700, 21600, 35600, 21000, 30000}, {21590, 29700, 21600, 35600, 21000, 30000}},
        {3, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto &c : cases) {
        const Result r = query([&](VC_DEVCAP_V1 &cap) {
            // The braces follow the member order of the structure: three pairs of width and
            // height, two elements that play no part here, then the unit. The margins reuse the
            // first four numbers but have a unit field of their own, which must be set too.
            cap.maxSize = {c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], c.in[5], {0, 0}, c.unit};
            cap.marginUnit = c.unit;
            cap.marginLeft = c.in[0];
            cap.marginRight = c.in[1];
            cap.marginTop = c.in[2];
            cap.marginBottom = c.in[3];
        });
        EXPECT_EQ(c.out[0], r.dc.max_fb_width) << c.unit;
        EXPECT_EQ(c.out[1], r.dc.max_fb_height);
        // size 2 is the single-sided feeder, size 3 the double-sided one
        EXPECT_EQ(c.out[2], r.dc.max_adf_width);
        EXPECT_EQ(c.out[3], r.dc.max_adf_height);
        EXPECT_EQ(c.out[4], r.dc.max_adf_duplex_width);
        EXPECT_EQ(c.out[5], r.dc.max_adf_duplex_height);
        EXPECT_EQ(c.out[0], r.dc.margin_left);
        EXPECT_EQ(c.out[1], r.dc.margin_right);
        EXPECT_EQ(c.out[2], r.dc.margin_top);
        EXPECT_EQ(c.out[3], r.dc.margin_bottom);
    }
}

TEST(CoreDevcap, Unitmm) {
    // The result is cut towards zero, not rounded: 1 gives 2.54 and so 2, -1 gives -2, and 99
    // gives 251.46 and so 251. A flag other than 0 returns the value unchanged, even a negative
    // flag.
    const struct {
        int flag, value, expected;
    } cases[] = {
        {1, 21590, 21590},
        {3, 21590, 21590},
        {-1, 7, 7},
        {0, 8500, 21590},
        {0, -1000, -2540},
        {0, 1, 2},
        {0, -1, -2},
        {0, 0, 0},
        {0, 99, 251},
        // 32-bit arithmetic wraps instead of overflowing
        {0, FILL32, 168427},
    };
    // The fill value shows the wrap: -16843010 times 254 is -4278124540, which becomes 16842756 in
    // 32 bits, and divided by 100 that is 168427.
    for (const auto &c : cases) EXPECT_EQ(c.expected, unitmm(c.flag, c.value)) << c.flag << " " << c.value;
}

// With no callback the core reports success but writes nothing. The query must then succeed as
// well and offer nothing, instead of taking the 0xFE bytes for capabilities.
TEST(CoreDevcap, UntouchedRecordOffersNothing) {
    const Result r = query(nullptr);
    ASSERT_EQ(SANE_STATUS_GOOD, r.status);
    EXPECT_TRUE(offered_resolutions(r.dc).empty());
    EXPECT_TRUE(offered_sources(r.dc).empty());
    EXPECT_TRUE(offered_modes(r.dc).empty());
    for (const auto &f : r.dc.feature) EXPECT_EQ(0, f.offered) << f.label;
    EXPECT_EQ(0, r.dc.size_detect_link);
    // The levels are 0 and not -1, because blank page removal itself is not offered here.
    EXPECT_EQ(0, r.dc.blank_level_def | r.dc.blank_level_min | r.dc.blank_level_max);
    EXPECT_EQ(0, r.dc.adf | r.dc.adf_duplex);
    // Unit flags read as the fill (not 0): the values pass unchanged.
    EXPECT_EQ(FILL32, r.dc.max_fb_width);
    EXPECT_EQ(FILL32, r.dc.margin_left);
    EXPECT_EQ(FILL32, r.dc.device_category);
    // Labels and identifiers are the template's.
    EXPECT_STREQ("FlatBed", r.dc.src[0].label);
    EXPECT_EQ(0, r.dc.cur_src_id);
}

// The category is passed on without a check against known values, so a number such as 7 comes
// through too.
TEST(CoreDevcap, CategoryIsCopied) {
    EXPECT_EQ(2, query([](VC_DEVCAP_V1 &c) { c.deviceCategory = 2; }).dc.device_category);
    EXPECT_EQ(7, query([](VC_DEVCAP_V1 &c) { c.deviceCategory = 7; }).dc.device_category);
}

TEST(CoreDevcap, CoreFailuresLeaveTheBlockAlone) {
    // If the device information call fails, the capability query must not be made at all, hence 0
    // queries. If the query itself fails, it has been made once.
    const struct {
        int32_t devinfo_rc, query_rc;
        int queries;
    } cases[] = {{0x10000001, 0, 0}, {0, 0x10000002, 1}};
    for (const auto &c : cases) {
        ScopedCore sc;
        sc.core.devinfo_rc = c.devinfo_rc;
        sc.core.query_rc = c.query_rc;
        // The record is given something to offer, so that a block filled in before the return code
        // is looked at would differ from its copy.
        sc.core.fill = [](VC_DEVCAP_V1 &cap) { cap.flatbed = 1; };
        My_Scanner h{};
        TDevCap dc, before;
        memset(&dc, 0x5A, sizeof dc);
        before = dc;
        h.devcap = &dc;
        EXPECT_EQ(SANE_STATUS_INVAL, my_get_device_capabilities(&h));
        EXPECT_EQ(0, memcmp(&before, &dc, sizeof dc));
        EXPECT_EQ(1, sc.core.devinfos);
        EXPECT_EQ(c.queries, sc.core.queries);
    }
    ScopedCore sc;
    My_Scanner h{};
    // The handle has no capability block here. That has to be noticed before the core is asked
    // anything, which the count of 0 device information calls confirms.
    EXPECT_EQ(SANE_STATUS_NO_MEM, my_get_device_capabilities(&h));
    EXPECT_EQ(0, sc.core.devinfos);
}

TEST(CoreDevcap, DebugPrintWritesEightLinesInOrder) {
    // The setting has to be in the ini before loging_start() runs. The old log is removed as well,
    // so that lines from earlier runs cannot satisfy the search below.
    std::ofstream(KAVRIN1_INI_PATH, std::ios::trunc) << "LOG=3\n";
    remove("/tmp/kavrin1.log");
    loging_start();
    VC_DEVCAP_V1 cap;
    memset(&cap, 0xFE, sizeof cap);
    // Every field gets a different number, so two fields printed under each other's label would be
    // noticed. Only the first deskew word is set; the others keep the fill, which shows that the
    // line prints the first.
    cap.deskew[0] = 2;
    cap.autoCrop = 11;
    cap.multifeedDetect = 12;
    cap.blankRemovalCap = 13;
    cap.blankLevelCap = 14;
    cap.blankLevelDef = 15;
    cap.blankLevelMin = 16;
    cap.blankLevelMax = 17;
    debug_print_DevCap_ver1(&cap);
    nLogFile = 0;
    std::ifstream f("/tmp/kavrin1.log");
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string log = ss.str();
    const char *expected[] = {"pDevCapV1->deskew           = 2\n",
                              "pDevCapV1->autoCrop         = 11\n",
                              "pDevCapV1->multifeedDetect  = 12\n",
                              "pDevCapV1->blankRemoval.cap = 13\n",
                              "  blankLevel.cap = 14\n",
                              "  blankLevel.levelDef = 15\n",
                              "  blankLevel.levelMin = 16\n",
                              "  blankLevel.levelmax = 17\n"};
    size_t at = 0;
    for (const char *e : expected) {
        // Each search starts behind the previous match, which is what enforces the order. Other
        // text between the lines, such as a prefix, is allowed.
        const size_t found = log.find(e, at);
        ASSERT_NE(std::string::npos, found) << e << " in order, in:\n" << log;
        at = found + strlen(e);
    }
    // The ini would otherwise still be there for the tests that run after this one.
    remove(KAVRIN1_INI_PATH);
}

// ---- accessors ----

struct Handle {
    My_Scanner h{};
    // The accessors read only the handle, so the template with a few fields changed is enough and
    // no core is needed.
    TDevCap dc = TEMPLATE_DEVCAP;
    // The handle points to the dc member of the same object. A copied Handle would still point to
    // the original's block, so each test makes its own in place.
    Handle() { h.devcap = &dc; }
};

TEST(CoreAccessors, BlankRemovalLevel) {
    // Sensitivity 50 gives the default level, 0 the minimum and 100 the maximum, with a straight
    // line on each side. So 75 gives 30 + 60 * 25 / 50 = 60, and 25 gives 10 + 20 * 25 / 50 = 20.
    // Fractions are dropped: 33 gives 23.2 and so 23, and 99 with levels 0, 0, 5 gives 4.9 and so
    // 4. Levels of -1 stay -1 at any sensitivity.
    const struct {
        double sensitivity;
        int32_t def, min, max;
        int32_t level;
    } cases[] = {
        {50, 30, 10, 90, 30}, {100, 30, 10, 90, 90}, {0, 30, 10, 90, 10},  {75, 30, 10, 90, 60},
        {25, 30, 10, 90, 20}, {60, 30, 10, 90, 42},  {33, 30, 10, 90, 23}, {50.5, 30, 10, 90, 30},
        {0, -1, -1, -1, -1},  {100, -1, -1, -1, -1}, {33, -1, -1, -1, -1}, {99, 0, 0, 5, 4},
    };
    for (const auto &c : cases) {
        Handle t;
        t.dc.blank_level_def = c.def;
        t.dc.blank_level_min = c.min;
        t.dc.blank_level_max = c.max;
        t.h.val[optBlankRemoval].w = SANE_TRUE;
        t.h.val[optBlankRemovalLvl].w = SANE_FIX(c.sensitivity);
        const BLANK_REMOVAL_SETTING r = get_current_blankremoval_setting(&t.h);
        EXPECT_EQ(1, r.remove) << c.sensitivity;
        EXPECT_EQ(c.level, r.level) << "sensitivity " << c.sensitivity << " levels " << c.min << "/" << c.def << "/"
                                    << c.max;
    }
    // With removal switched off the level is 0 at every sensitivity, although the device has
    // levels.
    for (double s : {0.0, 50.0, 100.0}) {
        Handle t;
        t.dc.blank_level_def = 30;
        t.dc.blank_level_min = 10;
        t.dc.blank_level_max = 90;
        t.h.val[optBlankRemoval].w = SANE_FALSE;
        t.h.val[optBlankRemovalLvl].w = SANE_FIX(s);
        const BLANK_REMOVAL_SETTING r = get_current_blankremoval_setting(&t.h);
        EXPECT_EQ(0, r.remove);
        EXPECT_EQ(0, r.level);
    }
}

TEST(CoreAccessors, FlagsBrightnessContrast) {
    Handle t;
    const int slots[] = {optSkewAdjust, optSizeDetect, optMultiFeedDetect};
    // The getters stand in the same order as the option slots above, and the loop pairs them by
    // index. Any word other than 0, including 7 and -1, must come back as exactly 1.
    unsigned char (*const getters[])(My_Scanner *) = {get_current_skewAdjust_setting, get_current_sizeDetect_setting,
                                                      get_current_multiFeedDetect_setting};
    for (int i = 0; i < 3; ++i) {
        for (SANE_Word v : {0, 1, 7, -1}) {
            t.h.val[slots[i]].w = v;
            EXPECT_EQ(v != 0 ? 1 : 0, getters[i](&t.h)) << slots[i] << " " << v;
        }
    }
    t.h.val[optSkewAdjust].w = 1;
    // Stays 0 although skew adjustment is on and the other two options still hold -1 from the
    // loop.
    EXPECT_EQ(0, get_current_autocrop_setting(&t.h));

    // The options hold fixed-point numbers with 16 fraction bits, and the accessor takes the whole
    // part rounded down. So 10.75 gives 10 but -0.5 gives -1, not 0. The raw word 0x7FFF0000 is
    // the largest whole number that fits, 32767.
    const struct {
        SANE_Word value;
        int32_t level;
    } levels[] = {{SANE_FIX(10), 10},    {SANE_FIX(-50), -50}, {SANE_FIX(0), 0},           {SANE_FIX(50), 50},
                  {SANE_FIX(10.75), 10}, {SANE_FIX(-0.5), -1}, {SANE_FIX(-32768), -32768}, {0x7FFF0000, 32767}};
    for (const auto &c : levels) {
        t.h.val[optBrightness].w = c.value;
        t.h.val[optContrast].w = c.value;
        EXPECT_EQ(c.level, get_current_brightness_level(&t.h)) << c.value;
        EXPECT_EQ(c.level, get_current_contrast_level(&t.h)) << c.value;
    }
}

TEST(CoreAccessors, SourceTables) {
    // Alignment is 1 for left, 2 for right and 0 for centre, and the plain flatbed counts as left.
    // Paper is 1 for the flatbed, 2 for the feeder and 3 for the card slot. Ids outside 0 to 11,
    // here 12, -1 and 1000, give the same values as source 0 and must not index past the table.
    const struct {
        int32_t id;
        int duplex, align, paper;
    } cases[] = {
        {0, 0, 1, 1},  {1, 0, 1, 1},  {2, 0, 2, 1},  {3, 0, 0, 1},  {4, 0, 1, 2},
        {5, 0, 2, 2},  {6, 0, 0, 2},  {7, 1, 1, 2},  {8, 1, 2, 2},  {9, 1, 0, 2},
        {10, 0, 1, 3}, {11, 1, 1, 3}, {12, 0, 1, 1}, {-1, 0, 1, 1}, {1000, 0, 1, 1},
    };
    for (const auto &c : cases) {
        Handle t;
        // Only the current source id is set. The template offers no source at all, so the
        // accessors answer from the id alone and do not ask whether that source is offered.
        t.dc.cur_src_id = c.id;
        EXPECT_EQ(c.duplex, get_selected_duplex_type(&t.h)) << c.id;
        EXPECT_EQ(c.align, get_selected_paper_align_type(&t.h)) << c.id;
        EXPECT_EQ(c.paper, get_selected_papersource(&t.h)) << c.id;
    }
}

}  // namespace
