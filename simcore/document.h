// The page content of the simulated core, shared with the tests, the soak driver
// and the benchmarks so that each can compute every expected byte. Header-only, no
// dependencies, no font files.
//
// Two kinds of content (profile key `content`):
//   - document (default): a page that looks like a printed sheet and tells which
//     side of which sheet it is (layout below);
//   - pattern: the colour gradient of pattern.h, whose bytes depend only on the
//     page number and size.
//
// Every row is a pure function of the page's identity (PageSpec) and the row
// number: `simcore::page_row(desc, y, out)` writes row y exactly as the core
// delivers it, and can be called for any row in any order.
//
// Document layout, in millimetres from the page's top-left corner, drawn in black
// on white unless said otherwise and clipped to the page:
//   - a millimetre ruler along the top and the left edge: ticks every mm (2 mm
//     long), every 5 mm (3.5 mm), every 10 mm (5 mm, numbered in centimetres);
//   - at 12 mm the header "SHEET <s> OF <n> - FRONT|BACK" in double-size letters;
//   - at 24 mm the settings "<MODE> - <dpi> DPI - <SOURCE>";
//   - from 36 mm five lines of body text, the first naming the page number;
//   - at 80 mm a gray ramp of 16 steps from black to white, 10 x 10 mm each;
//   - at 96 mm six colour patches (red, green, blue, cyan, magenta, yellow), 20 x 10 mm;
//   - a large page number (sixteen times the body size) whose right edge is 20 mm
//     from the right edge and bottom 20 mm from the bottom edge.
// The header at the top, the ruler on the left and the number at the bottom right
// make a flipped or mirrored page obvious to a reader and to OCR.
// Letters come from a 5 x 7 bitmap font in cells of 6 x 8, drawn as rounded pen
// strokes; one font pixel is max(1, round-down(dpi x 0.35 mm)) device pixels per
// axis (body text about 2.5 mm high), so text is legible from 150 dpi.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pattern.h"

namespace simcore {

enum class Content { Document, Pattern };

// Paper sources of the scan-parameter record.
constexpr int SOURCE_PUSH = 0, SOURCE_FLATBED = 1, SOURCE_ADF = 2, SOURCE_CARD = 3;

// Everything a page's pixels depend on.
struct PageSpec {
    Content content = Content::Document;
    int page = 1;    // number within the scan job, from 1
    int sheet = 1;   // sheet of the feeder load, from 1 (1 on the flatbed and card slot)
    int sheets = 1;  // sheets in the feeder load (1 on the flatbed and card slot)
    bool back = false;
    bool duplex = false;
    int source = SOURCE_FLATBED;
    int dpi_x = 300, dpi_y = 300;
    int colortype = COLORTYPE_COLOR;
    int w = 0, h = 0;  // pixels per line, lines
};

namespace font {
// 5 x 7 glyphs, one byte per row, bit 4 = leftmost pixel.
struct Glyph {
    char c;
    std::array<uint8_t, 7> rows;
};
constexpr Glyph GLYPHS[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0C, 0x12, 0x12, 0x12, 0x12, 0x12, 0x0C}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}}, {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}}, {'\'', {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},
};
constexpr int GLYPH_W = 5, GLYPH_H = 7, CELL_W = 6, CELL_H = 8;

// Row r of the glyph for c; unknown characters (and the blank) are empty.
inline uint8_t glyph_row(char c, int r) {
    for (const auto &g : GLYPHS) {
        if (g.c == c) return g.rows[static_cast<size_t>(r)];
    }
    return 0;
}

// Letters are drawn as pen strokes through the centres of the bitmap's pixels
// rather than as blocks: rounded, joined diagonals read far better (to people and
// to OCR) than squares. A stroke joins each set pixel to its set neighbour on the
// right and below, and diagonally where no orthogonal path joins them; a lone
// pixel is a dot.
struct Stroke {
    int8_t c0, r0, c1, r1;  // font pixel columns and rows
};
inline bool glyph_on(char c, int col, int row) {
    return col >= 0 && col < GLYPH_W && row >= 0 && row < GLYPH_H && (glyph_row(c, row) & (0x10 >> col));
}
inline std::vector<Stroke> glyph_strokes(char c) {
    std::vector<Stroke> out;
    for (int r = 0; r < GLYPH_H; ++r) {
        for (int col = 0; col < GLYPH_W; ++col) {
            if (!glyph_on(c, col, r)) continue;
            const auto add = [&](int c1, int r1) {
                out.push_back({static_cast<int8_t>(col), static_cast<int8_t>(r), static_cast<int8_t>(c1),
                               static_cast<int8_t>(r1)});
            };
            bool joined = false;
            if (glyph_on(c, col + 1, r)) add(col + 1, r), joined = true;
            if (glyph_on(c, col, r + 1)) add(col, r + 1), joined = true;
            if (glyph_on(c, col + 1, r + 1) && !glyph_on(c, col + 1, r) && !glyph_on(c, col, r + 1))
                add(col + 1, r + 1), joined = true;
            if (glyph_on(c, col - 1, r + 1) && !glyph_on(c, col - 1, r) && !glyph_on(c, col, r + 1))
                add(col - 1, r + 1), joined = true;
            const bool joined_above = glyph_on(c, col - 1, r) || glyph_on(c, col, r - 1) ||
                                      glyph_on(c, col - 1, r - 1) || glyph_on(c, col + 1, r - 1);
            if (!joined && !joined_above) add(col, r);
        }
    }
    return out;
}
// The strokes of every character, worked out once.
inline const std::vector<Stroke> &strokes_of(char c) {
    static const std::array<std::vector<Stroke>, 128> table = [] {
        std::array<std::vector<Stroke>, 128> t;
        for (int i = 0; i < 128; ++i) t[static_cast<size_t>(i)] = glyph_strokes(static_cast<char>(i));
        return t;
    }();
    return table[static_cast<unsigned char>(c) & 0x7F];
}

// Whether device pixel (dx, dy) of a glyph cell drawn with font pixels sx x sy is
// inked: within the pen's radius (0.6 font pixel) of a stroke. Integer arithmetic
// in half device pixels, so every build computes the same bytes.
inline bool stroke_ink(const Stroke &k, int64_t dx, int64_t dy, int sx, int sy) {
    const int64_t ax = (2 * k.c0 + 1) * int64_t{sx}, ay = (2 * k.r0 + 1) * int64_t{sy};
    const int64_t bx = (2 * k.c1 + 1) * int64_t{sx}, by = (2 * k.r1 + 1) * int64_t{sy};
    const int64_t px = 2 * dx + 1, py = 2 * dy + 1;
    const int64_t rad = std::min(sx, sy);  // half a font pixel, in half device pixels
    const int64_t ux = bx - ax, uy = by - ay, vx = px - ax, vy = py - ay;
    const int64_t dot = ux * vx + uy * vy, len2 = ux * ux + uy * uy;
    int64_t d2n, d2d;  // squared distance as a fraction
    if (dot <= 0 || len2 == 0) {
        d2n = vx * vx + vy * vy;
        d2d = 1;
    } else if (dot >= len2) {
        const int64_t wx = px - bx, wy = py - by;
        d2n = wx * wx + wy * wy;
        d2d = 1;
    } else {
        const int64_t cross = ux * vy - uy * vx;
        d2n = cross * cross;
        d2d = len2;
    }
    // distance <= 1.2 * rad
    return 25 * d2n <= 36 * rad * rad * d2d;
}

// a / b rounded down, for b > 0.
inline int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((b - 1 - a) / b); }

// The pixels of row dy of a cell that stroke k inks, clipped to [from, to): the run
// [*x0, *x1), empty when *x0 >= *x1. The pen's shape (every point within its reach
// of the stroke) is convex, so it meets a row in one run: found at the row's point
// nearest the stroke, its ends by bisection, every pixel decided by stroke_ink
// itself, so the run holds exactly the pixels stroke_ink inks.
inline void stroke_run(const Stroke &k, int64_t dy, int sx, int sy, int64_t from, int64_t to, int64_t *x0,
                       int64_t *x1) {
    *x0 = *x1 = from;
    const int64_t ax = (2 * k.c0 + 1) * int64_t{sx}, ay = (2 * k.r0 + 1) * int64_t{sy};
    const int64_t bx = (2 * k.c1 + 1) * int64_t{sx}, by = (2 * k.r1 + 1) * int64_t{sy};
    const int64_t py = 2 * dy + 1;
    const int64_t beyond = 2 * int64_t{std::min(sx, sy)};  // more than the pen's reach
    if (py < std::min(ay, by) - beyond || py > std::max(ay, by) + beyond) return;
    // The row's point nearest the stroke, num / den in half device pixels: where the
    // stroke crosses the row, else below or above its end nearer to the row.
    int64_t num = ax, den = 1;
    if (ay != by && (ay - py) * (by - py) <= 0) {
        num = ax * (by - ay) + (bx - ax) * (py - ay);
        den = by - ay;
        if (den < 0) num = -num, den = -den;
    } else if (ay != by && (by - py) * (by - py) < (ay - py) * (ay - py)) {
        num = bx;
    }
    // A run with any pixel has one on either side of that point.
    const int64_t c = floor_div(num - den, 2 * den);
    int64_t start = c;
    while (start <= c + 1 && !stroke_ink(k, start, dy, sx, sy)) ++start;
    if (start > c + 1) return;
    int64_t in = start, out = floor_div(std::max(ax, bx) + beyond, 2) + 1;
    while (out - in > 1) {
        const int64_t mid = in + (out - in) / 2;
        (stroke_ink(k, mid, dy, sx, sy) ? in : out) = mid;
    }
    const int64_t last = in;
    in = start;
    out = floor_div(std::min(ax, bx) - beyond - 1, 2) - 1;
    while (in - out > 1) {
        const int64_t mid = out + (in - out) / 2;
        (stroke_ink(k, mid, dy, sx, sy) ? in : out) = mid;
    }
    *x0 = std::max(from, in);
    *x1 = std::max(*x0, std::min(to, last + 1));
}
}  // namespace font

inline const char *mode_text(int colortype) {
    switch (colortype) {
    case COLORTYPE_BW: return "BLACK AND WHITE";
    case COLORTYPE_ERRDIFF: return "GRAY ERROR DIFFUSION";
    case COLORTYPE_TRUEGRAY: return "TRUE GRAY";
    case COLORTYPE_COLOR: return "24BIT COLOR";
    default: return "UNKNOWN MODE";
    }
}

inline const char *source_text(int source, bool duplex) {
    switch (source) {
    case SOURCE_FLATBED: return "FLATBED";
    case SOURCE_ADF: return duplex ? "DUPLEX FEEDER" : "FEEDER";
    case SOURCE_CARD: return "CARD SLOT";
    case SOURCE_PUSH: return duplex ? "PUSH SCAN DUPLEX" : "PUSH SCAN";
    default: return "UNKNOWN SOURCE";
    }
}

// The header line of a page, e.g. "SHEET 2 OF 3 - BACK".
inline std::string header_text(const PageSpec &s) {
    char buf[64];
    snprintf(buf, sizeof buf, "SHEET %d OF %d - %s", s.sheet, s.sheets, s.back ? "BACK" : "FRONT");
    return buf;
}

// The runs of each row of each letter at each size, worked out the first time a row
// needs them and then kept: letters repeat on a page and from page to page, and
// working them out was most of the cost of drawing a page's texts. One cache serves
// one thread at a time (the core keeps one for its pages).
class GlyphCache {
public:
    // The index of the size sx x sy device pixels per font pixel, added when new.
    int size(int sx, int sy) {
        for (size_t i = 0; i < sizes_.size(); ++i) {
            if (sizes_[i].sx == sx && sizes_[i].sy == sy) return static_cast<int>(i);
        }
        sizes_.push_back({sx, sy, {}, {}});
        return static_cast<int>(sizes_.size()) - 1;
    }
    // Row `row` of character c's cell at size `at` (row 0: the pen's reach above the
    // glyph): runs [*first, *first + *count) of runs(), the union of its strokes'
    // runs in order, relative to the cell.
    void row(int at, char c, int row, int *first, int *count) {
        Size &z = sizes_[static_cast<size_t>(at)];
        const auto ch = static_cast<size_t>(static_cast<unsigned char>(c) & 0x7F);
        std::vector<int> &firsts = z.first[ch], &counts = z.count[ch];
        if (firsts.empty()) {
            firsts.assign(static_cast<size_t>((font::GLYPH_H + 2) * z.sy), -1);  // with the pen's reach above and below
            counts.assign(firsts.size(), 0);
        }
        int &known = firsts[static_cast<size_t>(row)];
        int &n = counts[static_cast<size_t>(row)];
        if (known < 0) {
            known = static_cast<int>(runs_.size());
            for (const auto &k : font::strokes_of(c)) {
                int64_t x0, x1;
                font::stroke_run(k, row - z.sy, z.sx, z.sy, -z.sx, (font::GLYPH_W + 1) * int64_t{z.sx}, &x0, &x1);
                if (x0 < x1) runs_.emplace_back(static_cast<int>(x0), static_cast<int>(x1));
            }
            const auto from = runs_.begin() + known;
            std::sort(from, runs_.end());
            auto merged = from;  // overlapping or touching runs become one
            for (auto r = from; r != runs_.end(); ++r) {
                if (merged != from && r->first <= (merged - 1)->second) {
                    (merged - 1)->second = std::max((merged - 1)->second, r->second);
                } else {
                    *merged++ = *r;
                }
            }
            runs_.erase(merged, runs_.end());
            n = static_cast<int>(runs_.size()) - known;
        }
        *first = known;
        *count = n;
    }
    const std::pair<int, int> &run(int i) const { return runs_[static_cast<size_t>(i)]; }

private:
    struct Size {
        int sx, sy;
        std::array<std::vector<int>, 128> first, count;  // per character and row; -1: not yet
    };
    std::vector<Size> sizes_;
    std::vector<std::pair<int, int>> runs_;
};

// One page's drawing, laid out once; row() and rows() are pure and may run for any
// rows, in any order, from any thread.
//
// A row is drawn as a list of runs of one colour on white, in painting order (later
// runs cover earlier ones), and then written out in the page's row format: the cost
// of a row is about that of writing its bytes.
class PageRenderer {
public:
    explicit PageRenderer(const PageSpec &s) : s_(s) {
        if (s.content == Content::Pattern) return;
        // One font pixel: 0.35 mm, at least one device pixel.
        fx_ = std::max(1, s.dpi_x * 35 / 2540);
        fy_ = std::max(1, s.dpi_y * 35 / 2540);
        char buf[96];
        add_text(mm_x(20), mm_y(12), 2, header_text(s));
        snprintf(buf, sizeof buf, "%s - %d DPI - %s", mode_text(s.colortype), s.dpi_x, source_text(s.source, s.duplex));
        add_text(mm_x(20), mm_y(24), 1, buf);
        snprintf(buf, sizeof buf, "THIS IS PAGE %d OF THE SCAN JOB, THE %s OF SHEET %d.", s.page,
                 s.back ? "BACK" : "FRONT", s.sheet);
        const std::string body[] = {
            buf,
            "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG.",
            "PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS: 0123456789.",
            "A TEST DOCUMENT FROM THE SIMULATED SCAN CORE.",
            "EVERY SIDE OF EVERY SHEET CARRIES ITS OWN HEADER.",
        };
        for (size_t i = 0; i < sizeof body / sizeof body[0]; ++i) {
            add_text(mm_x(20), mm_y(36 + 7 * static_cast<int>(i)), 1, body[i]);
        }
        // Ruler numbers (centimetres) beside the long ticks.
        for (int cm = 1; cm * 10 < 1000; ++cm) {
            snprintf(buf, sizeof buf, "%d", cm);
            if (mm_x(cm * 10) < s.w) add_text(mm_x(cm * 10) + fx_, mm_y(5) + fy_, 1, buf, true);
            if (mm_y(cm * 10) < s.h) add_text(mm_x(5) + fx_, mm_y(cm * 10) + fy_, 1, buf, true);
        }
        // The large page number, bottom right.
        snprintf(buf, sizeof buf, "%d", s.page);
        const int scale = 16;
        const int nw = static_cast<int>(strlen(buf)) * font::CELL_W * fx_ * scale - fx_ * scale;
        add_text(s.w - mm_x(20) - nw, s.h - mm_y(20) - font::GLYPH_H * fy_ * scale, scale, buf);
        // The top ruler's ticks: every millimetre across the page.
        for (int mm = 0; s.dpi_x > 0 && mm_x(mm) < s.w; ++mm) {
            const int len = mm % 10 == 0 ? mm_y(5) : mm % 5 == 0 ? mm_y(7) / 2 : mm_y(2);
            ticks_.push_back({mm_x(mm), len});
            longest_tick_ = std::max(longest_tick_, len);
        }
    }

    void row(int y, uint8_t *out) const { rows(y, y + 1, out, 0); }

    // Rows y0 .. y1 - 1, row y at out + (y - y0) * stride: how a whole page is drawn,
    // with one scratch list for all rows and each run of equal pattern rows drawn once.
    // `cache`: letters worked out before (none: worked out for this call).
    void rows(int y0, int y1, uint8_t *out, size_t stride, GlyphCache *cache = nullptr) const {
        const auto bytes = static_cast<size_t>(bytes_per_line(s_.colortype, std::max(0, s_.w)));
        if (s_.content == Content::Pattern) {
            int64_t previous = 0;
            for (int y = y0; y < y1; ++y, out += stride) {
                const int64_t key = pattern_row_key(s_.h, y);
                if (y > y0 && key == previous) {
                    memcpy(out, out - stride, bytes);
                } else {
                    render_row(s_.page, s_.colortype, s_.w, s_.h, y, out);
                }
                previous = key;
            }
            return;
        }
        std::vector<Run> runs;
        GlyphCache own;
        GlyphCache &glyphs = cache != nullptr ? *cache : own;
        const std::vector<int> sizes = sizes_in(glyphs);
        // Rows back to back are whitened in one fill: a large fill runs at memory
        // speed, and the frontend's thread then reads the page faster than one
        // written a row at a time (seen in the delivery benchmark, 1-bit pages most).
        const bool whole = stride == bytes && y1 > y0;
        if (whole) memset(out, 0xFF, bytes * static_cast<size_t>(y1 - y0));
        for (int y = y0; y < y1; ++y, out += stride) {
            paint(y, runs, glyphs, sizes);
            write_row(runs, out, whole);
        }
    }

    // Turns `out`, which holds every row `before` drew, into this page by drawing
    // again only where a text of one page and not of the other reaches (the rows
    // and columns its pen can ink); the rest of a page (rulers, ramp, patches, the
    // body's fixed lines) depends only on its geometry. Next pages of a batch differ
    // in a few texts, so most of a page is left as it is. False, with nothing
    // written, where the two pages differ in more than their texts.
    bool redraw_over(const PageRenderer &before, uint8_t *out, size_t stride, GlyphCache *cache = nullptr) const {
        const PageSpec &a = s_, &b = before.s_;
        if (a.content != Content::Document || b.content != Content::Document || a.w != b.w || a.h != b.h ||
            a.dpi_x != b.dpi_x || a.dpi_y != b.dpi_y || a.colortype != b.colortype ||
            texts_.size() != before.texts_.size() ||
            stride < static_cast<size_t>(bytes_per_line(a.colortype, std::max(0, a.w)))) {
            return false;
        }
        std::vector<Run> runs;
        GlyphCache own;
        GlyphCache &glyphs = cache != nullptr ? *cache : own;
        const std::vector<int> sizes = sizes_in(glyphs);
        for (size_t i = 0; i < texts_.size(); ++i) {
            const Text &now = texts_[i], &was = before.texts_[i];
            if (same_text(now, before, was)) continue;
            const Box n = text_box(now), o = before.text_box(was);
            const int y0 = std::max({0, std::min(n.y0, o.y0)}), y1 = std::min(s_.h, std::max(n.y1, o.y1));
            const int x0 = std::min(n.x0, o.x0), x1 = std::max(n.x1, o.x1);
            if (x0 >= x1) continue;
            for (int y = y0; y < y1; ++y) {
                paint(y, runs, glyphs, sizes);
                write_row(runs, out + static_cast<size_t>(y) * stride, false, x0, x1);
            }
        }
        return true;
    }

private:
    struct Text {
        int x, y, face;
        std::string s;
    };
    // Letters of one size: sx x sy device pixels per font pixel.
    struct Face {
        int sx, sy;
    };
    struct Tick {
        int x, len;
    };
    // Pixels [x0, x1) of one colour.
    struct Run {
        int x0, x1;
        Rgb c;
    };

    int mm_x(int mm) const { return static_cast<int>(int64_t{mm} * s_.dpi_x * 10 / 254); }
    int mm_y(int mm) const { return static_cast<int>(int64_t{mm} * s_.dpi_y * 10 / 254); }
    // `small`: the ruler's numbers, half the body size where the body is large enough.
    void add_text(int x, int y, int scale, std::string s, bool small = false) {
        const int sx = small ? std::max(1, fx_ / 2) : fx_ * scale;
        const int sy = small ? std::max(1, fy_ / 2) : fy_ * scale;
        size_t f = 0;
        while (f < faces_.size() && (faces_[f].sx != sx || faces_[f].sy != sy)) ++f;
        if (f == faces_.size()) faces_.push_back({sx, sy});
        texts_.push_back({x, y, static_cast<int>(f), std::move(s)});
    }

    // Rows [y0, y1) and pixels [x0, x1) of the page (x clipped to it) that a text's
    // pen can reach: the rows `paint` draws it on, the cells' runs as `GlyphCache` cuts them.
    struct Box {
        int y0, y1, x0, x1;
    };
    Box text_box(const Text &t) const {
        const Face &f = faces_[static_cast<size_t>(t.face)];
        const int64_t w = std::max(0, s_.w);
        const int64_t last = t.x + int64_t{static_cast<int>(t.s.size()) - 1} * font::CELL_W * f.sx;
        const int64_t x0 = std::clamp<int64_t>(int64_t{t.x} - f.sx, 0, w);
        const int64_t x1 = t.s.empty() ? x0 : std::clamp<int64_t>(last + (font::GLYPH_W + 1) * int64_t{f.sx}, x0, w);
        return {t.y - f.sy, t.y + font::GLYPH_H * f.sy + f.sy, static_cast<int>(x0), static_cast<int>(x1)};
    }
    bool same_text(const Text &t, const PageRenderer &other, const Text &o) const {
        const Face &f = faces_[static_cast<size_t>(t.face)], &g = other.faces_[static_cast<size_t>(o.face)];
        return t.x == o.x && t.y == o.y && f.sx == g.sx && f.sy == g.sy && t.s == o.s;
    }

    // The cache's index of each of this page's letter sizes.
    std::vector<int> sizes_in(GlyphCache &glyphs) const {
        std::vector<int> at;
        for (const Face &f : faces_) at.push_back(glyphs.size(f.sx, f.sy));
        return at;
    }

    void fill(std::vector<Run> &runs, int64_t x0, int64_t x1, Rgb c) const {
        x0 = std::max<int64_t>(0, x0);
        x1 = std::min<int64_t>(s_.w, x1);
        if (x0 < x1) runs.push_back({static_cast<int>(x0), static_cast<int>(x1), c});
    }

    void paint(int y, std::vector<Run> &runs, GlyphCache &glyphs, const std::vector<int> &sizes) const {
        runs.clear();
        const Rgb black{0, 0, 0};
        const int tick = std::max(1, s_.dpi_x / 150), tick_y = std::max(1, s_.dpi_y / 150);
        auto tick_len_x = [&](int mm) { return mm % 10 == 0 ? mm_x(5) : mm % 5 == 0 ? mm_x(7) / 2 : mm_x(2); };
        // Top ruler: vertical ticks.
        if (y < longest_tick_) {
            for (const Tick &t : ticks_) {
                if (y < t.len) fill(runs, t.x, int64_t{t.x} + tick, black);
            }
        }
        // Left ruler: a horizontal tick on the rows of each millimetre.
        const int mm_row = static_cast<int>(int64_t{y} * 254 / (int64_t{s_.dpi_y} * 10));
        for (int mm = std::max(0, mm_row - 1); mm <= mm_row + 1; ++mm) {
            if (y >= mm_y(mm) && y < mm_y(mm) + tick_y) fill(runs, 0, tick_len_x(mm), black);
        }
        // Gray ramp.
        if (y >= mm_y(80) && y < mm_y(90)) {
            for (int i = 0; i < 16; ++i) {
                const uint8_t v = static_cast<uint8_t>(i * 255 / 15);
                fill(runs, mm_x(20 + 10 * i), mm_x(30 + 10 * i), Rgb{v, v, v});
            }
        }
        // Colour patches.
        if (y >= mm_y(96) && y < mm_y(106)) {
            constexpr Rgb patches[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                       {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
            for (int i = 0; i < 6; ++i) fill(runs, mm_x(20 + 25 * i), mm_x(40 + 25 * i), patches[i]);
        }
        for (const Text &t : texts_) {
            const Face &face = faces_[static_cast<size_t>(t.face)];
            // The pen reaches a little beyond the bitmap's edge pixels.
            const int reach = face.sy;
            if (y < t.y - reach || y >= t.y + font::GLYPH_H * face.sy + reach) continue;
            for (size_t i = 0; i < t.s.size(); ++i) {
                if (font::strokes_of(t.s[i]).empty()) continue;  // a blank
                const int64_t cx = t.x + int64_t{static_cast<int>(i)} * font::CELL_W * face.sx;
                if (cx + (font::GLYPH_W + 1) * face.sx <= 0 || cx - face.sx >= s_.w) continue;
                int first, count;
                glyphs.row(sizes[static_cast<size_t>(t.face)], t.s[i], y - t.y + reach, &first, &count);
                for (int r = first; r < first + count; ++r) {
                    const auto &run = glyphs.run(r);
                    fill(runs, cx + run.first, cx + run.second, black);
                }
            }
        }
    }

    // The runs over a white row, in the page's row format (see pattern.h); `white`:
    // the row's bytes are all 0xFF already. Only pixels [x0, x1) are written where
    // given (redrawing part of a row; the rest keeps its bytes).
    void write_row(const std::vector<Run> &runs, uint8_t *out, bool white, int x0 = 0, int x1 = -1) const {
        const int w = std::max(0, s_.w);
        const bool part = x1 >= 0;
        if (!part) x1 = w;
        const auto clip = [&](const Run &r, int *a, int *b) {
            *a = std::max(r.x0, x0);
            *b = std::min(r.x1, x1);
            return *a < *b;
        };
        int a, b;
        if (is_colour(s_.colortype)) {
            if (!white) memset(out + static_cast<size_t>(x0) * 3, 0xFF, static_cast<size_t>(x1 - x0) * 3);
            for (const Run &r : runs) {
                if (!clip(r, &a, &b)) continue;
                uint8_t *p = out + static_cast<size_t>(a) * 3;
                if (r.c.r == r.c.g && r.c.g == r.c.b) {
                    memset(p, r.c.r, static_cast<size_t>(b - a) * 3);
                    continue;
                }
                for (int x = a; x < b; ++x, p += 3) {
                    p[0] = r.c.r;
                    p[1] = r.c.g;
                    p[2] = r.c.b;
                }
            }
        } else if (is_one_bit(s_.colortype)) {
            const int n = (w + 7) / 8;
            if (part) {
                if (!white && x0 < x1) set_bits(out, x0, x1, true);  // unused bits keep their 0
            } else {
                if (!white) memset(out, 0xFF, static_cast<size_t>(n));
                if (w % 8 != 0) out[n - 1] = static_cast<uint8_t>(0xFF00u >> (w % 8));  // unused bits stay 0
            }
            for (const Run &r : runs) {
                if (clip(r, &a, &b)) set_bits(out, a, b, gray_of(r.c) >= PATTERN_WHITE_FROM);
            }
        } else {
            if (!white) memset(out + x0, 0xFF, static_cast<size_t>(x1 - x0));
            for (const Run &r : runs) {
                if (clip(r, &a, &b)) memset(out + a, gray_of(r.c), static_cast<size_t>(b - a));
            }
        }
    }

    // Pixels [x0, x1) of a 1-bit row white (set) or black (clear).
    static void set_bits(uint8_t *out, int x0, int x1, bool white) {
        // Bits from .. to - 1 of one byte, the most significant first.
        auto mask = [](int from, int to) { return static_cast<uint8_t>((0xFFu >> from) & (0xFF00u >> to)); };
        const int b0 = x0 / 8, b1 = (x1 - 1) / 8;
        if (b0 == b1) {
            const uint8_t m = mask(x0 % 8, (x1 - 1) % 8 + 1);
            out[b0] = static_cast<uint8_t>(white ? out[b0] | m : out[b0] & ~m);
            return;
        }
        const uint8_t first = mask(x0 % 8, 8), last = mask(0, (x1 - 1) % 8 + 1);
        out[b0] = static_cast<uint8_t>(white ? out[b0] | first : out[b0] & ~first);
        out[b1] = static_cast<uint8_t>(white ? out[b1] | last : out[b1] & ~last);
        if (b1 > b0 + 1) memset(out + b0 + 1, white ? 0xFF : 0x00, static_cast<size_t>(b1 - b0 - 1));
    }

    PageSpec s_;
    int fx_ = 1, fy_ = 1;
    std::vector<Text> texts_;
    std::vector<Face> faces_;
    std::vector<Tick> ticks_;
    int longest_tick_ = 0;
};

// Row y of a page, exactly as the core delivers it (see pattern.h for row formats).
inline void page_row(const PageSpec &s, int y, uint8_t *out) { PageRenderer(s).row(y, out); }

}  // namespace simcore
