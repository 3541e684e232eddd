// Available-scanner list (being written).
#include "enumdev.h"

extern "C" {

AVAILABLE_SCANNER_LIST available_scanner_list;
const char *const KAVRIN1_REGISTRY_PATH = "/etc/opt/kavrin/scanner/kavrin1/kvsanenetdevice.cfg";

void initialize_available_scanners(void) { available_scanner_list.count = 0; }
int add_available_scanner_to_list(const char *, const char *, const char *, const char *, int, const void *, int) {
    return 0;
}
int get_available_scanner_num(void) { return available_scanner_list.count; }
AVAILABLE_SCANNER *select_available_scanner(int index) { return &available_scanner_list.entry[index]; }
int set_registored_scanner_name(int, const char *) { return -1; }
const char *get_registored_scanner_name(int index) { return available_scanner_list.entry[index].registered_name; }
int enum_my_usb_scanner(SD_LIST *, int, USB_ENUM *) { return -1; }
int enum_my_net_scanner(SD_LIST *, int) { return 0; }
int enum_my_net_scanner_from_ini(SD_LIST *, int) { return -1; }
void remove_double_quotation(char *) {}

}  // extern "C"

// ---- mDNS source ----
// Stubs until the mDNS browser lands; this section is replaced as a whole.
extern "C" {

int enum_my_net_scanner_from_mdns(int, SD_LIST *, int) { return -1; }
void remove_vendor_name_and_postfix(char *) {}

}  // extern "C"
