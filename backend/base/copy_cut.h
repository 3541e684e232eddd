// Copying text into the fixed-size fields of the backend's records.
#pragma once

#include <cstddef>

// Copies at most size - 1 bytes of src (none of a null src) and always terminates dst;
// a size of 0 writes nothing.
inline void copy_cut(char *dst, const char *src, size_t size) {
    if (size == 0) return;
    size_t n = 0;
    if (src != nullptr) {
        while (n + 1 < size && src[n] != '\0') {
            dst[n] = src[n];
            ++n;
        }
    }
    dst[n] = '\0';
}
