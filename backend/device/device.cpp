// Published device list, opening and closing a scanner, the capability model and
// the accessors that turn a handle's settings into scan-core values.
#include "device.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "bugchk.h"
#include "copy_cut.h"
#include "enumdev.h"
#include "ini.h"
#include "option.h"

namespace {

constexpr const char MODULE_NAME[] = "device";

// Room of the registered-name field of an available-scanner entry (63 characters).
constexpr size_t DEVICE_NAME_SIZE = AVAILABLE_TEXT_SIZE;
// The default scheme's type of a network scanner is its model name, cut to 31 characters.
constexpr size_t NET_TYPE_SIZE = 32;

// Settings key choosing the naming scheme; 1 and 2 are the alternatives, anything else the default.
constexpr int NAME_TYPE_BUS_COLON = 1;
constexpr int NAME_TYPE_COUNTER = 2;

constexpr const char TYPE_USB[] = "USB scanner";
constexpr const char TYPE_NET[] = "NET scanner";

// Selection-record codes the core expects.
constexpr int32_t SELECT_KIND_USB = 1;
constexpr int32_t SELECT_CODE_USB = 2;
constexpr int32_t SELECT_KIND_NET = 2;
constexpr int32_t SELECT_CODE_NET = 3;

// CheckConnection answers exactly this when the core reaches the scanner.
constexpr unsigned char CONNECTION_OK = 1;

constexpr int32_t CAPS_VERSION = 1;
// Blank levels when the device offers removal but reports no range.
constexpr int32_t BLANK_LEVEL_UNKNOWN = -1;

using namespace catalogue;

// Feeder paper alignments reported by the core; anything else counts as centred.
constexpr int32_t ADF_ALIGN_LEFT_ONLY = 0;
constexpr int32_t ADF_ALIGN_LEFT_AND_CENTER = 1;

// A flag byte the core never wrote still holds the fill: that offers nothing.
bool flag_set(unsigned char b) { return b != 0 && b != VC_DEVCAP_FILL; }
bool cap_supported(int32_t v) { return v == VC_CAP_SUPPORTED; }

// Fixed-size text fields: formatted, then cut to the capacity less one.
__attribute__((format(printf, 3, 4))) void format_cut(char *dst, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(dst, size, fmt, ap);
    va_end(ap);
}

// The scanner's address text inside an entry (NUL-terminated within the field).
void address_text(const AVAILABLE_SCANNER *e, char *out, size_t size) {
    const char *text = reinterpret_cast<const char *>(e->address);
    const size_t n = strnlen(text, sizeof e->address);
    const size_t m = n < size - 1 ? n : size - 1;
    memcpy(out, text, m);
    out[m] = '\0';
}

USB_ADDRESS usb_address(const AVAILABLE_SCANNER *e) {
    USB_ADDRESS a;
    memcpy(&a, e->address, sizeof a);
    return a;
}

void free_node(TDevice *node) {
    BUGCHK_FREE(const_cast<char *>(node->sane.name));
    BUGCHK_FREE(const_cast<char *>(node->sane.model));
    BUGCHK_FREE(const_cast<char *>(node->sane.vendor));
    BUGCHK_FREE(const_cast<char *>(node->sane.type));
    BUGCHK_FREE(node);
}

// Creates a node with heap copies of the four strings; null when memory runs out.
TDevice *make_node(int index, const char *name, const char *vendor, const char *model, const char *type) {
    auto *node = static_cast<TDevice *>(BUGCHK_CALLOC(1, sizeof(TDevice)));
    if (node == nullptr) return nullptr;
    node->index = index;
    node->sane.name = BUGCHK_STRDUP(name);
    node->sane.vendor = BUGCHK_STRDUP(vendor);
    node->sane.model = BUGCHK_STRDUP(model);
    node->sane.type = BUGCHK_STRDUP(type);
    if (node->sane.name == nullptr || node->sane.vendor == nullptr || node->sane.model == nullptr ||
        node->sane.type == nullptr) {
        free_node(node);
        return nullptr;
    }
    return node;
}

// What the device list shows of an entry under a naming scheme.
struct Published {
    char name[DEVICE_NAME_SIZE];
    char net_type[NET_TYPE_SIZE];  // room for the default scheme's type of a network scanner
    const char *model;
    const char *type;
};

// Names the entry; nth counts the entries of its kind (USB or network) before it.
void name_entry(const AVAILABLE_SCANNER *e, int name_type, int nth, Published &out) {
    out.model = e->model;
    if (e->type == CONNECTION_USB) {
        const USB_ADDRESS a = usb_address(e);
        out.type = TYPE_USB;
        if (name_type == NAME_TYPE_BUS_COLON) {
            format_cut(out.name, sizeof out.name, "bus%d:%d", a.bus, a.port);
        } else if (name_type == NAME_TYPE_COUNTER) {
            format_cut(out.name, sizeof out.name, "usb%02d:%s", nth, e->name);
        } else {
            format_cut(out.name, sizeof out.name, "bus%d;dev%d", a.bus2, a.port2);
            out.model = e->name;
        }
        return;
    }
    out.type = TYPE_NET;
    if (name_type == NAME_TYPE_BUS_COLON) {
        format_cut(out.name, sizeof out.name, "net1:%d", nth);
    } else if (name_type == NAME_TYPE_COUNTER) {
        format_cut(out.name, sizeof out.name, "net%02d:%s", nth, e->name);
    } else {
        format_cut(out.name, sizeof out.name, "net1;dev%d", nth);
        copy_cut(out.net_type, e->model, sizeof out.net_type);
        out.type = out.net_type;
        out.model = e->name;
    }
}

// Releases a half-built handle of my_sane_open.
void release_handle(My_Scanner *h, bool lock_ready) {
    if (h->devcap != nullptr) BUGCHK_FREE(h->devcap);
    if (h->devicename != nullptr) BUGCHK_FREE(h->devicename);
    if (lock_ready) pthread_mutex_destroy(&h->job.pagelist_lock);
    h->~My_Scanner();
    BUGCHK_FREE(h);
}

int32_t current_source(const My_Scanner *h) { return h->devcap != nullptr ? h->devcap->cur_src_id : -1; }

constexpr int FIXED_SHIFT = 16;  // SANE_Fixed: 16 fractional bits
constexpr float FIXED_ONE = 65536.0f;
constexpr float SENSITIVITY_MIDDLE = 50.0f;  // the option's default maps to the device's default level

// Brightness and contrast reach the core as signed 16-bit quantities.
int32_t fixed_to_level(SANE_Word v) { return static_cast<int16_t>(v >> FIXED_SHIFT); }

// Truncates toward zero without leaving the 32-bit range.
int32_t float_to_int32(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}


// ---- The capability template, built from the catalogue ------------------------------

// Labels fit their 64-byte fields; a longer one would be cut like any fixed field.
constexpr void put_label(char (&dst)[DEVCAP_LABEL_SIZE], const char *src) {
    for (size_t i = 0; src[i] != '\0' && i + 1 < DEVCAP_LABEL_SIZE; ++i) dst[i] = src[i];
}

constexpr TDevCap make_template_devcap() {
    TDevCap t{};
    for (size_t i = 0; i < NUM_RESOLUTIONS; ++i) {
        t.reso[i].resolution = RESOLUTIONS[i].dpi;
        t.reso[i].id = RESOLUTIONS[i].id;
    }
    t.cur_reso_id = RESO_ID_200;
    for (size_t i = 0; i < NUM_SOURCES; ++i) {
        put_label(t.src[i].label, SOURCES[i].label);
        t.src[i].id = static_cast<int32_t>(i);
    }
    t.cur_src_id = SRC_FLATBED;
    for (size_t i = 0; i < NUM_MODES; ++i) {
        put_label(t.mode[i].label, MODES[i].label);
        t.mode[i].id = MODES[i].id;
    }
    t.cur_mode_id = MODE_COLOR;
    for (size_t i = 0; i < NUM_FEATURES; ++i) put_label(t.feature[i].label, FEATURE_LABELS[i]);
    t.size_detect_link = 1;  // cleared when the device cannot detect the size
    return t;
}

// ---- Filling a capability block from the core's capability record ----------------

void take_sizes(TDevCap &dc, const VC_DEVCAP_V1 &cap) {
    const VC_AREA &mx = cap.maxSize;
    dc.max_fb_width = unitmm(mx.unit, mx.width1);
    dc.max_fb_height = unitmm(mx.unit, mx.height1);
    dc.max_adf_width = unitmm(mx.unit, mx.width2);
    dc.max_adf_height = unitmm(mx.unit, mx.height2);
    dc.max_adf_duplex_width = unitmm(mx.unit, mx.width3);
    dc.max_adf_duplex_height = unitmm(mx.unit, mx.height3);

    dc.margin_left = unitmm(cap.marginUnit, cap.marginLeft);
    dc.margin_top = unitmm(cap.marginUnit, cap.marginTop);
    dc.margin_right = unitmm(cap.marginUnit, cap.marginRight);
    dc.margin_bottom = unitmm(cap.marginUnit, cap.marginBottom);
}

// Values the catalogue does not list (19200, unfilled elements) offer nothing.
void take_resolutions(TDevCap &dc, const VC_DEVCAP_V1 &cap) {
    for (auto &r : dc.reso) r.offered = 0;
    for (int i = 0; i < VC_MAX_RESOLUTIONS; ++i) {
        for (auto &r : dc.reso) {
            if (r.resolution == cap.resolutions[i]) r.offered = 1;
        }
    }
}

void take_sources(TDevCap &dc, const VC_DEVCAP_V1 &cap) {
    // The right-aligned variants stay as the template has them (never offered).
    constexpr int CLEARED_SOURCES[] = {SRC_FLATBED,           SRC_FLATBED_LEFT, SRC_FLATBED_CENTER,
                                       SRC_ADF_LEFT,          SRC_ADF_CENTER,   SRC_ADF_LEFT_DUPLEX,
                                       SRC_ADF_CENTER_DUPLEX, SRC_CARD,         SRC_CARD_DUPLEX};
    for (int id : CLEARED_SOURCES) dc.src[id].offered = 0;
    const int32_t align = cap.adfPaperAlign;
    const bool duplex = flag_set(cap.adfDuplex);
    if (flag_set(cap.flatbed)) dc.src[SRC_FLATBED].offered = 1;
    if (flag_set(cap.adf)) {
        if (align == ADF_ALIGN_LEFT_ONLY) {
            dc.src[SRC_ADF_LEFT].offered = 1;
        } else if (align == ADF_ALIGN_LEFT_AND_CENTER) {
            dc.src[SRC_ADF_CENTER].offered = 1;
            dc.src[SRC_ADF_LEFT].offered = 1;
        } else {
            dc.src[SRC_ADF_CENTER].offered = 1;
        }
    }
    if (duplex) {
        dc.src[SRC_ADF_LEFT].offered = 1;
        dc.src[SRC_ADF_LEFT_DUPLEX].offered = 1;
        if (align != ADF_ALIGN_LEFT_ONLY) {
            dc.src[SRC_ADF_CENTER].offered = 1;
            dc.src[SRC_ADF_CENTER_DUPLEX].offered = 1;
        }
    }
    if (flag_set(cap.cardSlot)) {
        dc.src[SRC_CARD].offered = 1;
        if (duplex) dc.src[SRC_CARD_DUPLEX].offered = 1;
    }
}

void take_features(TDevCap &dc, const VC_DEVCAP_V1 &cap) {
    dc.feature[FEATURE_SKEW_ADJUST].offered = cap_supported(cap.deskew[0]) ? 1 : 0;

    // The count comes from the core: never look past the room the record has.
    const uint32_t ids = cap.paperIdCount < static_cast<uint32_t>(VC_MAX_PAPER_IDS)
                             ? cap.paperIdCount
                             : static_cast<uint32_t>(VC_MAX_PAPER_IDS);
    bool size_detect = false;
    for (uint32_t i = 0; i < ids; ++i) {
        if (cap.paperIds[i] == VC_PAPER_AUTO) size_detect = true;
    }
    dc.feature[FEATURE_SIZE_DETECT].offered = size_detect ? 1 : 0;
    if (!size_detect) dc.size_detect_link = 0;

    dc.feature[FEATURE_MULTIFEED].offered = cap_supported(cap.multifeedDetect) ? 1 : 0;

    if (cap_supported(cap.blankRemovalCap)) {
        dc.feature[FEATURE_BLANK_REMOVAL].offered = 1;
        if (cap_supported(cap.blankLevelCap)) {
            dc.blank_level_def = cap.blankLevelDef;
            dc.blank_level_min = cap.blankLevelMin;
            dc.blank_level_max = cap.blankLevelMax;
        } else {
            dc.blank_level_def = BLANK_LEVEL_UNKNOWN;
            dc.blank_level_min = BLANK_LEVEL_UNKNOWN;
            dc.blank_level_max = BLANK_LEVEL_UNKNOWN;
        }
    }

    bool ground = false;
    for (const auto &g : cap.groundColor) ground = ground || cap_supported(g.cap);
    dc.feature[FEATURE_GROUND_COLOR].offered = ground ? 1 : 0;
}

void take_modes(TDevCap &dc, const VC_DEVCAP_V1 &cap) {
    for (auto &m : dc.mode) m.offered = 0;
    if (flag_set(cap.colorBW)) dc.mode[mode_position(MODE_BW)].offered = 1;
    if (flag_set(cap.colorGrayErrDiffusion)) dc.mode[mode_position(MODE_ERROR_DIFFUSION)].offered = 1;
    if (flag_set(cap.colorTrueGray)) dc.mode[mode_position(MODE_TRUE_GRAY)].offered = 1;
    // "24bit Color" stays unoffered: the fast variant stands for it.
    if (flag_set(cap.color24bit)) dc.mode[mode_position(MODE_COLOR_FAST)].offered = 1;
}

}  // namespace

extern "C" {

constexpr TDevCap TEMPLATE_DEVCAP = make_template_devcap();

TDevBase devBase = {nullptr, 0};
const SANE_Device **devlist = nullptr;

int initializeTDevice(void) {
    LOG3("InitializeTDevice");
    const int name_type = get_inifile_int(settings_key::NAME_TYPE, 0);
    initialize_available_scanners();

    devBase.first = nullptr;
    devBase.count = 0;
    TDevice **tail = &devBase.first;
    int usb_count = 0;
    int net_count = 0;
    const int entries = get_available_scanner_num();
    for (int i = 0; i < entries; ++i) {
        AVAILABLE_SCANNER *e = select_available_scanner(i);
        if (e == nullptr) continue;
        Published pub;
        name_entry(e, name_type, e->type == CONNECTION_USB ? usb_count++ : net_count++, pub);
        set_registored_scanner_name(i, pub.name);
        TDevice *node = make_node(i, pub.name, e->vendor, pub.model, pub.type);
        if (node == nullptr) {
            // Out of memory: publish the scanners listed so far.
            ERROR_DETECT();
            break;
        }
        *tail = node;
        tail = &node->next;
        ++devBase.count;
    }

    LOG3("vcsdkwrapper_Initialize();\n");
    const int32_t rc = vcsdkwrapper_Initialize(nullptr, 0);
    if (rc != 0) {
        LOG3("vcsdkwrapper_Initialize() ERROR %x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

SANE_Status my_get_devices(const SANE_Device ***device_list, SANE_Bool /*local_only*/) {
    LOG3("<<< my_get_devices start >>> ");
    if (devlist != nullptr) {
        BUGCHK_FREE(devlist);
        devlist = nullptr;
    }
    auto *array = static_cast<const SANE_Device **>(
        BUGCHK_MALLOC((static_cast<size_t>(devBase.count) + 1) * sizeof(SANE_Device *)));
    if (array == nullptr) {
        ERROR_DETECT();
        return SANE_STATUS_NO_MEM;
    }
    int n = 0;
    for (TDevice *node = devBase.first; node != nullptr && n < devBase.count; node = node->next) {
        array[n++] = &node->sane;
    }
    array[n] = nullptr;
    devlist = array;
    if (device_list != nullptr) *device_list = devlist;
    LOG3("<<< my_get_devices end >>> ");
    return SANE_STATUS_GOOD;
}

int freeTDevice(void) {
    TDevice *node = devBase.first;
    while (node != nullptr && devBase.count != 0) {
        TDevice *next = node->next;
        free_node(node);
        --devBase.count;
        node = next;
    }
    devBase.first = nullptr;
    devBase.count = 0;
    LOG3("vcsdkwrapper_UnInitialize();\n");
    vcsdkwrapper_UnInitialize();
    return 0;
}

SANE_Status my_sane_open(SANE_String_Const devicename, SANE_Handle *handle) {
    // Without a place for the handle it could never be closed: open nothing.
    if (handle == nullptr) {
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    *handle = nullptr;
    void *block = BUGCHK_CALLOC(1, sizeof(My_Scanner));
    if (block == nullptr) {
        ERROR_DETECT();
        return SANE_STATUS_NO_MEM;
    }
    auto *h = new (block) My_Scanner();
    h->devcap = static_cast<TDevCap *>(BUGCHK_CALLOC(1, sizeof(TDevCap)));
    if (h->devcap == nullptr) {
        ERROR_DETECT();
        release_handle(h, false);
        return SANE_STATUS_NO_MEM;
    }
    h->devicename = BUGCHK_STRDUP(devicename != nullptr ? devicename : "");
    if (h->devicename == nullptr) {
        ERROR_DETECT();
        release_handle(h, false);
        return SANE_STATUS_NO_MEM;
    }
    pthread_mutex_init(&h->job.pagelist_lock, nullptr);

    if (open_my_scanner_function(h, h->devicename) != 0) {
        ERROR_DETECT();
        release_handle(h, true);
        return SANE_STATUS_INVAL;
    }
    if (InitOptions(h) != 0) {
        ERROR_DETECT();
        // Option storage built so far and the capability block go with clearOptions.
        clearOptions(h);
        h->devcap = nullptr;
        release_handle(h, true);
        return SANE_STATUS_INVAL;
    }
    *handle = h;
    return SANE_STATUS_GOOD;
}

void my_sane_close(My_Scanner *handle) {
    if (handle == nullptr) return;
    clearOptions(handle);
    handle->devcap = nullptr;
    if (handle->devicename != nullptr) BUGCHK_FREE(handle->devicename);
    handle->devicename = nullptr;
    pthread_mutex_destroy(&handle->job.pagelist_lock);
    handle->~My_Scanner();
    BUGCHK_FREE(handle);
}

}  // extern "C"

ConnectionCheck check_scanner_connection(const AVAILABLE_SCANNER *entry) {
    VC_DEVICE_SELECT sel;
    memset(&sel, 0, sizeof sel);
    if (entry->type == CONNECTION_USB) {
        const USB_ADDRESS a = usb_address(entry);
        sel.kind = SELECT_KIND_USB;
        sel.code = SELECT_CODE_USB;
        sel.vendor_id = a.vendor_id;
        sel.product_id = a.product_id;
        LOG3("vcsdkwrapper_SelectDevice [%s]\n", sel.name);
    } else {
        sel.kind = SELECT_KIND_NET;
        sel.code = SELECT_CODE_NET;
        copy_cut(sel.name, entry->registered_name, sizeof sel.name);
        address_text(entry, sel.address, sizeof sel.address);
        LOG3("vcsdkwrapper_SelectDevice [%s] %s\n", sel.name, sel.address);
    }
    const int32_t rc = vcsdkwrapper_SelectDevice(&sel);
    if (rc != 0) {
        LOG3("vcsdkwrapper_SelectDevice ERROR %x (%s)\n", static_cast<unsigned>(rc), sel.name);
        ERROR_DETECT();
        return {ConnectionCheck::NotSelected, rc, 0};
    }
    LOG3("vcsdkwrapper_CheckConnection();\n");
    const unsigned char conn = vcsdkwrapper_CheckConnection();
    if (conn != CONNECTION_OK) {
        ERROR_DETECT();
        LOG3("CheckConnection() [%d] ERROR\n", conn);
        return {ConnectionCheck::NoAnswer, 0, conn};
    }
    return {ConnectionCheck::Answered, 0, conn};
}

extern "C" {

int open_my_scanner_function(My_Scanner *handle, const char *name) {
    if (name == nullptr) return SANE_STATUS_INVAL;
    AVAILABLE_SCANNER *entry = nullptr;
    const int entries = get_available_scanner_num();
    for (int i = 0; i < entries; ++i) {
        const char *registered = get_registored_scanner_name(i);
        if (registered == nullptr) continue;
        LOG3("compare  %s %s\n", name, registered);
        if (strcmp(name, registered) == 0) {
            entry = select_available_scanner(i);
            break;
        }
    }
    if (entry == nullptr) return SANE_STATUS_INVAL;
    LOG3("current scanner   %s \n", entry->name);
    if (check_scanner_connection(entry).stage != ConnectionCheck::Answered) return SANE_STATUS_INVAL;
    return my_get_device_capabilities(handle);
}

int unitmm(int unit_flag, int value) {
    constexpr int UNIT_THOUSANDTHS_INCH = 0;
    // 1/1000 inch = 2.54/100 mm: 254/100 hundredths of a millimetre.
    constexpr uint32_t MUL = 254;
    constexpr int DIV = 100;
    if (unit_flag != UNIT_THOUSANDTHS_INCH) return value;
    // 32-bit arithmetic that wraps like the core's own instead of overflowing.
    const auto product = static_cast<int32_t>(static_cast<uint32_t>(value) * MUL);
    return product / DIV;
}

void debug_print_DevCap_ver1(const VC_DEVCAP_V1 *cap) {
    if (cap == nullptr) return;
    LOG3("pDevCapV1->deskew           = %d\n", cap->deskew[0]);
    LOG3("pDevCapV1->autoCrop         = %d\n", cap->autoCrop);
    LOG3("pDevCapV1->multifeedDetect  = %d\n", cap->multifeedDetect);
    LOG3("pDevCapV1->blankRemoval.cap = %d\n", cap->blankRemovalCap);
    LOG3("  blankLevel.cap = %d\n", cap->blankLevelCap);
    LOG3("  blankLevel.levelDef = %d\n", cap->blankLevelDef);
    LOG3("  blankLevel.levelMin = %d\n", cap->blankLevelMin);
    LOG3("  blankLevel.levelmax = %d\n", cap->blankLevelMax);
}

int my_get_device_capabilities(My_Scanner *handle) {
    LOG3("my_get_device_capabilities start \n");
    TDevCap *dc = handle != nullptr ? handle->devcap : nullptr;
    if (dc == nullptr) {
        ERROR_DETECT();
        LOG3("my_get_device_capabilities ERROR devcap==NULL\n");
        return SANE_STATUS_NO_MEM;
    }

    LOG3("vcsdkwrapper_GetSelectedDevInfo start\n");
    VC_DEVICE_INFO info;
    memset(&info, 0, sizeof info);
    int32_t rc = vcsdkwrapper_GetSelectedDevInfo(&info);
    if (rc != 0) {
        ERROR_DETECT();
        LOG3("vcsdkwrapper_GetSelectedDevInfo ERROR %x\n", static_cast<unsigned>(rc));
        return SANE_STATUS_INVAL;
    }

    VC_DEVCAP_V1 cap;
    memset(&cap, VC_DEVCAP_FILL, sizeof cap);
    LOG3("vcsdkwrapper_QueryDeviceCapabilities start\n");
    rc = vcsdkwrapper_QueryDeviceCapabilities(CAPS_VERSION, &cap);
    if (rc != 0) {
        ERROR_DETECT();
        LOG3("vcsdkwrapper_QueryDeviceCapabilities ERROR %x\n", static_cast<unsigned>(rc));
        return SANE_STATUS_INVAL;
    }
    debug_print_DevCap_ver1(&cap);

    *dc = TEMPLATE_DEVCAP;
    take_sizes(*dc, cap);
    take_resolutions(*dc, cap);
    take_sources(*dc, cap);
    take_features(*dc, cap);
    take_modes(*dc, cap);

    // The scan job tests these bytes for zero: an unwritten byte must read as absent.
    dc->adf_duplex = flag_set(cap.adfDuplex) ? cap.adfDuplex : 0;
    dc->adf = flag_set(cap.adf) ? cap.adf : 0;
    dc->device_category = cap.deviceCategory;
    return SANE_STATUS_GOOD;
}

unsigned char get_current_skewAdjust_setting(My_Scanner *handle) { return handle->val[optSkewAdjust].w != 0 ? 1 : 0; }

unsigned char get_current_sizeDetect_setting(My_Scanner *handle) { return handle->val[optSizeDetect].w != 0 ? 1 : 0; }

unsigned char get_current_multiFeedDetect_setting(My_Scanner *handle) {
    return handle->val[optMultiFeedDetect].w != 0 ? 1 : 0;
}

unsigned char get_current_autocrop_setting(My_Scanner * /*handle*/) { return 0; }

BLANK_REMOVAL_SETTING get_current_blankremoval_setting(My_Scanner *handle) {
    BLANK_REMOVAL_SETTING r = {0, 0};
    if (handle->val[optBlankRemoval].w == 0) return r;
    r.remove = 1;
    const TDevCap *dc = handle->devcap;
    const int32_t d = dc != nullptr ? dc->blank_level_def : 0;
    const int32_t lo = dc != nullptr ? dc->blank_level_min : 0;
    const int32_t hi = dc != nullptr ? dc->blank_level_max : 0;
    const float s = static_cast<float>(handle->val[optBlankRemovalLvl].w) / FIXED_ONE;
    // Differences in 64 bits: a device range cannot overflow them.
    if (s == SENSITIVITY_MIDDLE) {
        r.level = d;
    } else if (s > SENSITIVITY_MIDDLE) {
        const float span = static_cast<float>(static_cast<int64_t>(hi) - d);
        r.level = float_to_int32(span * (s - SENSITIVITY_MIDDLE) / SENSITIVITY_MIDDLE + static_cast<float>(d));
    } else {
        const float span = static_cast<float>(static_cast<int64_t>(d) - lo);
        r.level = float_to_int32(span * (s / SENSITIVITY_MIDDLE) + static_cast<float>(lo));
    }
    return r;
}

int32_t get_current_brightness_level(My_Scanner *handle) { return fixed_to_level(handle->val[optBrightness].w); }

int32_t get_current_contrast_level(My_Scanner *handle) { return fixed_to_level(handle->val[optContrast].w); }

int get_selected_duplex_type(My_Scanner *handle) { return source(current_source(handle)).duplex; }

int get_selected_paper_align_type(My_Scanner *handle) { return source(current_source(handle)).align; }

int get_selected_papersource(My_Scanner *handle) { return source(current_source(handle)).paper; }

}  // extern "C"
