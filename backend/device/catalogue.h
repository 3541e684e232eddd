// The capability catalogue: resolutions, sources, colour modes and features with
// their identifiers, labels and what each means to the scan core. These identifiers
// are the backend's own currency between option values and core values; every
// module looks labels and identifiers up here. (The supported-model catalogue of
// the model files is another thing: modelenum.h.)
//
// Self-contained on purpose: nothing but the standard library, everything inside
// namespace catalogue, so any module can include it next to its own constants.
#pragma once

#include <cstddef>
#include <cstdint>

namespace catalogue {

// ---- Resolutions ----------------------------------------------------------------

struct Resolution {
    int32_t dpi;
    int32_t id;  // not the position: 2 and 4 are unused
};
constexpr Resolution RESOLUTIONS[] = {
    {100, 0}, {150, 1}, {200, 3}, {300, 5}, {400, 6}, {600, 7}, {800, 8}, {1200, 9}, {2400, 10}, {4800, 11}, {9600, 12},
};
constexpr size_t NUM_RESOLUTIONS = sizeof RESOLUTIONS / sizeof RESOLUTIONS[0];
constexpr int32_t RESO_ID_200 = 3;  // the capability block starts out at 200 dpi

// ---- Sources ----------------------------------------------------------------------

// Source identifiers; each equals the source's position in SOURCES.
enum SourceId : int {
    SRC_FLATBED = 0,
    SRC_FLATBED_LEFT = 1,
    SRC_FLATBED_RIGHT = 2,
    SRC_FLATBED_CENTER = 3,
    SRC_ADF_LEFT = 4,
    SRC_ADF_RIGHT = 5,
    SRC_ADF_CENTER = 6,
    SRC_ADF_LEFT_DUPLEX = 7,
    SRC_ADF_RIGHT_DUPLEX = 8,
    SRC_ADF_CENTER_DUPLEX = 9,
    SRC_CARD = 10,
    SRC_CARD_DUPLEX = 11,
};

// Paper alignment as the core takes it.
enum Align : int { ALIGN_CENTER = 0, ALIGN_LEFT = 1, ALIGN_RIGHT = 2 };
// Paper source as the core takes it; a push scan lets the device's button decide.
enum PaperSource : int { PAPER_PUSHSCAN = 0, PAPER_FLATBED = 1, PAPER_FEEDER = 2, PAPER_CARD = 3 };

struct Source {
    const char *label;  // the "source" option's value
    int duplex;         // 0 single-sided, 1 double-sided
    Align align;
    PaperSource paper;
};
constexpr Source SOURCES[] = {
    {"FlatBed", 0, ALIGN_LEFT, PAPER_FLATBED},  // the plain flatbed counts as left-aligned
    {"FlatBed(left aligned)", 0, ALIGN_LEFT, PAPER_FLATBED},
    {"FlatBed(right aligned)", 0, ALIGN_RIGHT, PAPER_FLATBED},
    {"FlatBed(center aligned)", 0, ALIGN_CENTER, PAPER_FLATBED},
    {"Automatic Document Feeder(left aligned)", 0, ALIGN_LEFT, PAPER_FEEDER},
    {"Automatic Document Feeder(right aligned)", 0, ALIGN_RIGHT, PAPER_FEEDER},
    {"Automatic Document Feeder(center aligned)", 0, ALIGN_CENTER, PAPER_FEEDER},
    {"Automatic Document Feeder(left aligned,Duplex)", 1, ALIGN_LEFT, PAPER_FEEDER},
    {"Automatic Document Feeder(right aligned,Duplex)", 1, ALIGN_RIGHT, PAPER_FEEDER},
    {"Automatic Document Feeder(center aligned,Duplex)", 1, ALIGN_CENTER, PAPER_FEEDER},
    {"Card Slot", 0, ALIGN_LEFT, PAPER_CARD},
    {"Card Slot(Duplex)", 1, ALIGN_LEFT, PAPER_CARD},
};
constexpr size_t NUM_SOURCES = sizeof SOURCES / sizeof SOURCES[0];
static_assert(NUM_SOURCES == SRC_CARD_DUPLEX + 1);
// What an identifier outside the table means to the core: the plain flatbed.
constexpr Source SOURCE_OUTSIDE_TABLE = {"", 0, ALIGN_LEFT, PAPER_FLATBED};

constexpr bool is_source_id(int id) { return id >= 0 && static_cast<size_t>(id) < NUM_SOURCES; }
constexpr const Source &source(int id) { return is_source_id(id) ? SOURCES[id] : SOURCE_OUTSIDE_TABLE; }
constexpr const char *source_label(SourceId id) { return SOURCES[id].label; }
// Deskew and blank-page removal do not work on any of the flatbed variants.
constexpr bool is_flatbed_source(int id) { return is_source_id(id) && SOURCES[id].paper == PAPER_FLATBED; }

// ---- Colour modes -------------------------------------------------------------------

enum ModeId : int {
    MODE_BW = 0,
    MODE_ERROR_DIFFUSION = 1,
    MODE_TRUE_GRAY = 3,
    MODE_UNLISTED = 4,  // no label and never offered, but the core knows its colour type
    MODE_COLOR = 5,
    MODE_COLOR_FAST = 7,
};

// How a colour mode's frame is laid out; the scan area of the 8-bit layouts is
// aligned in both directions, that of line art only in width.
enum class Layout { NONE, RGB8, GRAY8, LINEART1 };

struct Mode {
    const char *label;  // the "mode" option's value
    ModeId id;
    int colortype;  // the core's colour type
    Layout layout;
};
// In the order of the mode list the frontend sees.
constexpr Mode MODES[] = {
    {"24bit Color", MODE_COLOR, 5, Layout::RGB8},
    {"24bit Color[Fast]", MODE_COLOR_FAST, 5, Layout::RGB8},
    {"Black & White", MODE_BW, 1, Layout::LINEART1},
    {"True Gray", MODE_TRUE_GRAY, 3, Layout::GRAY8},
    {"Gray[Error Diffusion]", MODE_ERROR_DIFFUSION, 2, Layout::LINEART1},
};
constexpr size_t NUM_MODES = sizeof MODES / sizeof MODES[0];
constexpr int COLORTYPE_UNLISTED = 4;  // colour type of MODE_UNLISTED
constexpr int COLORTYPE_UNKNOWN = -2;  // any identifier the core has no colour type for

// Position of a mode in MODES (and in a capability block's mode table); -1 when unlisted.
constexpr int mode_position(int id) {
    for (size_t i = 0; i < NUM_MODES; ++i)
        if (MODES[i].id == id) return static_cast<int>(i);
    return -1;
}
constexpr const char *mode_label(ModeId id) { return MODES[mode_position(id)].label; }
constexpr int colortype(int id) {
    const int pos = mode_position(id);
    if (pos >= 0) return MODES[pos].colortype;
    return id == MODE_UNLISTED ? COLORTYPE_UNLISTED : COLORTYPE_UNKNOWN;
}
constexpr Layout layout(int id) {
    const int pos = mode_position(id);
    return pos >= 0 ? MODES[pos].layout : Layout::NONE;
}

// ---- Features -------------------------------------------------------------------------

// Positions in the feature table. The labels never reach the frontend: the options
// have titles of their own.
enum FeatureIndex : int {
    FEATURE_SIZE_DETECT = 0,
    FEATURE_SKEW_ADJUST = 1,
    FEATURE_GROUND_COLOR = 2,
    FEATURE_MULTIFEED = 3,
    FEATURE_BLANK_REMOVAL = 4,
};
constexpr const char *FEATURE_LABELS[] = {
    "Paper size detection", "  Skew adjust", "Ground Color adjust", "Multi feed detect", "  Blank page removal",
};
constexpr size_t NUM_FEATURES = sizeof FEATURE_LABELS / sizeof FEATURE_LABELS[0];

static_assert(colortype(MODE_COLOR_FAST) == 5 && colortype(2) == COLORTYPE_UNKNOWN);
static_assert(mode_position(MODE_TRUE_GRAY) == 3 && layout(MODE_UNLISTED) == Layout::NONE);
static_assert(is_flatbed_source(SRC_FLATBED_CENTER) && !is_flatbed_source(SRC_ADF_LEFT));

}  // namespace catalogue
