// Scrambled lines: decoding any bytes stays inside the line, and encoding then
// decoding gives the text back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scramble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.c_str();  // a line ends at its first NUL

    // Exactly sized heap copies, so a read or write past the line shows.
    std::vector<char> in(line.begin(), line.end());
    in.push_back('\0');
    const int rc = decode(in.data());
    if (line.size() > static_cast<size_t>(SCRAMBLE_MAX_LINE) && (rc != -1 || line != in.data())) std::abort();
    if (rc == 0 && std::strlen(in.data()) > line.size()) std::abort();
    std::vector<char> out(line.size() + 1);
    decode_sub(line.c_str(), out.data());

    if (line.size() >= 2 && line.size() <= static_cast<size_t>(SCRAMBLE_MAX_LINE)) {
        const std::string plain = line.substr(2);
        std::vector<char> scrambled(plain.size() + 5);
        if (encode(plain.c_str(), line[0], line[1], scrambled.data()) == 0) {
            std::vector<char> back(scrambled.size());
            decode_sub(scrambled.data(), back.data());
            if (plain != back.data()) std::abort();
        }
    }
    return 0;
}
