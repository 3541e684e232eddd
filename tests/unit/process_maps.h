// How many mappings of Avahi's and D-Bus's libraries this process holds: the
// backend must never bring them in (the browse runs in a program of its own).
#pragma once

#include <fstream>
#include <string>

inline int avahi_mappings() {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/libavahi-") != std::string::npos || line.find("/libdbus-") != std::string::npos) ++n;
    }
    return n;
}
