// The published device list: one node per available scanner, named by the naming
// scheme of the settings file, built at sane_init and handed to sane_get_devices.
#include "device.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bugchk.h"
#include "copy_cut.h"
#include "device_module.h"
#include "enumdev.h"
#include "ini.h"
#include "vcsdkwrapper.h"

namespace {

// Room of the registered-name field of an available-scanner entry (63 characters).
constexpr size_t DEVICE_NAME_SIZE = AVAILABLE_TEXT_SIZE;
// The default scheme's type of a network scanner is its model name, cut to 31 characters.
constexpr size_t NET_TYPE_SIZE = 32;

// Settings key choosing the naming scheme; 1 and 2 are the alternatives, anything else the default.
constexpr int NAME_TYPE_BUS_COLON = 1;
constexpr int NAME_TYPE_COUNTER = 2;

constexpr const char TYPE_USB[] = "USB scanner";
constexpr const char TYPE_NET[] = "NET scanner";

// Fixed-size text fields: formatted, then cut to the capacity less one.
__attribute__((format(printf, 3, 4))) void format_cut(char *dst, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(dst, size, fmt, ap);
    va_end(ap);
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

}  // namespace

extern "C" {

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

}  // extern "C"
