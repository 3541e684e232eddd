// The backend's side of the mDNS browse: starts the browse program and collects what
// it reports until it ends or the deadline passes.
#pragma once

#include "mdns_list.h"

extern "C" {

// The entries found, or null when the browse could not be set up (no daemon, say).
AVAHI_DEVICE_LIST *get_avahi_device_list(const char *service_type);

}  // extern "C"

// Decides whether an entry the browse found is offered; false with the reason when not.
using MdnsOfferFilter = bool (*)(const AVAHI_DEVICE_ENTRY &entry, void *ctx, MdnsNotOffered *why);

// get_avahi_device_list that registers only the entries offered passes (all for none):
// a service that is not offered takes no entry and no address from one that is.
AVAHI_DEVICE_LIST *get_offered_avahi_device_list(const char *service_type, MdnsOfferFilter offered, void *ctx);

// The backend library whose directory holds the browse program; null (in a frontend)
// for the library this code is part of. The setup checker, a program of its own,
// names the backend file libsane would load.
extern const char *mdns_backend_library;
