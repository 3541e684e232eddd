// Prints a page the simulated core generates as the PNM file scanimage should
// write for it (1-bit types as P4, where a set bit is black: the inverse of the
// core's rows):
//   core_pattern_pnm PAGE COLORTYPE WIDTH HEIGHT                    the pattern
//   core_pattern_pnm --document PAGE SHEET SHEETS front|back SOURCE DUPLEX DPI COLORTYPE WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document.h"

int main(int argc, char **argv) {
    simcore::PageSpec s;
    const bool doc = argc > 1 && strcmp(argv[1], "--document") == 0;
    if (doc && argc == 12) {
        s.content = simcore::Content::Document;
        s.page = atoi(argv[2]);
        s.sheet = atoi(argv[3]);
        s.sheets = atoi(argv[4]);
        s.back = strcmp(argv[5], "back") == 0;
        s.source = atoi(argv[6]);
        s.duplex = atoi(argv[7]) != 0;
        s.dpi_x = s.dpi_y = atoi(argv[8]);
        argv += 7;
    } else if (!doc && argc == 5) {
        s.content = simcore::Content::Pattern;
        s.page = atoi(argv[1]);
    } else {
        fprintf(stderr,
                "usage: %s PAGE COLORTYPE WIDTH HEIGHT\n"
                "       %s --document PAGE SHEET SHEETS front|back SOURCE DUPLEX DPI COLORTYPE WIDTH HEIGHT\n",
                argv[0], argv[0]);
        return 2;
    }
    s.colortype = atoi(argv[2]);
    s.w = atoi(argv[3]);
    s.h = atoi(argv[4]);
    if (s.page < 1 || s.w < 1 || s.h < 1 || s.dpi_x < 1) return 2;
    const int ct = s.colortype;
    const bool bits = simcore::is_one_bit(ct);
    // The header as scanimage writes it.
    printf("%s\n# SANE data follows\n%d %d\n", simcore::is_colour(ct) ? "P6" : bits ? "P4" : "P5", s.w, s.h);
    if (!bits) printf("255\n");
    std::vector<uint8_t> row(static_cast<size_t>(simcore::bytes_per_line(ct, s.w)));
    const simcore::PageRenderer page(s);
    for (int y = 0; y < s.h; ++y) {
        page.row(y, row.data());
        if (bits)
            for (auto &b : row) b = static_cast<uint8_t>(~b);
        fwrite(row.data(), 1, row.size(), stdout);
    }
    return 0;
}
