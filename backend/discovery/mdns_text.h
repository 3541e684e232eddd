// Text from the network (service names, TXT values) as the browse checks it: valid
// UTF-8 without control characters (C0, DEL, C1) may reach a list, a frontend or the
// trace; anything else is replaced or escaped, and cuts fall between characters.
#pragma once

#include <cstddef>
#include <cstring>

namespace mdns_text {

// Bytes of the character at p (n bytes available): 1 to 4 for a valid UTF-8 character
// that is not a control character, 0 otherwise (overlong forms and surrogates included).
inline size_t clean_char(const unsigned char *p, size_t n) {
    const unsigned c = p[0];
    if (c < 0x80) return c >= 0x20 && c != 0x7f ? 1 : 0;
    size_t len;
    unsigned min;
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
        min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (n < len) return 0;
    unsigned cp = c & (0x7fu >> len);
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3fu);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    if (cp >= 0x80 && cp <= 0x9f) return 0;  // C1 controls
    return len;
}

// True when the n bytes are clean text throughout.
inline bool is_clean(const char *text, size_t n) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < n;) {
        const size_t len = clean_char(p + i, n - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

inline bool is_clean(const char *text) { return is_clean(text, strlen(text)); }

// The longest prefix of text of at most max bytes that ends between two characters.
inline size_t cut_length(const char *text, size_t max) {
    const size_t len = strnlen(text, max + 1);
    if (len <= max) return len;  // nothing cut
    size_t n = max;
    // Back off over continuation bytes to the start of the character that was cut.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
    return n;
}

// Copies n bytes of text into dst (size bytes, always NUL-terminated), each control
// character and each byte that is not part of a character replaced by '?'; false when
// something was replaced.
inline bool clean_copy(char *dst, size_t size, const char *src, size_t n) {
    const auto *p = reinterpret_cast<const unsigned char *>(src);
    bool clean = true;
    size_t o = 0;
    for (size_t i = 0; i < n && o + 1 < size;) {
        const size_t len = clean_char(p + i, n - i);
        if (len == 0) {
            dst[o++] = '?';
            clean = false;
            // A C1 control is one character of two bytes, and one '?'.
            i += p[i] == 0xc2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9f ? 2 : 1;
        } else {
            if (o + len >= size) break;
            memcpy(dst + o, src + i, len);
            o += len;
            i += len;
        }
    }
    dst[o] = '\0';
    return clean;
}

// Text for a trace line: clean characters as they are, a backslash doubled, every
// other byte as \xNN; so one entry stays one line and the bytes can be told apart.
struct Escaped {
    static constexpr size_t SIZE = 512;
    char text[SIZE];
    const char *c_str() const { return text; }
};

inline Escaped escaped(const char *src) {
    Escaped out{};
    if (src == nullptr) return out;
    const auto *p = reinterpret_cast<const unsigned char *>(src);
    const size_t n = strlen(src);
    constexpr char HEX[] = "0123456789abcdef";
    constexpr char ELLIPSIS[] = "...";
    constexpr size_t ROOM = Escaped::SIZE - sizeof ELLIPSIS;
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        const size_t len = clean_char(p + i, n - i);
        const size_t need = len == 0 ? 4 : p[i] == '\\' ? 2 : len;
        if (o + need > ROOM) {
            memcpy(out.text + o, ELLIPSIS, sizeof ELLIPSIS);
            return out;
        }
        if (len == 0) {
            out.text[o++] = '\\';
            out.text[o++] = 'x';
            out.text[o++] = HEX[p[i] >> 4];
            out.text[o++] = HEX[p[i] & 0xf];
            ++i;
        } else if (p[i] == '\\') {
            out.text[o++] = '\\';
            out.text[o++] = '\\';
            ++i;
        } else {
            memcpy(out.text + o, src + i, len);
            o += len;
            i += len;
        }
    }
    out.text[o] = '\0';
    return out;
}

}  // namespace mdns_text
