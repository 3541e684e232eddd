// The devices: the published device list (device_list.cpp), and opening and closing
// a scanner (device.cpp).
#pragma once

#include <cstdint>
#include <sane/sane.h>

#include "handle.h"

// One node per available-scanner entry, in list order; strings owned by the node.
struct TDevice {
    TDevice *next;
    int32_t index;  // index in available_scanner_list
    SANE_Device sane;
};
struct TDevBase {
    TDevice *first;
    int32_t count;
};

extern "C" {

extern TDevBase devBase;
extern const SANE_Device **devlist;

int initializeTDevice(void);
SANE_Status my_get_devices(const SANE_Device ***device_list, SANE_Bool local_only);
int freeTDevice(void);

// Body of sane_open: allocates the handle, selects the scanner in the core, reads its
// capabilities and builds its options. On failure nothing is left behind and
// *handle is null, so a frontend can never close a half-built handle.
SANE_Status my_sane_open(SANE_String_Const devicename, SANE_Handle *handle);
// Body of sane_close once no job is left: releases the options, the capability block
// and the handle. The scanner stays selected in the core until exit.
void my_sane_close(My_Scanner *handle);
int open_my_scanner_function(My_Scanner *handle, const char *name);

}  // extern "C"

struct AVAILABLE_SCANNER;

// Selects an available scanner in the core and asks whether it answers; opening a
// scanner does this first, and the setup checker does it for every listed scanner.
struct ConnectionCheck {
    enum Stage { NotSelected, NoAnswer, Answered } stage;
    int32_t select_result;  // SelectDevice's code when not selected
    unsigned char answer;   // CheckConnection's byte
};
ConnectionCheck check_scanner_connection(const AVAILABLE_SCANNER *entry);
