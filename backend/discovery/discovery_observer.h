// What discovery decided about every model file, USB device and registry line it met,
// and the mDNS entries it offered, for the setup checker (kavrin1-check), which explains the backend's
// own decisions instead of guessing them. The backend writes the same decisions to
// its trace; without an observer (a frontend's process) nothing else happens.
#pragma once

#include <cstdint>

#include "registry_file.h"
#include "skip_reasons.h"

struct AVAHI_DEVICE_ENTRY;

struct UsbSeen {
    uint16_t vendor_id;
    uint16_t product_id;
    int bus;
    int port;
    int devnum;
    const char *product;  // as the device names itself, or the model list's name
    const char *model;
    int libusb_error;  // of libusb_open or libusb_get_config_descriptor, 0 when both worked
};

// `why` is null for what was taken into the list.
class DiscoveryObserver {
public:
    virtual ~DiscoveryObserver() = default;
    virtual void model_directory(const char *path, bool exists) = 0;
    virtual void model_file(const char *path, int models, const SkipReason *why) = 0;
    virtual void model_line(const char *path, int line, const SkipReason *why) = 0;
    virtual void usb_device(const UsbSeen &device, const SkipReason *why) = 0;
    virtual void registry_file(const char *path, int error) = 0;  // error: 0, errno or NOT_REGULAR_FILE
    virtual void registry_line(const char *path, const RegistryLine &line, const SkipReason *why) = 0;
    virtual void mdns_browse(bool browse_on, bool daemon_answered) = 0;
    // An offered entry, at `index` of the available-scanner list. The entries not
    // offered are named in the trace ("mDNS browse: not offered ...", mdns_reasons.h),
    // partly by the browse program, which is another process.
    virtual void mdns_offered(const AVAHI_DEVICE_ENTRY &entry, const char *model, int index) = 0;
};

// Set by the checker before discovery runs; null in a frontend.
extern DiscoveryObserver *discovery_observer;
