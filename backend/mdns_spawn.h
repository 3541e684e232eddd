// The backend's side of the mDNS browse: starts the browse program and collects what
// it reports until it ends or the deadline passes.
#pragma once

#include "mdns_list.h"

extern "C" {

// The entries found, or null when the browse could not be set up (no daemon, say).
AVAHI_DEVICE_LIST *get_avahi_device_list(const char *service_type);

}  // extern "C"

// The directory the browse program is started from; null (in a frontend) for the
// directory of the backend's own library. The setup checker, a program of its own,
// names the directory of the backend file libsane would load.
extern const char *mdns_browse_directory;
