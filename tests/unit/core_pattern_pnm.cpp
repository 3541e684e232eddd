// Prints the page the simulated core generates as the PNM file scanimage should
// write for it: core_pattern_pnm PAGE COLORTYPE WIDTH HEIGHT > expected.pnm
// (1-bit types as P4, where a set bit is black: the inverse of the core's rows).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pattern.h"

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s PAGE COLORTYPE WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const int page = atoi(argv[1]), ct = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
    if (page < 1 || w < 1 || h < 1) return 2;
    const bool bits = simcore::is_one_bit(ct);
    // The header as scanimage writes it.
    printf("%s\n# SANE data follows\n%d %d\n", simcore::is_colour(ct) ? "P6" : bits ? "P4" : "P5", w, h);
    if (!bits) printf("255\n");
    std::vector<uint8_t> row(static_cast<size_t>(simcore::bytes_per_line(ct, w)));
    for (int y = 0; y < h; ++y) {
        simcore::render_row(page, ct, w, h, y, row.data());
        if (bits)
            for (auto &b : row) b = static_cast<uint8_t>(~b);
        fwrite(row.data(), 1, row.size(), stdout);
    }
    return 0;
}
