// Option descriptors, defaults, lists and lookups as a handle presents them after open.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options_handle.h"

using namespace options_test;

namespace {

// Each test that needs a device describes it in a Profile, builds a Handle from it, and then reads
// back descriptors, current values and constraints. The profile has to be complete before the
// Handle is built, because lists, defaults and inactive flags are checked as they stand right
// after opening. Ranges and lists are compared by address with shared tables such as rangeXmm and
// scanModeList, so they do not belong to one handle. The debug names and the exported tables are
// checked without a handle.
constexpr SANE_Int SOFT = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
constexpr SANE_Int ADV = SANE_CAP_ADVANCED;
// Combined with SOFT for brightness and contrast: the option keeps its select and detect bits
// while inactive, so a frontend still sees a full descriptor.
constexpr SANE_Int OFF = SANE_CAP_INACTIVE;

struct DescCase {
    int index;
    const char *name;  // nullptr: no name
    const char *title;
    const char *desc;
    SANE_Value_Type type;
    SANE_Unit unit;
    // Size in bytes: 4 for the single-word options, and 30 and 64 for the mode and source strings.
    // The group rows expect 4 as well, although they carry no value.
    SANE_Int size;
    // Compared as a whole word, not bit by bit, so an extra capability flag on an option fails the
    // test just as a missing one does.
    SANE_Int cap;
    SANE_Constraint_Type constraint;
};

TEST(OptionTable, DescriptorsOfFullFeaturedDevice) {
    const DescCase cases[] = {
        {optCount, "", "Number of options",
         "Read-only option that specifies how many options a specific devices supports.", SANE_TYPE_INT, SANE_UNIT_NONE,
         4, SANE_CAP_SOFT_DETECT, SANE_CONSTRAINT_NONE},
        {optGroupMode, nullptr, "", "", SANE_TYPE_GROUP, SANE_UNIT_NONE, 4, ADV, SANE_CONSTRAINT_NONE},
        {optMode, "mode", "Scan mode", "Select the scan mode", SANE_TYPE_STRING, SANE_UNIT_NONE, 30, SOFT,
         SANE_CONSTRAINT_STRING_LIST},
        {optResolution, "resolution", "Scan resolution", "Sets the resolution of the scanned image.", SANE_TYPE_INT,
         SANE_UNIT_DPI, 4, SOFT, SANE_CONSTRAINT_WORD_LIST},
        {optScanSrc, "source", "Scan source", "Selects the scan source (such as a document-feeder).", SANE_TYPE_STRING,
         SANE_UNIT_NONE, 64, SOFT, SANE_CONSTRAINT_STRING_LIST},
        {optBrightness, "brightness", "Brightness", "Controls the brightness of the acquired image.", SANE_TYPE_FIXED,
         SANE_UNIT_PERCENT, 4, SOFT | OFF, SANE_CONSTRAINT_RANGE},
        {optContrast, "contrast", "Contrast", "Controls the contrast of the acquired image.", SANE_TYPE_FIXED,
         SANE_UNIT_PERCENT, 4, SOFT | OFF, SANE_CONSTRAINT_RANGE},
        {optMultiFeedDetect, "MultifeedDetection", "Multifeed Detection", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, 4,
         SOFT | ADV, SANE_CONSTRAINT_NONE},
        {optSizeDetect, "AutoDocumentSize", "Auto Document Size", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, 4, SOFT | ADV,
         SANE_CONSTRAINT_NONE},
        {optSkewAdjust, "AutoDeskew", "Auto Deskew", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, 4, SOFT | ADV,
         SANE_CONSTRAINT_NONE},
        {optBlankRemoval, "SkipBlankPage", "Skip Blank Page", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, 4, SOFT | ADV,
         SANE_CONSTRAINT_NONE},
        {optBlankRemovalLvl, "SkipBlankPageSensitivity", "Skip Blank Page sensitivity", "", SANE_TYPE_FIXED,
         SANE_UNIT_PERCENT, 4, SOFT | ADV, SANE_CONSTRAINT_RANGE},
        {optGroupGeometry, nullptr, "Geometry", "", SANE_TYPE_GROUP, SANE_UNIT_NONE, 4, SOFT, SANE_CONSTRAINT_NONE},
        {optTLX, "tl-x", "Top-left x", "Top-left x position of scan area.", SANE_TYPE_FIXED, SANE_UNIT_MM, 4, SOFT,
         SANE_CONSTRAINT_RANGE},
        {optTLY, "tl-y", "Top-left y", "Top-left y position of scan area.", SANE_TYPE_FIXED, SANE_UNIT_MM, 4, SOFT,
         SANE_CONSTRAINT_RANGE},
        {optBRX, "br-x", "Bottom-right x", "Bottom-right x position of scan area.", SANE_TYPE_FIXED, SANE_UNIT_MM, 4,
         SOFT, SANE_CONSTRAINT_RANGE},
        {optBRY, "br-y", "Bottom-right y", "Bottom-right y position of scan area.", SANE_TYPE_FIXED, SANE_UNIT_MM, 4,
         SOFT, SANE_CONSTRAINT_RANGE},
    };
    Handle h(full_profile());
    ASSERT_EQ(0, h.init_status());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        const SANE_Option_Descriptor *d = sane_kavrin1_get_option_descriptor(h.get(), c.index);
        // The descriptor must be the handle's own entry, not a copy, so cap changes in the
        // handle's table show through a pointer fetched earlier. The assertion also stops the test
        // before d is dereferenced if the lookup gave null.
        ASSERT_EQ(&h->opt[c.index], d);
        // No name and an empty name are different results: the two group rows expect a null
        // pointer, while optCount expects "".
        if (c.name == nullptr)
            EXPECT_EQ(nullptr, d->name);
        else
            EXPECT_STREQ(c.name, d->name);
        EXPECT_STREQ(c.title, d->title);
        EXPECT_STREQ(c.desc, d->desc);
        EXPECT_EQ(c.type, d->type);
        EXPECT_EQ(c.unit, d->unit);
        EXPECT_EQ(c.size, d->size);
        EXPECT_EQ(c.cap, d->cap);
        EXPECT_EQ(c.constraint, d->constraint_type);
    }
    // Valid indexes run from 0 to NUM_OPTIONS - 1. The first index past the end and a negative one
    // must both give null rather than a pointer outside the table.
    EXPECT_EQ(nullptr, sane_kavrin1_get_option_descriptor(h.get(), NUM_OPTIONS));
    EXPECT_EQ(nullptr, sane_kavrin1_get_option_descriptor(h.get(), -1));

    // Range limits of a SANE_TYPE_FIXED option are 16.16 fixed-point words, so 50 percent is 50 *
    // 65536 = 3276800. Comparing with a plain 50 would fail.
    const SANE_Range *br = h.opt(optBrightness).constraint.range;
    EXPECT_EQ(SANE_FIX(-50), br->min);
    EXPECT_EQ(SANE_FIX(50), br->max);
    EXPECT_EQ(SANE_FIX(1), br->quant);
    // Contrast uses the same range object as brightness, so changing the limits of one changes the
    // other.
    EXPECT_EQ(br, h.opt(optContrast).constraint.range);
    const SANE_Range *sens = h.opt(optBlankRemovalLvl).constraint.range;
    EXPECT_EQ(0, sens->min);
    EXPECT_EQ(SANE_FIX(100), sens->max);
    EXPECT_EQ(SANE_FIX(1), sens->quant);
    // Both x options point at rangeXmm and both y options at rangeYmm. A corner therefore cannot
    // get limits of its own without a separate range object.
    EXPECT_EQ(&rangeXmm, h.opt(optTLX).constraint.range);
    EXPECT_EQ(&rangeYmm, h.opt(optTLY).constraint.range);
    EXPECT_EQ(&rangeXmm, h.opt(optBRX).constraint.range);
    EXPECT_EQ(&rangeYmm, h.opt(optBRY).constraint.range);
}

struct ProfileCase {
    const char *what;
    Profile profile;
    std::vector<std::string> modes;
    std::string mode;
    std::vector<std::string> sources;
    std::string source;
    std::vector<int> resolutions;  // the word list, count first
    int resolution;
    // Needs five entries, the first for optMultiFeedDetect. The loop indexes this vector without a
    // bounds check, so a shorter row would read past its end.
    std::vector<bool> active;  // options 7 to 11
};

// Takes the profile by value and returns the changed copy, so a base profile can be reused for
// several cases. An empty list is allowed and stands for a device that offers no mode.
Profile with_modes(Profile p, std::vector<std::string> modes) {
    p.modes = std::move(modes);
    return p;
}
Profile with_sources(Profile p, std::vector<std::string> sources) {
    p.sources = std::move(sources);
    return p;
}

TEST(OptionTable, ListsDefaultsAndActivityFollowTheDevice) {
    Profile no_mode = with_modes(flatbed_profile(), {});
    Profile slow_color = with_modes(flatbed_profile(), {"24bit Color", "True Gray"});
    Profile center_feeder = with_sources(gray_profile(), {ADF_CENTER});
    // Differs from gray_profile only in the three blank page levels. That pair of cases shows that
    // the levels alone decide whether optBlankRemovalLvl is active, while optBlankRemoval is
    // active in both.
    Profile levels_known = gray_profile();
    levels_known.blank_def = 50;
    levels_known.blank_min = 0;
    levels_known.blank_max = 100;

    const ProfileCase cases[] = {
        {"full duplex feeder",
         full_profile(),
         {"24bit Color[Fast]", "Black & White", "True Gray", "Gray[Error Diffusion]"},
         "24bit Color[Fast]",
         {"FlatBed", ADF_LEFT, ADF_CENTER, ADF_LEFT_DUPLEX, ADF_CENTER_DUPLEX},
         ADF_LEFT,
         {5, 100, 150, 200, 300, 600},
         100,
         {true, true, true, true, true}},
        {"flatbed only",
         flatbed_profile(),
         {"24bit Color[Fast]", "Black & White", "True Gray"},
         "24bit Color[Fast]",
         {"FlatBed"},
         "FlatBed",
         {3, 200, 300, 600},
         200,
         {false, false, false, false, false}},
        {"line art and gray, blank removal without levels",
         gray_profile(),
         {"Black & White", "True Gray"},
         "Black & White",
         {ADF_LEFT},
         ADF_LEFT,
         {2, 150, 300},
         150,
         {false, false, false, true, false}},
        {"blank removal with levels",
         levels_known,
         {"Black & White", "True Gray"},
         "Black & White",
         {ADF_LEFT},
         ADF_LEFT,
         {2, 150, 300},
         150,
         {false, false, false, true, true}},
        {"no colour mode at all",
         no_mode,
         {},
         "Black & White",
         {"FlatBed"},
         "FlatBed",
         {3, 200, 300, 600},
         200,
         {false, false, false, false, false}},
        {"plain colour only",
         slow_color,
         {"24bit Color", "True Gray"},
         "24bit Color",
         {"FlatBed"},
         "FlatBed",
         {3, 200, 300, 600},
         200,
         {false, false, false, false, false}},
        // Without the usual default source the first one offered.
        {"centre feeder only",
         center_feeder,
         {"Black & White", "True Gray"},
         "Black & White",
         {ADF_CENTER},
         ADF_CENTER,
         {2, 150, 300},
         150,
         {false, false, false, true, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Handle h(c.profile);
        ASSERT_EQ(0, h.init_status());
        EXPECT_EQ(c.modes, string_list(h.opt(optMode).constraint.string_list));
        EXPECT_EQ(c.sources, string_list(h.opt(optScanSrc).constraint.string_list));
        EXPECT_EQ(c.resolutions, word_list(h.opt(optResolution).constraint.word_list));
        EXPECT_EQ(c.mode, h.text(optMode));
        EXPECT_EQ(c.source, h.text(optScanSrc));
        // These compare addresses, not contents. The lists sit in shared tables whose contents
        // follow the opened device, so read them while this handle is the one last opened.
        EXPECT_EQ(h.opt(optMode).constraint.string_list, scanModeList);
        EXPECT_EQ(h.opt(optScanSrc).constraint.string_list, scanSrcList);
        EXPECT_EQ(h.opt(optResolution).constraint.word_list, scanResoList);
        // List entries are the labels of the handle's own capability block.
        if (!c.modes.empty()) {
            // The entry must point into the block from devcap up to, but not including, devcap +
            // 1. The labels are thus borrowed, and a list entry must not be used after that block
            // is gone. An empty list is skipped because it has no first label to locate.
            const char *first = h.opt(optMode).constraint.string_list[0];
            EXPECT_GE(first, reinterpret_cast<const char *>(h->devcap));
            EXPECT_LT(first, reinterpret_cast<const char *>(h->devcap + 1));
        }

        // The count covers the whole table, inactive options included, so it is the same for the
        // flatbed and for the full-featured device.
        EXPECT_EQ(NUM_OPTIONS, h.word(optCount));
        EXPECT_EQ(c.resolution, h.word(optResolution));
        EXPECT_EQ(0, h.word(optBrightness));
        EXPECT_EQ(0, h.word(optContrast));
        for (int i = optMultiFeedDetect; i <= optBlankRemoval; ++i) EXPECT_EQ(SANE_FALSE, h.word(i));
        // The level starts at 50 percent even where the option is inactive, so its value alone
        // does not tell whether the device supports it.
        EXPECT_EQ(SANE_FIX(50), h.word(optBlankRemovalLvl));
        EXPECT_EQ(0, h.word(optTLX));
        EXPECT_EQ(0, h.word(optTLY));
        for (int i = optMultiFeedDetect; i <= optBlankRemovalLvl; ++i) {
            SCOPED_TRACE(i);
            // Turns the inactive bit into a yes or no. For the gray profile without levels the row
            // is {false, false, false, true, false}: optBlankRemoval reads entry 3 and is active,
            // optBlankRemovalLvl reads entry 4 and is not.
            EXPECT_EQ(c.active[i - optMultiFeedDetect], (h.opt(i).cap & SANE_CAP_INACTIVE) == 0);
            EXPECT_NE(0, h.opt(i).cap & SANE_CAP_ADVANCED);
        }
        EXPECT_NE(0, h.opt(optBrightness).cap & SANE_CAP_INACTIVE);
        EXPECT_NE(0, h.opt(optContrast).cap & SANE_CAP_INACTIVE);
    }
}

// Every default lies inside its own option's list, so a frontend that scans with
// the defaults is never refused: the usual default where the device offers it,
// else the nearest resolution and the first mode and source in list order.
TEST(OptionTable, DefaultsLieInsideTheirLists) {
    // The first three lists are what the device offers, the last three fields the defaults
    // expected from them. List order is the driver's, not the order written here: "True Gray" wins
    // although "Gray[Error Diffusion]" is given first, and ADF_LEFT_DUPLEX wins over the
    // ADF_CENTER_DUPLEX before it.
    struct DefaultCase {
        const char *what;
        std::vector<int> resolutions;
        std::vector<std::string> modes, sources;
        int resolution;
        const char *mode, *source;
    } const cases[] = {
        {"usual defaults offered", {100, 300}, {"Black & White", "True Gray"}, {"FlatBed", ADF_LEFT}, 100,
         "Black & White", ADF_LEFT},
        {"150 and 300 dpi", {150, 300}, {"True Gray"}, {"FlatBed"}, 150, "True Gray", "FlatBed"},
        {"200 to 1200 dpi", {200, 300, 600, 1200}, {"Gray[Error Diffusion]", "True Gray"}, {ADF_CENTER}, 200,
         "True Gray", ADF_CENTER},
        {"high resolutions only", {600, 1200, 2400}, {"Gray[Error Diffusion]"}, {"Card Slot", "Card Slot(Duplex)"},
         600, "Gray[Error Diffusion]", "Card Slot"},
        {"one resolution", {300}, {"24bit Color", "Black & White"}, {ADF_CENTER_DUPLEX, ADF_LEFT_DUPLEX}, 300,
         "24bit Color", ADF_LEFT_DUPLEX},
        // Nothing to choose from: the usual values stay.
        {"nothing offered", {}, {}, {}, 100, "Black & White", "FlatBed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Profile p = flatbed_profile();
        p.resolutions = c.resolutions;
        p.modes = c.modes;
        p.sources = c.sources;
        Handle h(p);
        ASSERT_EQ(0, h.init_status());
        EXPECT_EQ(c.resolution, h.word(optResolution));
        EXPECT_EQ(c.mode, h.text(optMode));
        EXPECT_EQ(c.source, h.text(optScanSrc));
        // Without offered values there is no list entry to set back, so this case ends after the
        // check of the defaults.
        if (c.resolutions.empty()) continue;
        // Each default, set back as a frontend would, is taken as it is.
        SANE_Int info = 99;
        // The 99 put into info beforehand is no expected result, so a call that leaves info
        // unwritten fails the next check. Setting the resolution reports a parameter reload even
        // though the value is unchanged.
        EXPECT_EQ(SANE_STATUS_GOOD, h.set_word(optResolution, c.resolution, &info));
        EXPECT_EQ(SANE_INFO_RELOAD_PARAMS, info);
        for (int i : {optMode, optScanSrc}) {
            SCOPED_TRACE(i);
            const std::string before = h.text(i);
            // 99 is odd, so it has the SANE_INFO_INEXACT bit, value 1, set. The check below passes
            // only if the call really overwrites info; other flags are left open.
            info = 99;
            EXPECT_EQ(SANE_STATUS_GOOD, h.set_text(i, before, &info));
            EXPECT_EQ(0, info & SANE_INFO_INEXACT);
            EXPECT_EQ(before, h.text(i));
        }
    }
}

TEST(OptionTable, BrightnessAndContrastStayInactiveAfterModeChange) {
    Handle h(full_profile());
    // The device starts in "24bit Color[Fast]", so each step is a real change of mode and the last
    // one returns to the start.
    for (const char *mode : {"True Gray", "Black & White", "24bit Color[Fast]"}) {
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optMode, mode));
        EXPECT_NE(0, h.opt(optBrightness).cap & SANE_CAP_INACTIVE) << mode;
        EXPECT_NE(0, h.opt(optContrast).cap & SANE_CAP_INACTIVE) << mode;
    }
}

TEST(OptionTable, AreaRangeIsTheLargerOfFlatbedAndFeeder) {
    Profile p = full_profile();
    // The feeder is wider and the flatbed longer, so neither area is the larger on both axes. Each
    // axis must take its own maximum: x comes from the feeder, y from the flatbed.
    p.fb_w = 21590;
    p.adf_w = 21600;
    p.fb_h = 35600;
    p.adf_h = 29700;
    Handle h(p);
    EXPECT_EQ(0, rangeXmm.min);
    // Profile sizes are in hundredths of a millimetre: 21600 is 216 mm, and 216 * 65536 =
    // 14155776.
    EXPECT_EQ(14155776, rangeXmm.max);  // 216 mm
    // The step is 0.1 mm: 0.1 * 65536 = 6553.6, cut down to 6553, not rounded up.
    EXPECT_EQ(6553, rangeXmm.quant);
    EXPECT_EQ(0, rangeYmm.min);
    EXPECT_EQ(SANE_FIX(356), rangeYmm.max);
    EXPECT_EQ(6553, rangeYmm.quant);
    // The bottom-right corner starts at the range maximum. With the top-left corner at 0, the
    // default scan area is the largest one allowed.
    EXPECT_EQ(14155776, h.word(optBRX));
    EXPECT_EQ(SANE_FIX(356), h.word(optBRY));
}

TEST(OptionTable, DebugNames) {
    const struct {
        int index;
        const char *name;
    } cases[] = {
        {optCount, "optCount           "},
        {optMode, "optMode            "},
        {optMultiFeedDetect, "optMultiFeedDetect "},
        {optBlankRemovalLvl, "optBlankRemovalLvl"},
        {optBRY, "optBRY             "},
        {NUM_OPTIONS, "optUNKNOWN         "},
        {1000, "optUNKNOWN         "},
    };
    for (const auto &c : cases) EXPECT_STREQ(c.name, debug_option_string(c.index)) << c.index;
    // Names are padded with blanks to 19 characters so that they line up in debug output.
    // optBlankRemovalLvl is skipped because it has 18 characters and no trailing blank, as the
    // table above expects. An unknown index gives a padded placeholder, never null.
    for (int i = 0; i < NUM_OPTIONS; ++i) {
        if (i == optBlankRemovalLvl) continue;
        EXPECT_EQ(19u, strlen(debug_option_string(i))) << i;
    }
}

TEST(OptionTable, Lookups) {
    Handle h(gray_profile());
    My_Scanner *s = h.get();
    // Lookups see the whole catalogue, offered or not.
    EXPECT_EQ(7, get_scanmode_id(s, "24bit Color[Fast]"));
    // The gray profile does not offer this mode, yet it has an id. Finding an id therefore does
    // not mean that the device supports the mode.
    EXPECT_EQ(1, get_scanmode_id(s, "Gray[Error Diffusion]"));
    EXPECT_EQ(-1, get_scanmode_id(s, "true gray"));  // exact, case-sensitive
    EXPECT_EQ(-1, get_scanmode_id(s, "Color"));
    EXPECT_EQ(11, get_scansrc_id(s, "Card Slot(Duplex)"));
    // 0 is a valid id, so callers must test for -1 and not for zero to detect an unknown label.
    EXPECT_EQ(0, get_scansrc_id(s, "Feeder"));
    EXPECT_EQ(5, get_reso_id(s, 300));
    EXPECT_EQ(12, get_reso_id(s, 9600));
    // 19200 appears in tblResolutionList but has no id here, so a value from that table cannot be
    // assumed to have one.
    EXPECT_EQ(-1, get_reso_id(s, 19200));
    EXPECT_EQ(1200, get_reso_from_id(s, 9));
    // Ids have gaps: 2 lies below the valid id 5 and still maps to no resolution. Looping over ids
    // has to handle -1.
    EXPECT_EQ(-1, get_reso_from_id(s, 2));
    int id = -7;
    // "True" is only the beginning of "True Gray", and the whole label must match. On failure the
    // output stays untouched, which the start value -7 shows, so callers must check the status
    // before using id.
    EXPECT_EQ(SANE_STATUS_INVAL, get_id_from_label(s->devcap->mode, "True", DEVCAP_NUM_MODE, &id));
    EXPECT_EQ(-7, id);
    // "Card Slot" is also the beginning of "Card Slot(Duplex)", which has id 11. Getting 10 shows
    // that the longer label is not taken for the shorter one.
    EXPECT_EQ(0, get_id_from_label(s->devcap->src, "Card Slot", DEVCAP_NUM_SRC, &id));
    EXPECT_EQ(10, id);

    // Pairs of scan mode id and expected colour type. Modes 5 and 7 share type 5, so the mapping
    // cannot be reversed. Ids without a type give -2, and so does -1, the result of a failed mode
    // lookup, so that can be passed straight in.
    const int colortype[][2] = {{0, 1}, {1, 2}, {2, -2}, {3, 3}, {4, 4}, {5, 5}, {6, -2}, {7, 5}, {8, -2}, {-1, -2}};
    for (const auto &c : colortype) EXPECT_EQ(c[1], get_colortype_from_scanmode(c[0])) << c[0];
}

TEST(OptionTable, ExportedTables) {
    const int32_t reso[] = {100, 150, 200, 300, 400, 600, 1200, 2400, 4800, 9600, 19200};
    // A byte comparison fixes the element width as well as the values: 11 entries of 4 bytes, 44
    // in all. Only that length is compared, so entries added behind it would not be noticed.
    EXPECT_EQ(0, memcmp(reso, tblResolutionList, sizeof reso));
    const uint16_t bpp[] = {24, 1, 1, 8, 8, 24};
    EXPECT_EQ(0, memcmp(bpp, tblColorTypeToBpp, sizeof bpp));
    // Columns are width, height and unit. The unit differs between rows, so sizes cannot be
    // compared without it. The last two rows have a width but height 0, so code using the table
    // must not expect a positive height.
    const int32_t paper[25][3] = {
        {0, 0, 0},         {21000, 29700, 1}, {8500, 11000, 0},  {8500, 14000, 0},  {29700, 42000, 1},
        {11000, 17000, 0}, {25700, 36400, 1}, {18200, 25700, 1}, {14800, 21000, 1}, {12800, 18200, 1},
        {10500, 14800, 1}, {7250, 10500, 0},  {4000, 6000, 0},   {5000, 8000, 0},   {3503, 5000, 0},
        {5000, 7000, 0},   {10000, 14800, 1}, {14800, 20000, 1}, {9000, 6000, 1},   {6000, 9000, 1},
        {8500, 13000, 0},  {8500, 13380, 0},  {21500, 34500, 1}, {4250, 0, 0},      {8500, 0, 0},
    };
    // Rows are compared by position, so a paper size inserted in the middle shifts the later ones
    // and fails here.
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(paper[i][0], tblPaperList[i].width) << i;
        EXPECT_EQ(paper[i][1], tblPaperList[i].height) << i;
        EXPECT_EQ(paper[i][2], tblPaperList[i].unit) << i;
    }
}

}  // namespace
