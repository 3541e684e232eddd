// Fake USB devices for the real libusb: a umockdev testbed whose devices answer
// device, configuration and string descriptors. The process that uses the devices
// must run with umockdev's preload (umockdev-wrapper, or kavrin1-fakeusb).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct _UMockdevTestbed;

namespace fakeusb {

// Faults a device can be given (bit flags).
enum Fault : unsigned {
    FAULT_NONE = 0,
    FAULT_NODE_MISSING = 1u << 0,  // device node a broken link: open gives LIBUSB_ERROR_NO_DEVICE
    FAULT_NODE_DIR = 1u << 1,      // device node a directory: open gives LIBUSB_ERROR_IO
    FAULT_BAD_CONFIG = 1u << 2,    // 33 interfaces: configuration descriptor gives LIBUSB_ERROR_IO
    FAULT_NO_CONFIG = 1u << 3,     // no configuration: LIBUSB_ERROR_NOT_FOUND
    FAULT_STALL = 1u << 4,         // string requests stall: LIBUSB_ERROR_PIPE
    FAULT_NODE_PRIVATE = 1u << 5,  // device node root's, mode 0600: a non-root open gives LIBUSB_ERROR_ACCESS
};

struct Device {
    int bus = 1;
    std::string sysname;  // "1-3" is port 3 of bus 1, "1-4.2" port 2 behind a hub; empty: first free "<bus>-<n>"
    int devnum = 0;       // 0: first free number from 2 on on its bus
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::optional<std::string> manufacturer;  // none: iManufacturer 0
    std::optional<std::string> name;          // product string; none: iProduct 0
    unsigned faults = FAULT_NONE;
};

// Parses a description (format in README.md). False with "line N: ..." in *error.
bool parse_description(const std::string &text, std::vector<Device> *devices, std::string *error);

// Owns one umockdev testbed; its devices vanish with it.
class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed &) = delete;
    Testbed &operator=(const Testbed &) = delete;

    // Adds a device; false with a reason in *error.
    bool add(const Device &device, std::string *error = nullptr);
    bool add_all(const std::vector<Device> &devices, std::string *error = nullptr);
    std::string root_dir() const;
    // How many string-descriptor requests the devices have answered (stalled ones too).
    int string_requests() const;
    // How many times each device node was opened, by "bus-devnum".
    int opens(int bus, int devnum) const;

    struct Handler;  // one device's ioctl state

private:
    _UMockdevTestbed *tb_;
    std::vector<Handler *> handlers_;
    std::set<std::string> sysnames_;
    std::set<std::pair<int, int>> devnums_;
};

// True when this process runs under umockdev's preload.
bool in_mock_environment();

}  // namespace fakeusb
