// Scrambled model-file lines: "?#", two key characters, then the body. Each body
// character of the working range goes through an exchange permutation, a reflection
// and a key-dependent offset wrapped back into the range; everything else is copied.
// The table below is shared by the backend and the tool through this one object file.
#include "scramble.h"

#include <cstddef>
#include <cstring>

namespace {

// Working range: every printable ASCII code; space to tilde.
constexpr int RANGE_LOW = 0x20;
constexpr int RANGE_HIGH = 0x7e;
constexpr int RANGE_SIZE = RANGE_HIGH - RANGE_LOW + 1;

// Reflection around the middle of the range, so that it maps the range onto itself.
constexpr int REFLECTION = RANGE_LOW + RANGE_HIGH;

// Wrap window: one code wider than the range, so its width equals the range size and
// the wrap is a residue modulo that size. Decoding only ever produces values at or
// below RANGE_HIGH, so the window's top code (DEL) is never an output.
constexpr int WINDOW_LOW = RANGE_LOW;
constexpr int WINDOW_HIGH = RANGE_HIGH + 1;
constexpr int WINDOW_WIDTH = WINDOW_HIGH - WINDOW_LOW;
constexpr int MAX_CORRECTIONS = 3;  // each way

constexpr size_t MARKER_LENGTH = 2;  // "?#"
constexpr size_t HEADER_LENGTH = 4;  // marker and the two key characters
constexpr int VARIANTS = 8;
constexpr int MAX_KEY = 0xff;  // key characters are taken as unsigned bytes

using Permutation = int (*)(int);

struct Variant {
    Permutation exchange;
    int fixed_offset;
    int key_index;  // 0: first key character, 1: second
};

// Exchange within groups of codes that share all but the low bits: XOR with a small
// mask. A partner outside the range (only DEL, at the top) leaves the code as it is,
// which keeps every exchange an involution of the range.
constexpr int exchange(int code, int mask) {
    if (code < RANGE_LOW || code > RANGE_HIGH) return code;
    const int partner = code ^ mask;
    return partner > RANGE_HIGH || partner < RANGE_LOW ? code : partner;
}

constexpr int MASK_SWAP1 = 0x1;
constexpr int MASK_SWAP2 = 0x2;
constexpr int MASK_SWAP3 = 0x3;
constexpr int MASK_SWAP4 = 0x5;
constexpr int MASK_SWAP5 = 0x6;
constexpr int MASK_SWAP6 = 0x7;

}  // namespace

extern "C" {

int scramble_swap1(int code) { return exchange(code, MASK_SWAP1); }
int scramble_swap2(int code) { return exchange(code, MASK_SWAP2); }
int scramble_swap3(int code) { return exchange(code, MASK_SWAP3); }
int scramble_swap4(int code) { return exchange(code, MASK_SWAP4); }
int scramble_swap5(int code) { return exchange(code, MASK_SWAP5); }
int scramble_swap6(int code) { return exchange(code, MASK_SWAP6); }

int scramble_rev(int code) { return REFLECTION - code; }

int scramble_add(int code, int offset) {
    int x = code + offset;
    for (int i = 0; i < MAX_CORRECTIONS && x > WINDOW_HIGH; ++i) x -= WINDOW_WIDTH;
    for (int i = 0; i < MAX_CORRECTIONS && x < WINDOW_LOW; ++i) x += WINDOW_WIDTH;
    return x;
}

}  // extern "C"

namespace {

// Fixed offsets stay within 0..30: with any key byte (0..255) the value before the
// wrap then lies between RANGE_LOW - 3 * WINDOW_WIDTH and RANGE_HIGH, so three
// corrections always suffice and the window's top is never reached.
constexpr Variant VARIANT_TABLE[VARIANTS] = {
    {scramble_swap3, 7, 0},  {scramble_swap1, 19, 1}, {scramble_swap5, 3, 1}, {scramble_swap2, 26, 0},
    {scramble_swap6, 12, 1}, {scramble_swap4, 30, 0}, {scramble_swap2, 1, 1}, {scramble_swap4, 15, 0},
};

constexpr bool table_fits_window() {
    for (const Variant &v : VARIANT_TABLE) {
        const int highest = REFLECTION - RANGE_LOW - v.fixed_offset;
        const int lowest = REFLECTION - RANGE_HIGH - MAX_KEY - v.fixed_offset;
        if (highest > RANGE_HIGH || lowest < WINDOW_LOW - MAX_CORRECTIONS * WINDOW_WIDTH) return false;
    }
    return true;
}
static_assert(table_fits_window(), "a variant's offset leaves the wrap window");
static_assert(REFLECTION - RANGE_LOW == RANGE_HIGH, "reflection must map the range onto itself");
static_assert(WINDOW_WIDTH == RANGE_SIZE, "the wrap must be a residue modulo the range size");

bool in_range(int c) { return c >= RANGE_LOW && c <= RANGE_HIGH; }

const Variant &variant_of(unsigned char k1, unsigned char k2) { return VARIANT_TABLE[(k1 + k2) % VARIANTS]; }

bool is_scrambled(const char *line) { return line[0] == '?' && line[1] == '#'; }

}  // namespace

extern "C" {

int decode_sub(const char *line, char *out) {
    if (!is_scrambled(line)) {
        std::strcpy(out, line);
        return 0;
    }
    // A line that ends inside its key characters has no body: yield the empty text
    // rather than read past its end.
    const auto k1 = static_cast<unsigned char>(line[MARKER_LENGTH]);
    const auto k2 = k1 == 0 ? 0 : static_cast<unsigned char>(line[MARKER_LENGTH + 1]);
    if (k1 == 0 || k2 == 0) {
        out[0] = '\0';
        return 0;
    }
    const Variant &v = variant_of(k1, k2);
    const int key = v.key_index == 0 ? k1 : k2;
    const int offset = -key - v.fixed_offset;
    size_t n = 0;
    for (const char *p = line + HEADER_LENGTH; *p != '\0'; ++p) {
        const int c = static_cast<unsigned char>(*p);
        if (!in_range(c)) {
            out[n++] = static_cast<char>(c);
            continue;
        }
        const int x = scramble_add(scramble_rev(v.exchange(c)), offset);
        out[n++] = static_cast<char>(x & 0xff);
    }
    out[n] = '\0';
    return 0;
}

int decode(char *line) {
    constexpr size_t DECODE_BUFFER = 512;  // room for the longest line decoded
    static_assert(DECODE_BUFFER > SCRAMBLE_MAX_LINE);
    if (std::strlen(line) > static_cast<size_t>(SCRAMBLE_MAX_LINE)) return -1;
    char buffer[DECODE_BUFFER];
    decode_sub(line, buffer);
    std::strcpy(line, buffer);
    return 0;
}

int encode(const char *line, char k1, char k2, char *out) {
    const auto u1 = static_cast<unsigned char>(k1);
    const auto u2 = static_cast<unsigned char>(k2);
    if (u1 == 0 || u2 == 0) return -1;  // a NUL key would end the line
    const Variant &v = variant_of(u1, u2);
    const int key = v.key_index == 0 ? u1 : u2;
    out[0] = '?';
    out[1] = '#';
    out[2] = k1;
    out[3] = k2;
    size_t n = HEADER_LENGTH;
    for (const char *p = line; *p != '\0'; ++p) {
        const int c = static_cast<unsigned char>(*p);
        if (!in_range(c)) {
            out[n++] = static_cast<char>(c);
            continue;
        }
        // Decoding takes t = reflected exchange to t - key - offset modulo the range
        // size; so pick the t of the range congruent to c + key + offset and undo the
        // reflection and the (self-inverse) exchange.
        const int t = RANGE_LOW + (c - RANGE_LOW + key + v.fixed_offset) % RANGE_SIZE;
        out[n++] = static_cast<char>(v.exchange(scramble_rev(t)));
    }
    out[n] = '\0';
    return 0;
}

}  // extern "C"
