// Checks a PNM file written by a frontend against the simulated core's pattern:
//   scan_check_pnm FILE PAGE COLORTYPE   -> prints "W H" and exits 0 when every byte matches
// The 1-bit types arrive inverted (SANE line art marks black with 1, the core white).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pattern.h"

namespace {

// Takes the header token by token and sets *pos to the first pixel byte: for "P5\n4 2\n255\n" the
// last token stops at index 10, so *pos becomes 11. Numbers go through atol, so text that is no
// number becomes 0; the caller has to check the ranges.
bool read_header(const std::vector<unsigned char> &f, size_t *pos, std::string *magic, long *w, long *h, long *maxval) {
    size_t p = 0;
    // Skips whitespace and # comments ahead of a token, never behind it, since the bytes after the
    // last token may already be pixels. Fails only when the data runs out before a token starts.
    auto token = [&](std::string *out) {
        out->clear();
        while (p < f.size()) {
            if (f[p] == '#') {
                while (p < f.size() && f[p] != '\n') ++p;
            } else if (isspace(f[p])) {
                ++p;
            } else {
                break;
            }
        }
        while (p < f.size() && !isspace(f[p])) out->push_back(static_cast<char>(f[p++]));
        return !out->empty();
    };
    std::string t;
    if (!token(magic)) return false;
    if (!token(&t)) return false;
    *w = atol(t.c_str());
    if (!token(&t)) return false;
    *h = atol(t.c_str());
    *maxval = 1;
    // P4 has no maxval field; asking for one would eat pixel bytes as if they were text.
    if (*magic != "P4") {
        if (!token(&t)) return false;
        *maxval = atol(t.c_str());
    }
    *pos = p + 1;  // one whitespace byte ends the header
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s FILE PAGE COLORTYPE\n", argv[0]);
        return 2;
    }
    // A file that cannot be opened reads as empty and fails in read_header.
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int page = atoi(argv[2]);
    const int colortype = atoi(argv[3]);
    size_t pos = 0;
    std::string magic;
    long w = 0, h = 0, maxval = 0;
    if (!read_header(f, &pos, &magic, &w, &h, &maxval) || w <= 0 || h <= 0) {
        fprintf(stderr, "%s: not a PNM file\n", argv[1]);
        return 1;
    }
    const char *want = simcore::is_colour(colortype) ? "P6" : simcore::is_one_bit(colortype) ? "P4" : "P5";
    if (magic != want || (magic != "P4" && maxval != 255)) {
        fprintf(stderr, "%s: %s maxval %ld, expected %s\n", argv[1], magic.c_str(), maxval, want);
        return 1;
    }
    const auto row = static_cast<size_t>(simcore::bytes_per_line(colortype, w));
    // The exact match also keeps every index of the comparison below inside f.
    if (f.size() != pos + row * static_cast<size_t>(h)) {
        fprintf(stderr, "%s: %zu data bytes, expected %zu\n", argv[1], f.size() - pos, row * static_cast<size_t>(h));
        return 1;
    }
    std::vector<uint8_t> expected(row);
    for (long y = 0; y < h; ++y) {
        // The pattern is drawn at the file's own size, so a wrong size can still match; the caller
        // judges the printed W H.
        simcore::render_row(page, colortype, static_cast<int>(w), static_cast<int>(h), static_cast<int>(y),
                            expected.data());
        for (size_t i = 0; i < row; ++i) {
            uint8_t e = expected[i];
            // The whole byte is flipped, any padding bits included: 0x0F is expected as 0xF0.
            if (simcore::is_one_bit(colortype)) e = static_cast<uint8_t>(~e);
            if (f[pos + static_cast<size_t>(y) * row + i] != e) {
                fprintf(stderr, "%s: row %ld byte %zu is %u, expected %u\n", argv[1], y, i,
                        f[pos + static_cast<size_t>(y) * row + i], e);
                return 1;
            }
        }
    }
    printf("%ld %ld\n", w, h);
    return 0;
}
