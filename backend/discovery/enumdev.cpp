// Available-scanner list: the maker's USB devices, then the registered network
// scanners, then those found by mDNS (mdns_enum.cpp), each admitted by the
// model catalogue.
#include "enumdev.h"

#include <cstdio>
#include <cstring>
#include <libusb.h>
#include <strings.h>

#include "bugchk.h"
#include "copy_cut.h"
#include "discovery_observer.h"
#include "enumdev_text.h"
#include "ini.h"
#include "registry_file.h"
#include "regular_file.h"
#include "vendor.h"

namespace {

// Rebuilds one global table of scanners and answers queries about it. Control starts in
// initialize_available_scanners, which clears the table, opens libusb, loads the model catalogue
// and then runs the USB and network walks. A USB device or registry line passes two gates: the
// catalogue's answer, read by support_refusal, and the table's answer, read by add_refusal. The
// outcome goes to the trace and the observer through the note functions. The catalogue and the
// libusb objects last for that one call, while the table holds copies, so the query functions work
// after both are gone.
constexpr const char MODULE_NAME[] = "enumdev";

constexpr int STRING_BUFFER = 1024;  // room for any USB string descriptor as ASCII
constexpr int MDNS_LIMIT = 8;        // at most this many scanners come from mDNS
static_assert(MDNS_LIMIT == 8, "the trace's reason text (mdns_reasons.h) names this limit");
constexpr char USB_VENDOR_FALLBACK[] = "kavrin";
constexpr char WILDCARD_MARK[] = "*";
constexpr int ADMIT_WILDCARD = 1;  // the value of `Other` that takes wildcard-only scanners

// Longest registered name accepted: 63 characters, which leaves the last byte of the 64-byte field
// for the terminator.
constexpr int TEXT_LIMIT = AVAILABLE_TEXT_SIZE - 1;


// Checks against the table's capacity, not its current count: with 3 scanners listed, index 10
// still passes and leads to an unfilled entry. A caller that needs a filled one must compare with
// get_available_scanner_num.
bool valid_index(int index) { return index >= 0 && index < MAX_AVAILABLE_SCANNERS; }

// A USB device passed over, in the trace and to the observer; `why` null when listed.
void note_usb(const UsbSeen &seen, const SkipReason *why) {
    if (why != nullptr) {
        LOG3("usb %04x:%04x bus %d port %d skipped: %s\n", seen.vendor_id, seen.product_id, seen.bus, seen.port,
             skip_reason_text(*why));
    }
    // The observer is told about listed devices too, with a null reason; the trace line above is
    // for refusals.
    if (discovery_observer != nullptr) discovery_observer->usb_device(seen, why);
}

void note_registry(const RegistryLine &line, const SkipReason *why) {
    if (why != nullptr) {
        LOG3("registry %s:%d skipped: %s\n", KAVRIN1_REGISTRY_PATH, line.line_number, skip_reason_text(*why));
    }
    if (discovery_observer != nullptr) discovery_observer->registry_line(KAVRIN1_REGISTRY_PATH, line, why);
}

}  // namespace

// Why a scanner the catalogue answered `result` for is not listed; false when it is.
bool support_refusal(int result, bool wildcard_admitted, SkipReason *why) {
    // The reason is written just when the answer is true, so a caller must not read it after
    // false.
    switch (result) {
    case SUPPORT_MATCH: return false;
    case SUPPORT_WILDCARD_ONLY:
        if (wildcard_admitted) return false;
        *why = SkipReason::WildcardWithoutOther;
        return true;
    case SUPPORT_PID_DIFFERS: *why = SkipReason::UsbProductIdDiffers; return true;
    default: *why = SkipReason::ModelNotInList; return true;
    }
}

// Why add_available_scanner_to_list did not list a scanner, from its answer.
bool add_refusal(int added, SkipReason *why) {
    // Relies on the three answers of add_available_scanner_to_list: the new count when listed, 0
    // when there is no room, -1 for a network address already present.
    if (added > 0) return false;
    *why = added < 0 ? SkipReason::SameAddress : SkipReason::ListFull;
    return true;
}

namespace {

// Reads a string descriptor as ASCII; the length read, or a negative libusb code.
int read_string(libusb_device_handle *handle, uint8_t index, char *text) {
    // Asking for one byte less than the buffer holds keeps text[n] inside it. On an error the text
    // becomes empty, so callers never see uninitialised bytes.
    const int n = libusb_get_string_descriptor_ascii(handle, index, reinterpret_cast<unsigned char *>(text),
                                                     STRING_BUFFER - 1);
    text[n >= 0 ? n : 0] = '\0';
    return n;
}

// Examines one device; false when its configuration descriptor cannot be read,
// which ends the walk.
bool examine_usb_device(libusb_device *dev, SD_LIST *list, int admit_other) {
    libusb_device_descriptor desc;
    // True here means "go on with the next device". Unreadable descriptors and other vendors'
    // devices are passed over without a note to the observer.
    if (libusb_get_device_descriptor(dev, &desc) != 0) return true;
    if (desc.idVendor != KAVRIN_USB_VENDOR_ID) return true;

    // The product and model start as empty strings because the two failure paths below report the
    // device before its names are read.
    UsbSeen seen{desc.idVendor, desc.idProduct, libusb_get_bus_number(dev), libusb_get_port_number(dev),
                 libusb_get_device_address(dev), "", "", 0};
    libusb_device_handle *handle = nullptr;
    const int rc = libusb_open(dev, &handle);
    if (rc != 0 || handle == nullptr) {
        LOG3("libusb_open error %d\n", rc);
        // A zero code with a null handle is turned into LIBUSB_ERROR_OTHER, so the observer does
        // not take 0 for success.
        seen.libusb_error = rc != 0 ? rc : LIBUSB_ERROR_OTHER;
        const SkipReason why = SkipReason::UsbOpenFailed;
        note_usb(seen, &why);
        return true;
    }
    libusb_config_descriptor *config = nullptr;
    const int crc = libusb_get_config_descriptor(dev, 0, &config);
    if (crc != 0) {
        LOG3("libusb_get_config_descriptor error %d\n", crc);
        libusb_close(handle);
        ERROR_DETECT();
        seen.libusb_error = crc;
        const SkipReason why = SkipReason::UsbNoConfig;
        note_usb(seen, &why);
        // Stops the whole USB walk, but devices already listed stay in the table and the network
        // walk still runs.
        return false;
    }
    // The contents are not used; being able to read the descriptor is the test.
    libusb_free_config_descriptor(config);

    char vendor[STRING_BUFFER];
    // A manufacturer string of length 0 is kept as it is; the fallback is for a read error. The
    // product below differs: an empty one also falls back.
    if (read_string(handle, desc.iManufacturer, vendor) < 0) copy_cut(vendor, USB_VENDOR_FALLBACK, sizeof vendor);

    char product[STRING_BUFFER];
    char model[STRING_BUFFER];
    if (read_string(handle, desc.iProduct, product) > 0) {
        // The cut is made on the copy used for the catalogue lookup and the list name, so product
        // keeps the device's full text.
        copy_cut(model, product, sizeof model);
        enumdev_text::cut_at_word(model, enumdev_text::SPACE_SERIES);
    } else {
        // No usable product string: the catalogue's name for the product id serves as both model
        // and product. Emptying the model first keeps it a valid string if no name is written.
        model[0] = '\0';
        get_name_by_pid(list, desc.idProduct, model, sizeof model);
        copy_cut(product, model, sizeof product);
    }

    // Zeroed because the table copies all 32 bytes of the address, more than USB_ADDRESS occupies.
    // usb_address reads the structure back the same way, with memcpy.
    unsigned char address[AVAILABLE_ADDRESS_SIZE] = {};
    USB_ADDRESS usb{};
    usb.vendor_id = desc.idVendor;
    usb.product_id = desc.idProduct;
    usb.bus = libusb_get_bus_number(dev);
    usb.port = libusb_get_port_number(dev);
    usb.bus2 = usb.bus;
    usb.port2 = usb.port;
    std::memcpy(address, &usb, sizeof usb);

    char listed[STRING_BUFFER + 1];  // the name, with the wildcard mark when needed
    copy_cut(listed, model, sizeof listed);
    const int result = is_supported_scanner(model, list, desc.idProduct);
    // A model admitted through the wildcard is listed with the mark in front, so "X100" becomes
    // "*X100" in the model field, while the name field stays unmarked. The condition must agree
    // with the one given to support_refusal below.
    if (result == SUPPORT_WILDCARD_ONLY && admit_other == ADMIT_WILDCARD) {
        std::snprintf(listed, sizeof listed, "%s%s", WILDCARD_MARK, model);
    }
    LOG3("usb %04x:%04x bus %d port %d product \"%s\" result %d\n", desc.idVendor, desc.idProduct, usb.bus, usb.port,
         product, result);
    seen.product = product;
    seen.model = model;
    SkipReason why;
    // The order matters: the device is added to the table just when the catalogue accepts it, and
    // the reason comes from whichever check refused. When neither did, it is unset, hence the null
    // in the first branch.
    if (!support_refusal(result, admit_other == ADMIT_WILDCARD, &why) &&
        !add_refusal(add_available_scanner_to_list(model, listed, vendor, product, CONNECTION_USB, address,
                                                   MAX_AVAILABLE_SCANNERS),
                     &why)) {
        note_usb(seen, nullptr);
    } else {
        note_usb(seen, &why);
    }
    libusb_close(handle);
    return true;
}

// What the registry walk carries from one line to the next.
struct RegistryWalk {
    SD_LIST *list;
    int admit_other;
    // Lines that became list entries; refused and duplicate ones are not counted.
    int added;
};

// Admits the scanner of one registry line: a named DEVICE= line with an address
// whose model the catalogue supports (or, with `Other` at 1, admits as wildcard).
// The reason a line that is not a listable DEVICE= line is passed over; false for a
// remark, which is no fault.
bool registry_line_refusal(const RegistryLine &line, SkipReason *why) {
    // Expects a line that admit_registry_line has already found unlistable. The kind is tested
    // before the address, and the last branch takes what is left to be a missing name, so a good
    // line passed here would be reported as nameless.
    if (line.kind == REGISTRY_SKIPPED) {
        *why = SkipReason::RegistryNoEquals;
        // For a remark the reason has been written but the answer is false, and the caller then
        // reports nothing.
        return !line.remark;
    }
    if (line.kind == REGISTRY_UNKNOWN) {
        *why = SkipReason::RegistryNotDevice;
    } else if (line.address_kind == REGISTRY_NO_ADDRESS) {
        *why = SkipReason::RegistryNoAddress;
    } else {
        *why = SkipReason::RegistryNoName;
    }
    return true;
}

// Called by read_all_registry_lines for a line of the registry, with the RegistryWalk as context.
// It returns nothing, so a refused line does not end the walk.
void admit_registry_line(const RegistryLine &line, void *context) {
    auto *walk = static_cast<RegistryWalk *>(context);
    if (line.kind != REGISTRY_DEVICE || line.address_kind == REGISTRY_NO_ADDRESS || line.name[0] == '\0') {
        SkipReason why;
        if (registry_line_refusal(line, &why)) note_registry(line, &why);
        return;
    }
    char friendly[REGISTRY_FIELD_SIZE];
    char model[REGISTRY_FIELD_SIZE];
    char address[AVAILABLE_ADDRESS_SIZE] = {};
    // Works on copies because the line is const and the quotes are removed in place.
    copy_cut(friendly, line.name, sizeof friendly);
    copy_cut(model, line.model, sizeof model);
    copy_cut(address, line.address, sizeof address);
    remove_double_quotation(friendly);
    remove_double_quotation(model);
    remove_double_quotation(address);

    char listed[REGISTRY_FIELD_SIZE + 1];
    copy_cut(listed, model, sizeof listed);
    // A registry line carries no USB product id, so the catalogue is asked with NO_PRODUCT_ID.
    const int result = is_supported_scanner(model, walk->list, NO_PRODUCT_ID);
    if (result == SUPPORT_WILDCARD_ONLY && walk->admit_other == ADMIT_WILDCARD) {
        std::snprintf(listed, sizeof listed, "%s%s", WILDCARD_MARK, model);
    }
    SkipReason why;
    if (support_refusal(result, walk->admit_other == ADMIT_WILDCARD, &why) ||
        add_refusal(add_available_scanner_to_list(friendly, listed, enumdev_text::NET_VENDOR, nullptr, CONNECTION_NET,
                                                  address, MAX_AVAILABLE_SCANNERS),
                    &why)) {
        note_registry(line, &why);
        return;
    }
    ++walk->added;
    note_registry(line, nullptr);
}

}  // namespace

DiscoveryObserver *discovery_observer = nullptr;

extern "C" {

AVAILABLE_SCANNER_LIST available_scanner_list;
const char *const KAVRIN1_REGISTRY_PATH = "/etc/opt/kavrin/scanner/kavrin1/kvsanenetdevice.cfg";

// Returns the new count, which is the entry's index plus one, or 0 when the limit is reached, or
// -1 for a known network address. The address must point to at least 32 readable bytes even when
// its text is shorter, since the whole field is copied.
int add_available_scanner_to_list(const char *name, const char *model, const char *vendor, const char *product,
                                  int type, const void *address, int limit) {
    AVAILABLE_SCANNER_LIST &t = available_scanner_list;
    const auto *addr = static_cast<const unsigned char *>(address);
    // Network entries are compared as text up to the terminator, so leftover bytes behind it do
    // not matter. The entry added first stays. USB entries are not compared. As this runs before
    // the room check, a known address gives -1 even when the table is full.
    if (type == CONNECTION_NET && addr != nullptr) {
        for (int i = 0; i < t.count; ++i) {
            if (t.entry[i].type == CONNECTION_NET &&
                std::strncmp(reinterpret_cast<const char *>(t.entry[i].address), reinterpret_cast<const char *>(addr),
                             AVAILABLE_ADDRESS_SIZE) == 0) {
                return -1;
            }
        }
    }
    // The table's size bounds every limit a caller may pass.
    if (limit > MAX_AVAILABLE_SCANNERS) limit = MAX_AVAILABLE_SCANNERS;
    // The limit applies to all entries whatever their source: with 8 already listed, a limit of 8
    // refuses the next one although the table has 16 places.
    if (t.count >= limit) return 0;
    AVAILABLE_SCANNER &e = t.entry[t.count];
    // Also empties registered_name, which is filled separately by set_registored_scanner_name.
    std::memset(&e, 0, sizeof e);
    copy_cut(e.name, name, sizeof e.name);
    copy_cut(e.model, model, sizeof e.model);
    copy_cut(e.vendor, vendor, sizeof e.vendor);
    copy_cut(e.product, product, sizeof e.product);
    if (addr != nullptr) std::memcpy(e.address, addr, AVAILABLE_ADDRESS_SIZE);
    e.type = type;
    // Changes the name field alone: "Front desk" is listed as "Front_desk", while model, vendor
    // and product keep their spaces.
    for (char *p = e.name; *p != '\0'; ++p) {
        if (*p == ' ') *p = '_';
    }
    // The count grows last, once the entry is complete.
    return ++t.count;
}

int get_available_scanner_num(void) { return available_scanner_list.count; }

// The pointer leads into the global table, so its contents change at the next
// initialize_available_scanners; the caller must not free it.
AVAILABLE_SCANNER *select_available_scanner(int index) {
    return valid_index(index) ? &available_scanner_list.entry[index] : nullptr;
}

// A name that does not fit is refused, not shortened: 63 characters are stored, 64 give -1 and
// leave the old name in place.
int set_registored_scanner_name(int index, const char *name) {
    if (!valid_index(index) || name == nullptr || std::strlen(name) > static_cast<size_t>(TEXT_LIMIT)) {
        ERROR_DETECT();
        return -1;
    }
    copy_cut(available_scanner_list.entry[index].registered_name, name, AVAILABLE_TEXT_SIZE);
    return 0;
}

// Null means a bad index; an entry without a registered name gives an empty string.
const char *get_registored_scanner_name(int index) {
    return valid_index(index) ? available_scanner_list.entry[index].registered_name : nullptr;
}

// An empty device list also answers -1, as a failed libusb start does, so the result does not tell
// "no devices" from an error.
int enum_my_usb_scanner(SD_LIST *list, int admit_other, USB_ENUM *usb) {
    if (usb == nullptr || usb->list == nullptr || usb->count <= 0) return -1;
    for (ssize_t i = 0; i < usb->count && usb->list[i] != nullptr; ++i) {
        if (!examine_usb_device(usb->list[i], list, admit_other)) return -1;
    }
    return 0;
}

int enum_my_net_scanner_from_ini(SD_LIST *list, int admit_other) {
    int error = 0;
    FILE *file = open_input_file(KAVRIN1_REGISTRY_PATH, &error);
    // Reported before the null check, so the observer learns of a successful opening as well as a
    // failed one.
    if (discovery_observer != nullptr) discovery_observer->registry_file(KAVRIN1_REGISTRY_PATH, error);
    if (file == nullptr) {
        LOG3("oops:inifile(%s) error:", KAVRIN1_REGISTRY_PATH);
        ERROR_DETECT();
        return -1;
    }
    RegistryWalk walk{list, admit_other, 0};
    read_all_registry_lines(file, admit_registry_line, &walk);
    std::fclose(file);
    return walk.added;
}

int enum_my_net_scanner(SD_LIST *list, int admit_other) {
    int total = enum_my_net_scanner_from_ini(list, admit_other);
    // A registry that cannot be opened counts as 0, so that -1 is not added to the mDNS count: -1
    // and 2 give 2, not 1.
    if (total < 0) total = 0;
    const int mdns = enum_my_net_scanner_from_mdns(MDNS_LIMIT, list, admit_other);
    if (mdns > 0) total += mdns;
    LOG3("network scanners added: %d\n", total);
    return total;
}

void remove_double_quotation(char *text) {
    if (text == nullptr || text[0] != '"') return;
    // Moving strlen(text) bytes from the second character takes the terminator along: for "abc"
    // with its quotes that is 5 bytes. The text is then cut at the next quote, dropping whatever
    // follows it; without a closing quote just the opening one goes.
    std::memmove(text, text + 1, std::strlen(text));
    char *close = std::strchr(text, '"');
    if (close != nullptr) *close = '\0';
}

void initialize_available_scanners(void) {
    const int admit_other = get_inifile_int(settings_key::OTHER, 0);
    // Each initialisation starts from nothing, so names set with set_registored_scanner_name are
    // lost and must be set again.
    std::memset(&available_scanner_list, 0, sizeof available_scanner_list);

    USB_ENUM usb{};
    if (libusb_init(&usb.ctx) == 0) {
        libusb_set_option(usb.ctx, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
        usb.count = libusb_get_device_list(usb.ctx, &usb.list);
        if (usb.count < 0) {
            LOG3("libusb_get_device_list error %zd\n", usb.count);
            // A null list and a zero count make enum_my_usb_scanner return at once and the release
            // below skip the list; network scanners are still looked for.
            usb.list = nullptr;
            usb.count = 0;
        }
    } else {
        LOG3("libusb_init failed\n");
        usb.ctx = nullptr;
    }

    SD_LIST *list = init_support_devices_list();
    // Without a catalogue no source can be judged, so the table stays empty, but the libusb
    // clean-up below still runs.
    if (list != nullptr) {
        scan_model_directory(&list);
        // USB goes first, so its devices take the lowest indexes and network scanners share the
        // places that are left.
        enum_my_usb_scanner(list, admit_other, &usb);
        enum_my_net_scanner(list, admit_other);
        delete_support_devices_list(list);
    }

    // The devices are unreferenced with the list: only the table's entries outlive
    // the walk, and keeping the references would leak them at every initialisation.
    if (usb.list != nullptr) libusb_free_device_list(usb.list, 1);
    // Must follow the release of the device list, which belongs to this context.
    if (usb.ctx != nullptr) libusb_exit(usb.ctx);
    LOG3("available scanners: %d\n", available_scanner_list.count);
}

}  // extern "C"
