// Whole-file reads and writes shared by the unit tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace testfs {

inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

}  // namespace testfs
