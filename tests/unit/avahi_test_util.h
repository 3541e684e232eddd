// Helpers shared by the mDNS tests: TXT lists in wire order and the trace log.
#pragma once

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include <avahi-common/strlst.h>

#include "bugchk.h"

namespace avahi_test {

// A TXT list whose walk order is the order given; records may hold any bytes.
inline AvahiStringList *txt(std::initializer_list<std::string> records) {
    AvahiStringList *l = nullptr;
    for (auto it = std::rbegin(records); it != std::rend(records); ++it) {
        l = avahi_string_list_add_arbitrary(l, reinterpret_cast<const uint8_t *>(it->data()), it->size());
    }
    return l;
}

constexpr const char LOG_PATH[] = "/tmp/kavrin1.log";
constexpr const char SETTINGS_PATH[] = "/usr/local/etc/sane.d/kavrin1.ini";

// Sends the trace to its file through the settings, as sane_init would (the tests run
// in a private /tmp and settings directory), and empties it.
inline void start_log() {
    std::ofstream(SETTINGS_PATH) << "LOG=3\n";
    loging_start();
    std::remove(LOG_PATH);
}

inline std::string read_log() {
    std::ifstream f(LOG_PATH);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace avahi_test
