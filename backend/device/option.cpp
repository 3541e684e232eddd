// The 17 SANE options of a handle: descriptors and defaults built from the
// capability block, reading and writing values with their coupling rules, and the
// scan area and frame parameters derived from them.
#include "option.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "bugchk.h"
#include "sanei.h"

namespace {

constexpr const char MODULE_NAME[] = "option";

constexpr SANE_Int SOFT = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
constexpr SANE_Int BOTH_RELOAD = SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
constexpr SANE_Int WORD_SIZE = sizeof(SANE_Word);
// Room the frontend must give the two text options (longest label plus slack).
constexpr SANE_Int MODE_SIZE = 30;
constexpr SANE_Int SOURCE_SIZE = 64;

constexpr SANE_Word FIXED_ONE = SANE_FIX(1);
// A tenth of a millimetre, truncated: the finest step the area options take.
constexpr SANE_Word AREA_QUANT = 6553;
constexpr double HUNDREDTHS_PER_MM = 100.0;
constexpr double FIXED_SCALE = 65536.0;

constexpr SANE_Word DEFAULT_RESOLUTION = 100;
constexpr SANE_Word DEFAULT_BLANK_SENSITIVITY = SANE_FIX(50);
// A3 upright: the largest area any model scans; lowered to the device's maximum.
constexpr SANE_Word DEFAULT_BR_X = SANE_FIX(297);
constexpr SANE_Word DEFAULT_BR_Y = SANE_FIX(420);
// Width given to a pair of equal edges: 10 mm, so the area is never empty.
constexpr SANE_Word EQUAL_EDGE_WIDTH = 0xA0000;

// Whole area used when the option values give a negative or empty edge: A4 portrait.
constexpr int64_t FALLBACK_RIGHT_MM = 210;
constexpr int64_t FALLBACK_BOTTOM_MM = 297;
// e * dpi * 10 / 254 turns millimetres into pixels (25.4 mm to the inch).
constexpr double PIXEL_SCALE_NUM = 10.0;
constexpr double PIXEL_SCALE_DEN = 254.0;
constexpr int32_t PIXEL_ALIGN = 16;  // the core delivers lines in multiples of 16 pixels
constexpr int32_t PIXEL_ALIGN_HALF = PIXEL_ALIGN / 2;

// Frame layout: three 8-bit samples per colour pixel, eight line-art pixels per byte.
constexpr SANE_Int RGB_SAMPLES = 3;
constexpr SANE_Int DEPTH_8 = 8;
constexpr SANE_Int DEPTH_1 = 1;
constexpr SANE_Int PIXELS_PER_BYTE = 8;

using namespace catalogue;

constexpr SANE_Range BRIGHTNESS_RANGE = {SANE_FIX(-50), SANE_FIX(50), FIXED_ONE};
constexpr SANE_Range SENSITIVITY_RANGE = {SANE_FIX(0), SANE_FIX(100), FIXED_ONE};

struct AreaOption {
    const char *name;
    const char *title;
    const char *desc;
    const SANE_Range *range;
    SANE_Word def;
};

// Shared by all handles; InitOptions lowers the br defaults, and they stay lowered.
AreaOption scan_area[4] = {
    {"tl-x", "Top-left x", "Top-left x position of scan area.", &rangeXmm, 0},
    {"tl-y", "Top-left y", "Top-left y position of scan area.", &rangeYmm, 0},
    {"br-x", "Bottom-right x", "Bottom-right x position of scan area.", &rangeXmm, DEFAULT_BR_X},
    {"br-y", "Bottom-right y", "Bottom-right y position of scan area.", &rangeYmm, DEFAULT_BR_Y},
};

constexpr const char *DEBUG_NAMES[NUM_OPTIONS] = {
    "optCount           ", "optGroupMode       ", "optMode            ", "optResolution      ", "optScanSrc         ",
    "optBrightness      ", "optContrast        ", "optMultiFeedDetect ", "optSizeDetect      ", "optSkewAdjust      ",
    "optBlankRemoval    ", "optBlankRemovalLvl",  "optGroupGeometry   ", "optTLX             ", "optTLY             ",
    "optBRX             ", "optBRY             ",
};
constexpr const char DEBUG_UNKNOWN[] = "optUNKNOWN         ";

bool valid_index(SANE_Int i) { return i >= 0 && i < NUM_OPTIONS; }

bool is_text_option(int i) { return i == optMode || i == optScanSrc; }
bool is_group(int i) { return i == optGroupMode || i == optGroupGeometry; }

template <class Entry>
int count_offered(const Entry *table, int count) {
    int n = 0;
    for (int i = 0; i < count; ++i)
        if (table[i].offered != 0) ++n;
    return n;
}

bool mode_offered(const TDevCap *cap, ModeId id) { return cap->mode[mode_position(id)].offered != 0; }
bool source_offered(const TDevCap *cap, SourceId id) { return cap->src[id].offered != 0; }

// Capability values come from the core; a nonsensical size must not overflow the word.
SANE_Word saturate_word(double v) {
    if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<SANE_Word>(v);
}

int64_t fixed_to_mm(SANE_Word w) {
    const double v = static_cast<double>(w) / FIXED_SCALE + 0.5;
    return static_cast<int64_t>(v);
}

// The exact pixel edge: product in single precision, scaling in double, truncated.
int32_t exact_pixel(int64_t mm, int dpi) {
    const float product = static_cast<float>(mm) * static_cast<float>(dpi);
    const double v = static_cast<double>(product) * PIXEL_SCALE_NUM / PIXEL_SCALE_DEN;
    return saturate_word(v);
}

// Whole millimetres of a pair of edge options. Equal edges would make an empty area:
// the options themselves become 0 and 10 mm, so the frontend reads what is used.
// The 10 mm are taken onto the second option's own grid (9.999 mm, still 10 whole
// millimetres), so that a frontend setting the value it was told gets it exactly.
void edges_to_mm(const SANE_Option_Descriptor &second_opt, SANE_Word &first, SANE_Word &second, int64_t &mm_first,
                 int64_t &mm_second) {
    if (first == second) {
        ERROR_DETECT();
        first = 0;
        second = EQUAL_EDGE_WIDTH;
        sanei_constrain_value(&second_opt, &second, nullptr);
    }
    mm_first = fixed_to_mm(first);
    mm_second = fixed_to_mm(second);
}

int32_t round16(int32_t v) {
    const int64_t r = (static_cast<int64_t>(v) + PIXEL_ALIGN_HALF) & ~static_cast<int64_t>(PIXEL_ALIGN - 1);
    return r > INT32_MAX ? (INT32_MAX & ~(PIXEL_ALIGN - 1)) : static_cast<int32_t>(r);
}

void free_lists(My_Scanner *h) {
    SANE_Option_Descriptor &reso = h->opt[optResolution];
    if (reso.constraint.word_list != nullptr) {
        if (scanResoList == reso.constraint.word_list) scanResoList = nullptr;
        BUGCHK_FREE(const_cast<SANE_Word *>(reso.constraint.word_list));
        reso.constraint.word_list = nullptr;
    }
    for (int i : {optScanSrc, optMode}) {
        SANE_Option_Descriptor &d = h->opt[i];
        if (d.constraint.string_list == nullptr) continue;
        if (scanSrcList == d.constraint.string_list) scanSrcList = nullptr;
        if (scanModeList == d.constraint.string_list) scanModeList = nullptr;
        BUGCHK_FREE(const_cast<SANE_String_Const *>(d.constraint.string_list));
        d.constraint.string_list = nullptr;
    }
}

void free_texts(My_Scanner *h) {
    for (int i : {optScanSrc, optMode}) {
        if (h->val[i].s != nullptr) BUGCHK_FREE(h->val[i].s);
        h->val[i].s = nullptr;
    }
}

// The info word is written once, on every way out of a set.
class InfoOut {
public:
    explicit InfoOut(SANE_Int *out) : out_(out) {}
    ~InfoOut() {
        if (out_ != nullptr) *out_ = bits;
    }
    InfoOut(const InfoOut &) = delete;
    InfoOut &operator=(const InfoOut &) = delete;
    SANE_Int bits = 0;

private:
    SANE_Int *out_;
};


// ---- The option table --------------------------------------------------------------

// Where an option's value and constraint come from, beyond its row.
enum class Fill {
    ROW,         // the row's default; a range constraint when the row has one
    MODE,        // the offered colour modes
    RESOLUTION,  // the offered resolutions
    SOURCE,      // the offered sources
    CORNER,      // the process-wide scan-area table
};
// Which offer of the capability block keeps an option active.
enum class Offer { ALWAYS, MULTIFEED, SIZE_DETECT, SKEW_ADJUST, BLANK_REMOVAL, BLANK_LEVELS };

struct OptionRow {
    const char *name;  // null for the groups
    const char *title;
    const char *desc;
    SANE_Value_Type type;
    SANE_Unit unit;
    SANE_Int size;
    SANE_Int cap;
    const SANE_Range *range;
    SANE_Word def;
    Fill fill;
    Offer offer;
};

constexpr SANE_Int SWITCH = SOFT | SANE_CAP_ADVANCED;

// One row per option, in index order.
constexpr OptionRow OPTION_ROWS[NUM_OPTIONS] = {
    {"", "Number of options", "Read-only option that specifies how many options a specific devices supports.",
     SANE_TYPE_INT, SANE_UNIT_NONE, WORD_SIZE, SANE_CAP_SOFT_DETECT, nullptr, NUM_OPTIONS, Fill::ROW, Offer::ALWAYS},
    {nullptr, "", "", SANE_TYPE_GROUP, SANE_UNIT_NONE, WORD_SIZE, SANE_CAP_ADVANCED, nullptr, 0, Fill::ROW,
     Offer::ALWAYS},
    {"mode", "Scan mode", "Select the scan mode", SANE_TYPE_STRING, SANE_UNIT_NONE, MODE_SIZE, SOFT, nullptr, 0,
     Fill::MODE, Offer::ALWAYS},
    {"resolution", "Scan resolution", "Sets the resolution of the scanned image.", SANE_TYPE_INT, SANE_UNIT_DPI,
     WORD_SIZE, SOFT, nullptr, DEFAULT_RESOLUTION, Fill::RESOLUTION, Offer::ALWAYS},
    {"source", "Scan source", "Selects the scan source (such as a document-feeder).", SANE_TYPE_STRING, SANE_UNIT_NONE,
     SOURCE_SIZE, SOFT, nullptr, 0, Fill::SOURCE, Offer::ALWAYS},
    {"brightness", "Brightness", "Controls the brightness of the acquired image.", SANE_TYPE_FIXED, SANE_UNIT_PERCENT,
     WORD_SIZE, SOFT, &BRIGHTNESS_RANGE, 0, Fill::ROW, Offer::ALWAYS},
    {"contrast", "Contrast", "Controls the contrast of the acquired image.", SANE_TYPE_FIXED, SANE_UNIT_PERCENT,
     WORD_SIZE, SOFT, &BRIGHTNESS_RANGE, 0, Fill::ROW, Offer::ALWAYS},
    {"MultifeedDetection", "Multifeed Detection", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, WORD_SIZE, SWITCH, nullptr,
     SANE_FALSE, Fill::ROW, Offer::MULTIFEED},
    {"AutoDocumentSize", "Auto Document Size", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, WORD_SIZE, SWITCH, nullptr,
     SANE_FALSE, Fill::ROW, Offer::SIZE_DETECT},
    {"AutoDeskew", "Auto Deskew", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, WORD_SIZE, SWITCH, nullptr, SANE_FALSE, Fill::ROW,
     Offer::SKEW_ADJUST},
    {"SkipBlankPage", "Skip Blank Page", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, WORD_SIZE, SWITCH, nullptr, SANE_FALSE,
     Fill::ROW, Offer::BLANK_REMOVAL},
    {"SkipBlankPageSensitivity", "Skip Blank Page sensitivity", "", SANE_TYPE_FIXED, SANE_UNIT_PERCENT, WORD_SIZE,
     SWITCH, &SENSITIVITY_RANGE, DEFAULT_BLANK_SENSITIVITY, Fill::ROW, Offer::BLANK_LEVELS},
    {nullptr, "Geometry", "", SANE_TYPE_GROUP, SANE_UNIT_NONE, WORD_SIZE, SOFT, nullptr, 0, Fill::ROW, Offer::ALWAYS},
    // The corners take name, title, description, range and default from scan_area.
    {nullptr, nullptr, nullptr, SANE_TYPE_FIXED, SANE_UNIT_MM, WORD_SIZE, SOFT, nullptr, 0, Fill::CORNER,
     Offer::ALWAYS},
    {nullptr, nullptr, nullptr, SANE_TYPE_FIXED, SANE_UNIT_MM, WORD_SIZE, SOFT, nullptr, 0, Fill::CORNER,
     Offer::ALWAYS},
    {nullptr, nullptr, nullptr, SANE_TYPE_FIXED, SANE_UNIT_MM, WORD_SIZE, SOFT, nullptr, 0, Fill::CORNER,
     Offer::ALWAYS},
    {nullptr, nullptr, nullptr, SANE_TYPE_FIXED, SANE_UNIT_MM, WORD_SIZE, SOFT, nullptr, 0, Fill::CORNER,
     Offer::ALWAYS},
};

bool offered(const TDevCap *cap, Offer offer) {
    const bool blank = cap->feature[FEATURE_BLANK_REMOVAL].offered != 0;
    switch (offer) {
    case Offer::ALWAYS: return true;
    case Offer::MULTIFEED: return cap->feature[FEATURE_MULTIFEED].offered != 0;
    case Offer::SIZE_DETECT: return cap->feature[FEATURE_SIZE_DETECT].offered != 0;
    case Offer::SKEW_ADJUST: return cap->feature[FEATURE_SKEW_ADJUST].offered != 0;
    case Offer::BLANK_REMOVAL: return blank;
    case Offer::BLANK_LEVELS:
        // A device that reports no levels has nothing for the sensitivity to choose from.
        return blank && cap->blank_level_def != -1 && cap->blank_level_min != -1 && cap->blank_level_max != -1;
    }
    return true;
}

// Deskew, blank removal and its sensitivity cannot be on with the flatbed: there
// they are inactive, elsewhere active where the device offers them. True when that
// changed anything, which the frontend must be told to reload.
bool set_switch_activity(My_Scanner *h, bool flatbed) {
    bool changed = false;
    for (int i : {optSkewAdjust, optBlankRemoval, optBlankRemovalLvl}) {
        SANE_Int &cap = h->opt[i].cap;
        const SANE_Int before = cap;
        if (flatbed || !offered(h->devcap, OPTION_ROWS[i].offer))
            cap |= SANE_CAP_INACTIVE;
        else
            cap &= ~SANE_CAP_INACTIVE;
        changed = changed || cap != before;
    }
    return changed;
}

// The defaults of "mode", "source" and "resolution" are the usual ones wherever
// the device offers them, and otherwise a value the option's own list allows:
// frontends scan with the defaults, and a default outside the list makes that
// fail. Only a device that offers nothing keeps the usual value.

template <class Entry>
int first_offered(const Entry *table, int count) {
    for (int i = 0; i < count; ++i)
        if (table[i].offered != 0) return i;
    return -1;
}

// The richest colour mode offered, or "Black & White"; else the first one offered.
ModeId default_mode(const TDevCap *cap) {
    for (ModeId id : {MODE_COLOR_FAST, MODE_COLOR, MODE_BW})
        if (mode_offered(cap, id)) return id;
    const int first = first_offered(cap->mode, DEVCAP_NUM_MODE);
    return first < 0 ? MODE_BW : static_cast<ModeId>(cap->mode[first].id);
}

// The feeder (left aligned), or the flatbed; else the first source offered.
SourceId default_source(const TDevCap *cap) {
    for (SourceId id : {SRC_ADF_LEFT, SRC_FLATBED})
        if (source_offered(cap, id)) return id;
    const int first = first_offered(cap->src, DEVCAP_NUM_SRC);
    return first < 0 ? SRC_FLATBED : static_cast<SourceId>(cap->src[first].id);
}

// 100 dpi, or the offered resolution nearest to it (the lower of two as near).
SANE_Word default_resolution(const TDevCap *cap) {
    SANE_Word best = DEFAULT_RESOLUTION;
    int64_t best_distance = INT64_MAX;
    for (const DEVCAP_RESO &r : cap->reso) {
        if (r.offered == 0) continue;
        const int64_t distance = std::llabs(static_cast<int64_t>(r.resolution) - DEFAULT_RESOLUTION);
        if (distance < best_distance || (distance == best_distance && r.resolution < best)) {
            best = r.resolution;
            best_distance = distance;
        }
    }
    return best;
}

// The ranges describe the scanner set up last; the br defaults, once lowered, stay lowered.
void set_area_ranges(const TDevCap *cap) {
    const int32_t max_w = cap->max_fb_width > cap->max_adf_width ? cap->max_fb_width : cap->max_adf_width;
    const int32_t max_h = cap->max_fb_height > cap->max_adf_height ? cap->max_fb_height : cap->max_adf_height;
    rangeXmm = {0, saturate_word(max_w / HUNDREDTHS_PER_MM * FIXED_SCALE), AREA_QUANT};
    rangeYmm = {0, saturate_word(max_h / HUNDREDTHS_PER_MM * FIXED_SCALE), AREA_QUANT};
    if (scan_area[2].def > rangeXmm.max) scan_area[2].def = rangeXmm.max;
    if (scan_area[3].def > rangeYmm.max) scan_area[3].def = rangeYmm.max;
}

void describe(SANE_Option_Descriptor &d, Option_Value &v, const OptionRow &row) {
    d.name = row.name;
    d.title = row.title;
    d.desc = row.desc;
    d.type = row.type;
    d.unit = row.unit;
    d.size = row.size;
    d.cap = row.cap;
    d.constraint_type = row.range != nullptr ? SANE_CONSTRAINT_RANGE : SANE_CONSTRAINT_NONE;
    d.constraint.range = row.range;
    v.w = row.def;
}

void describe_corner(SANE_Option_Descriptor &d, Option_Value &v, const AreaOption &a) {
    d.name = a.name;
    d.title = a.title;
    d.desc = a.desc;
    d.constraint_type = SANE_CONSTRAINT_RANGE;
    d.constraint.range = a.range;
    v.w = a.def;
}

// Lists and label copies are owned by the handle until clearOptions. False when
// memory runs out; what was built stays for the caller to release.
bool fill_from_block(My_Scanner *h, int i, Fill fill, ModeId def_mode) {
    const TDevCap *cap = h->devcap;
    SANE_Option_Descriptor &d = h->opt[i];
    if (fill == Fill::RESOLUTION) {
        SANE_Word *list = get_option_menu_reso(h, cap->reso, DEVCAP_NUM_RESO);
        if (list == nullptr) return false;
        d.constraint_type = SANE_CONSTRAINT_WORD_LIST;
        d.constraint.word_list = list;
        scanResoList = list;
        h->val[i].w = default_resolution(cap);
        return true;
    }
    const bool is_mode = fill == Fill::MODE;
    SANE_String_Const *list = is_mode ? get_option_menu(h, cap->mode, DEVCAP_NUM_MODE)
                                      : get_option_menu(h, cap->src, DEVCAP_NUM_SRC);
    if (list == nullptr) return false;
    (is_mode ? scanModeList : scanSrcList) = list;
    const char *def = is_mode ? mode_label(def_mode) : source_label(default_source(cap));
    d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    d.constraint.string_list = list;
    h->val[i].s = BUGCHK_STRDUP(def);
    if (h->val[i].s == nullptr) return false;
    if (is_mode) LOG3("MODE : default = %s\n", def);
    return true;
}

// ---- Setting values -------------------------------------------------------------------

// Stores a word option and keeps the document-handling switches consistent with
// size detection and the source. False for an option without a word (the groups).
bool store_word(My_Scanner *h, int index, SANE_Word word, SANE_Int &bits) {
    switch (index) {
    case optResolution:
    case optTLX:
    case optTLY:
    case optBRX:
    case optBRY: bits |= SANE_INFO_RELOAD_PARAMS; break;
    case optBrightness:
    case optContrast:
    case optMultiFeedDetect:
    case optBlankRemovalLvl:
    case optSizeDetect:
    case optSkewAdjust:
    case optBlankRemoval: break;
    default: return false;
    }
    Option_Value *val = h->val;
    LOG3("PUT:%s  val=%d", debug_option_string(index), word);
    val[index].w = word;
    const bool linked = h->devcap->size_detect_link != 0;
    if (index == optSizeDetect && linked && word == 0) {
        // Deskew and blank removal depend on the detected size.
        val[optSkewAdjust].w = 0;
        val[optBlankRemoval].w = 0;
        bits |= BOTH_RELOAD;
    }
    if (index == optSkewAdjust || index == optBlankRemoval) {
        if (linked && val[index].w != 0) {
            val[optSizeDetect].w = 1;
            bits |= BOTH_RELOAD;
        }
        // Neither works on the flatbed.
        if (is_flatbed_source(h->devcap->cur_src_id)) {
            val[index].w = 0;
            bits |= BOTH_RELOAD;
        }
    }
    return true;
}

// Stores the label of "mode" or "source" (already completed to a list entry).
SANE_Status store_text(My_Scanner *h, int index, const char *text, SANE_Int &bits) {
    Option_Value *val = h->val;
    if (index == optMode) {
        bits |= BOTH_RELOAD;
        const int id = get_scanmode_id(h, text);
        if (id < 0) {
            ERROR_DETECT();
            return SANE_STATUS_INVAL;
        }
        SetupScanMode(h, id);
    }
    // Owned by the handle until the next set or clearOptions.
    char *copy = BUGCHK_STRDUP(text);
    if (copy == nullptr) {
        ERROR_DETECT();
        return SANE_STATUS_NO_MEM;
    }
    if (val[index].s != nullptr) BUGCHK_FREE(val[index].s);
    LOG3("PUT:%s  val=%s", debug_option_string(index), copy);
    val[index].s = copy;
    const bool flatbed = is_flatbed_source(get_scansrc_id(h, val[optScanSrc].s));
    if (flatbed) {
        val[optSkewAdjust].w = 0;
        val[optBlankRemoval].w = 0;
        bits |= BOTH_RELOAD;
    }
    if (set_switch_activity(h, flatbed)) bits |= SANE_INFO_RELOAD_OPTIONS;
    return SANE_STATUS_GOOD;
}

}  // namespace

extern "C" {

SANE_Range rangeXmm = {0, 0, AREA_QUANT};
SANE_Range rangeYmm = {0, 0, AREA_QUANT};
SANE_String_Const *scanModeList = nullptr;
SANE_Word *scanResoList = nullptr;
SANE_String_Const *scanSrcList = nullptr;

// Exported for programs that know them by name; the backend itself goes by the
// capability block (its resolution table is the catalogue's, which differs).
const int32_t tblResolutionList[11] = {100, 150, 200, 300, 400, 600, 1200, 2400, 4800, 9600, 19200};
const uint16_t tblColorTypeToBpp[6] = {24, 1, 1, 8, 8, 24};
const PAPER_SIZE tblPaperList[25] = {
    {0, 0, 0},         {21000, 29700, 1}, {8500, 11000, 0},  {8500, 14000, 0},  {29700, 42000, 1},
    {11000, 17000, 0}, {25700, 36400, 1}, {18200, 25700, 1}, {14800, 21000, 1}, {12800, 18200, 1},
    {10500, 14800, 1}, {7250, 10500, 0},  {4000, 6000, 0},   {5000, 8000, 0},   {3503, 5000, 0},
    {5000, 7000, 0},   {10000, 14800, 1}, {14800, 20000, 1}, {9000, 6000, 1},   {6000, 9000, 1},
    {8500, 13000, 0},  {8500, 13380, 0},  {21500, 34500, 1}, {4250, 0, 0},      {8500, 0, 0},
};

SANE_String_Const *get_option_menu(My_Scanner * /*handle*/, const DEVCAP_LABEL *table, int count) {
    const int n = count_offered(table, count);
    // Owned by the handle until clearOptions.
    auto *list = static_cast<SANE_String_Const *>(BUGCHK_MALLOC(sizeof(SANE_String_Const) * (n + 1)));
    if (list == nullptr) return nullptr;
    int k = 0;
    for (int i = 0; i < count; ++i)
        if (table[i].offered != 0) list[k++] = table[i].label;
    list[k] = nullptr;
    return list;
}

SANE_Word *get_option_menu_reso(My_Scanner * /*handle*/, const DEVCAP_RESO *table, int count) {
    const int n = count_offered(table, count);
    // Owned by the handle until clearOptions.
    auto *list = static_cast<SANE_Word *>(BUGCHK_MALLOC(sizeof(SANE_Word) * (n + 1)));
    if (list == nullptr) return nullptr;
    list[0] = n;
    int k = 1;
    for (int i = 0; i < count; ++i)
        if (table[i].offered != 0) list[k++] = table[i].resolution;
    return list;
}

int InitOptions(My_Scanner *handle) {
    LOG3("InitOptions (My_Scanner *this)");
    if (handle == nullptr || handle->devcap == nullptr) {
        ERROR_DETECT();
        return SANE_STATUS_NO_MEM;
    }
    const TDevCap *cap = handle->devcap;
    memset(handle->opt, 0, sizeof handle->opt);
    memset(handle->val, 0, sizeof handle->val);
    set_area_ranges(cap);
    const ModeId def_mode = default_mode(cap);

    for (int i = 0; i < NUM_OPTIONS; ++i) {
        const OptionRow &row = OPTION_ROWS[i];
        SANE_Option_Descriptor &d = handle->opt[i];
        describe(d, handle->val[i], row);
        if (!offered(cap, row.offer)) d.cap |= SANE_CAP_INACTIVE;
        if (row.fill == Fill::CORNER) {
            describe_corner(d, handle->val[i], scan_area[i - optTLX]);
        } else if (row.fill != Fill::ROW && !fill_from_block(handle, i, row.fill, def_mode)) {
            // The open fails; leave nothing behind that clearOptions would have to find.
            ERROR_DETECT();
            free_lists(handle);
            free_texts(handle);
            return SANE_STATUS_NO_MEM;
        }
    }

    set_switch_activity(handle, is_flatbed_source(default_source(cap)));
    SetupScanMode(handle, def_mode);
    // The block's current identifiers follow the defaults from the start, so the
    // first set of deskew or blank removal is judged on the source the frontend
    // sees, not on the template's flatbed.
    SetupInternalParameters(handle);
    LOG3("InitOptions (My_Scanner *this) end");
    return 0;
}

void clearOptions(My_Scanner *handle) {
    if (handle == nullptr) return;
    free_lists(handle);
    free_texts(handle);
    if (handle->devcap != nullptr) {
        BUGCHK_FREE(handle->devcap);
        handle->devcap = nullptr;
    }
}

int SetupScanMode(My_Scanner *handle, int /*mode_id*/) {
    // The core applies no brightness or contrast in any mode the devices offer.
    handle->opt[optBrightness].cap |= SANE_CAP_INACTIVE;
    handle->opt[optContrast].cap |= SANE_CAP_INACTIVE;
    return 0;
}

const char *debug_option_string(int index) { return valid_index(index) ? DEBUG_NAMES[index] : DEBUG_UNKNOWN; }

const SANE_Option_Descriptor *my_get_option_descriptor(My_Scanner *handle, SANE_Int option) {
    if (handle == nullptr || !valid_index(option)) return nullptr;
    return &handle->opt[option];
}

int get_id_from_label(const DEVCAP_LABEL *table, const char *label, int count, int *id) {
    if (table != nullptr && label != nullptr) {
        for (int i = 0; i < count; ++i) {
            if (strcmp(table[i].label, label) == 0) {
                if (id != nullptr) *id = table[i].id;
                return 0;
            }
        }
    }
    ERROR_DETECT();
    return SANE_STATUS_INVAL;
}

int get_scanmode_id(My_Scanner *handle, const char *label) {
    int id = -1;
    if (handle == nullptr || handle->devcap == nullptr ||
        get_id_from_label(handle->devcap->mode, label, DEVCAP_NUM_MODE, &id) != 0)
        return -1;
    return id;
}

int get_scansrc_id(My_Scanner *handle, const char *label) {
    int id = 0;
    if (handle == nullptr || handle->devcap == nullptr ||
        get_id_from_label(handle->devcap->src, label, DEVCAP_NUM_SRC, &id) != 0)
        return 0;
    return id;
}

int get_reso_id(My_Scanner *handle, int resolution) {
    if (handle == nullptr || handle->devcap == nullptr) return -1;
    for (const DEVCAP_RESO &r : handle->devcap->reso)
        if (r.resolution == resolution) return r.id;
    return -1;
}

int get_reso_from_id(My_Scanner *handle, int id) {
    if (handle == nullptr || handle->devcap == nullptr) return -1;
    for (const DEVCAP_RESO &r : handle->devcap->reso)
        if (r.id == id) return r.resolution;
    return -1;
}

int get_colortype_from_scanmode(int mode_id) { return colortype(mode_id); }

SANE_Status my_control_option(My_Scanner *handle, SANE_Int option, SANE_Action action, void *value, SANE_Int *info) {
    if (info != nullptr) *info = 0;
    if (handle == nullptr || !valid_index(option)) {
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    switch (action) {
    case SANE_ACTION_GET_VALUE: return my_control_get_option(handle, option, value);
    case SANE_ACTION_SET_VALUE: return my_control_set_option(handle, option, value, info);
    case SANE_ACTION_SET_AUTO: ERROR_DETECT(); return SANE_STATUS_UNSUPPORTED;
    default: return SANE_STATUS_GOOD;
    }
}

SANE_Status my_control_get_option(My_Scanner *handle, int index, void *value) {
    if (!valid_index(index) || is_group(index) || value == nullptr) {
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    if (is_text_option(index)) {
        const char *text = handle->val[index].s != nullptr ? handle->val[index].s : "";
        // The caller's buffer holds the descriptor's size; stored labels always fit.
        const size_t room = static_cast<size_t>(handle->opt[index].size);
        const size_t n = strnlen(text, room - 1);
        memcpy(value, text, n);
        static_cast<char *>(value)[n] = '\0';
        LOG3("GET:%s  val=%s", debug_option_string(index), text);
    } else {
        *static_cast<SANE_Word *>(value) = handle->val[index].w;
    }
    return SANE_STATUS_GOOD;
}

SANE_Status my_control_set_option(My_Scanner *handle, int index, void *value, SANE_Int *info) {
    if (!valid_index(index)) {
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    InfoOut out(info);
    SANE_Option_Descriptor &d = handle->opt[index];
    if ((d.cap & SANE_CAP_SOFT_SELECT) == 0 || value == nullptr) {
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    // A text must end inside the buffer the descriptor asks the frontend for.
    if (is_text_option(index) &&
        strnlen(static_cast<const char *>(value), static_cast<size_t>(d.size)) >= static_cast<size_t>(d.size)) {
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    const SANE_Status cs = sanei_constrain_value(&d, value, &out.bits);
    if (cs != SANE_STATUS_GOOD) {
        ERROR_DETECT();
        return cs;
    }
    if (is_text_option(index)) {
        const SANE_Status st = store_text(handle, index, static_cast<const char *>(value), out.bits);
        if (st != SANE_STATUS_GOOD) return st;
        return SetupInternalParameters(handle);
    }
    const SANE_Word asked = *static_cast<SANE_Word *>(value);
    if (!store_word(handle, index, asked, out.bits)) {
        ERROR_DETECT();  // the geometry group has no value
        return SANE_STATUS_INVAL;
    }
    const SANE_Status status = SetupInternalParameters(handle);
    // A value refused by a coupling rule (or moved off an empty area) is not what
    // was asked for; a frontend that is not told so keeps setting it again. It is
    // handed the value stored, as for a clamped one, so that setting that is exact.
    if (handle->val[index].w != asked) {
        out.bits |= SANE_INFO_INEXACT;
        *static_cast<SANE_Word *>(value) = handle->val[index].w;
    }
    return status;
}

SANE_Status SetupInternalParameters(My_Scanner *handle) {
    TDevCap *cap = handle->devcap;
    Option_Value *val = handle->val;
    cap->cur_mode_id = get_scanmode_id(handle, val[optMode].s);
    cap->cur_reso_id = get_reso_id(handle, val[optResolution].w);
    cap->cur_src_id = get_scansrc_id(handle, val[optScanSrc].s);

    edges_to_mm(handle->opt[optBRX], val[optTLX].w, val[optBRX].w, handle->mm_left, handle->mm_right);
    edges_to_mm(handle->opt[optBRY], val[optTLY].w, val[optBRY].w, handle->mm_top, handle->mm_bottom);

    my_get_actual_scanarea(handle);
    return SANE_STATUS_GOOD;
}

int my_get_actual_scanarea(My_Scanner *handle) {
    const int dpi = get_reso_from_id(handle, handle->devcap->cur_reso_id);

    if (handle->mm_left < 0 || handle->mm_right <= 0 || handle->mm_top < 0 || handle->mm_bottom <= 0) {
        handle->mm_left = 0;
        handle->mm_top = 0;
        handle->mm_right = FALLBACK_RIGHT_MM;
        handle->mm_bottom = FALLBACK_BOTTOM_MM;
    }
    if (handle->mm_top > handle->mm_bottom) {
        const int64_t t = handle->mm_top;
        handle->mm_top = handle->mm_bottom;
        handle->mm_bottom = t;
    }
    if (handle->mm_left > handle->mm_right) {
        const int64_t t = handle->mm_left;
        handle->mm_left = handle->mm_right;
        handle->mm_right = t;
    }

    const int32_t left = exact_pixel(handle->mm_left, dpi);
    const int32_t top = exact_pixel(handle->mm_top, dpi);
    const int32_t right = exact_pixel(handle->mm_right, dpi);
    const int32_t bottom = exact_pixel(handle->mm_bottom, dpi);
    switch (layout(handle->devcap->cur_mode_id)) {
    case Layout::RGB8:
    case Layout::GRAY8:
        handle->px_left = round16(left);
        handle->px_right = round16(right);
        handle->px_top = round16(top);
        handle->px_bottom = round16(bottom);
        break;
    case Layout::LINEART1:
        // Line art is delivered line by line: only the width is aligned.
        handle->px_left = round16(left);
        handle->px_right = round16(right);
        handle->px_top = top;
        handle->px_bottom = bottom;
        break;
    case Layout::NONE: break;
    }

    if (handle->px_top == handle->px_bottom) handle->px_bottom = handle->px_top + PIXEL_ALIGN;
    if (handle->px_left == handle->px_right) handle->px_right = handle->px_left + PIXEL_ALIGN;
    handle->px_width = static_cast<int32_t>(handle->px_right - handle->px_left);
    handle->px_height = static_cast<int32_t>(handle->px_bottom - handle->px_top);
    return 0;
}

SANE_Status my_sane_get_parameters(My_Scanner *handle, SANE_Parameters *params) {
    SetupInternalParameters(handle);
    if (params == nullptr) return SANE_STATUS_GOOD;
    describe_frame(handle, static_cast<SANE_Int>(handle->px_width), static_cast<SANE_Int>(handle->px_height),
                   params);
    return SANE_STATUS_GOOD;
}

}  // extern "C"

void describe_frame(const My_Scanner *handle, SANE_Int ppl, SANE_Int lines, SANE_Parameters *params) {
    params->pixels_per_line = ppl;
    params->lines = lines;
    params->last_frame = SANE_TRUE;

    switch (layout(handle->devcap->cur_mode_id)) {
    case Layout::RGB8:
        params->format = SANE_FRAME_RGB;
        params->depth = DEPTH_8;
        params->bytes_per_line = ppl * RGB_SAMPLES;
        break;
    case Layout::LINEART1:
        params->format = SANE_FRAME_GRAY;
        params->depth = DEPTH_1;
        params->bytes_per_line = (ppl + PIXELS_PER_BYTE - 1) / PIXELS_PER_BYTE;
        break;
    case Layout::NONE:
        // Not reachable through the mode list; describe something consistent
        // (an 8-bit gray frame) rather than leave the caller's record unset.
    case Layout::GRAY8:
        params->format = SANE_FRAME_GRAY;
        params->depth = DEPTH_8;
        params->bytes_per_line = ppl;
        break;
    }
}
