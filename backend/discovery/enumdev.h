// The available-scanner list: USB enumeration and the network sources.
#pragma once

#include <cstdint>
#include <cstring>
#include <sys/types.h>

#include "modelenum.h"
#include "skip_reasons.h"

struct libusb_context;
struct libusb_device;

constexpr int MAX_AVAILABLE_SCANNERS = 16;
constexpr int AVAILABLE_TEXT_SIZE = 64;  // at most 63 characters
constexpr int AVAILABLE_ADDRESS_SIZE = 32;
constexpr int CONNECTION_USB = 0;
constexpr int CONNECTION_NET = 1;

// Address field of a USB entry.
struct USB_ADDRESS {
    uint16_t vendor_id;
    uint16_t product_id;
    int32_t bus;
    int32_t port;
    int32_t bus2;
    int32_t port2;
};
static_assert(sizeof(USB_ADDRESS) <= AVAILABLE_ADDRESS_SIZE);

struct AVAILABLE_SCANNER {
    char name[AVAILABLE_TEXT_SIZE];
    char model[AVAILABLE_TEXT_SIZE];
    char vendor[AVAILABLE_TEXT_SIZE];
    char registered_name[AVAILABLE_TEXT_SIZE];
    char product[AVAILABLE_TEXT_SIZE];
    unsigned char address[AVAILABLE_ADDRESS_SIZE];  // USB_ADDRESS, or the NUL-terminated address text
    int32_t type;                                   // CONNECTION_USB or CONNECTION_NET
};

// The USB address a USB entry holds in its address field.
inline USB_ADDRESS usb_address(const AVAILABLE_SCANNER *e) {
    USB_ADDRESS a;
    memcpy(&a, e->address, sizeof a);
    return a;
}

struct AVAILABLE_SCANNER_LIST {
    int32_t count;
    AVAILABLE_SCANNER entry[MAX_AVAILABLE_SCANNERS];
};

// What the USB walk needs from libusb.
struct USB_ENUM {
    libusb_context *ctx;
    libusb_device **list;
    ssize_t count;
};

extern "C" {

extern AVAILABLE_SCANNER_LIST available_scanner_list;
extern const char *const KAVRIN1_REGISTRY_PATH;  // "/etc/opt/kavrin/scanner/kavrin1/kvsanenetdevice.cfg"

void initialize_available_scanners(void);
int add_available_scanner_to_list(const char *name, const char *model, const char *vendor, const char *product,
                                  int type, const void *address, int limit);
int get_available_scanner_num(void);
AVAILABLE_SCANNER *select_available_scanner(int index);
int set_registored_scanner_name(int index, const char *name);
const char *get_registored_scanner_name(int index);
int enum_my_usb_scanner(SD_LIST *list, int admit_other, USB_ENUM *usb);

int enum_my_net_scanner(SD_LIST *list, int admit_other);
int enum_my_net_scanner_from_ini(SD_LIST *list, int admit_other);
void remove_double_quotation(char *text);
int enum_my_net_scanner_from_mdns(int limit, SD_LIST *list, int admit_other);
void remove_vendor_name_and_postfix(char *text);

}  // extern "C"

// The reasons shared by the USB, registry and mDNS steps: why the catalogue's answer
// `result`, or the list's answer `added`, keeps a scanner out (false: it is listed).
bool support_refusal(int result, bool wildcard_admitted, SkipReason *why);
bool add_refusal(int added, SkipReason *why);
