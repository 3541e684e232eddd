// The gradient test image the simulated core delivers with `content = pattern`
// (document.h draws the default content and dispatches between the two), shared
// with the tests so they can compute every expected byte. Header-only.
//
// Pixel (x, y) of page p (page numbers from 1) on a w x h page:
//   - a black frame PATTERN_FRAME pixels wide along all four edges;
//   - p black page marks, PATTERN_MARK_W pixels wide every PATTERN_MARK_STEP pixels,
//     in rows PATTERN_MARK_TOP .. PATTERN_MARK_TOP + PATTERN_MARK_H - 1 from x = PATTERN_MARK_LEFT
//     (only the marks that fit inside the frame);
//   - elsewhere red = x * 256 / w, green = y * 256 / h, blue = (p * 50) mod 256.
// Gray is (r + g + b) / 3; the 1-bit types are white where gray >= 128.
// Rows are unpadded, top row first: w * 3 bytes (RGB) for colour, w bytes for gray,
// (w + 7) / 8 bytes for 1-bit, most significant bit = leftmost pixel, a set bit
// meaning white, unused low bits of the last byte 0.
#pragma once

#include <cstdint>

namespace simcore {

constexpr int PATTERN_FRAME = 2;
constexpr int PATTERN_MARK_TOP = 8;
constexpr int PATTERN_MARK_H = 16;
constexpr int PATTERN_MARK_LEFT = 8;
constexpr int PATTERN_MARK_W = 16;
constexpr int PATTERN_MARK_STEP = 24;
constexpr int PATTERN_BLUE_STEP = 50;
constexpr int PATTERN_WHITE_FROM = 128;

// Colour types of the scan-parameter record.
constexpr int COLORTYPE_BW = 1;
constexpr int COLORTYPE_ERRDIFF = 2;
constexpr int COLORTYPE_TRUEGRAY = 3;
constexpr int COLORTYPE_RESERVED = 4;
constexpr int COLORTYPE_COLOR = 5;

struct Rgb {
    uint8_t r, g, b;
};

inline Rgb pattern_rgb(int page, int x, int y, int w, int h) {
    if (x < PATTERN_FRAME || y < PATTERN_FRAME || x >= w - PATTERN_FRAME || y >= h - PATTERN_FRAME) return {0, 0, 0};
    if (y >= PATTERN_MARK_TOP && y < PATTERN_MARK_TOP + PATTERN_MARK_H && x >= PATTERN_MARK_LEFT) {
        const int k = (x - PATTERN_MARK_LEFT) / PATTERN_MARK_STEP;
        if (k < page && (x - PATTERN_MARK_LEFT) % PATTERN_MARK_STEP < PATTERN_MARK_W) return {0, 0, 0};
    }
    return {static_cast<uint8_t>(static_cast<int64_t>(x) * 256 / w),
            static_cast<uint8_t>(static_cast<int64_t>(y) * 256 / h),
            static_cast<uint8_t>((page * PATTERN_BLUE_STEP) & 0xFF)};
}

// Rows of one page with equal keys hold equal bytes: between the top and bottom
// frame a row depends only on its green value and whether it crosses the marks.
inline int64_t pattern_row_key(int h, int y) {
    if (y < PATTERN_FRAME || y >= h - PATTERN_FRAME) return -1;
    const bool marks = y >= PATTERN_MARK_TOP && y < PATTERN_MARK_TOP + PATTERN_MARK_H;
    return static_cast<int64_t>(y) * 256 / h * 2 + (marks ? 1 : 0);
}

inline uint8_t gray_of(Rgb c) { return static_cast<uint8_t>((c.r + c.g + c.b) / 3); }

inline bool is_one_bit(int colortype) { return colortype == COLORTYPE_BW || colortype == COLORTYPE_ERRDIFF; }
inline bool is_colour(int colortype) { return colortype == COLORTYPE_COLOR; }

inline int64_t bytes_per_line(int colortype, int64_t w) {
    if (is_colour(colortype)) return w * 3;
    if (is_one_bit(colortype)) return (w + 7) / 8;
    return w;
}
inline int bit_depth(int colortype) {
    if (is_colour(colortype)) return 24;
    if (is_one_bit(colortype)) return 1;
    return 8;
}

// Writes row y from an arbitrary pixel source px(x, y) -> Rgb.
template <typename Source>
void render_row_from(const Source &px, int colortype, int w, int y, uint8_t *out) {
    if (is_colour(colortype)) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = px(x, y);
            out[3 * x] = c.r;
            out[3 * x + 1] = c.g;
            out[3 * x + 2] = c.b;
        }
    } else if (is_one_bit(colortype)) {
        const int n = (w + 7) / 8;
        for (int i = 0; i < n; ++i) out[i] = 0;
        for (int x = 0; x < w; ++x) {
            if (gray_of(px(x, y)) >= PATTERN_WHITE_FROM) out[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
    } else {
        for (int x = 0; x < w; ++x) out[x] = gray_of(px(x, y));
    }
}

// Row y of the generated page, as the core delivers it.
inline void render_row(int page, int colortype, int w, int h, int y, uint8_t *out) {
    render_row_from([&](int x, int yy) { return pattern_rgb(page, x, yy, w, h); }, colortype, w, y, out);
}

// Pixel edges as the backend announces them: 1/100 mm -> dots, truncated; then
// rounded to the nearest multiple of 16 (halves up) where the backend rounds.
inline int64_t edge_dots(int64_t hundredths_mm, int dpi) { return hundredths_mm * dpi / 2540; }
inline int64_t round16(int64_t v) { return (v + 8) & ~static_cast<int64_t>(15); }

// Pixels between two edges along one axis; `rounded` as the backend does for this axis.
inline int64_t span_dots(int64_t from, int64_t to, int dpi, bool rounded) {
    int64_t a = edge_dots(from, dpi), b = edge_dots(to, dpi);
    if (rounded) {
        a = round16(a);
        b = round16(b);
    }
    if (a == b) b = a + 16;
    return b - a;
}
// Horizontal edges are always rounded; vertical ones except for the 1-bit types.
inline bool rounds_vertically(int colortype) { return !is_one_bit(colortype); }

}  // namespace simcore
