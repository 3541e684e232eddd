// Scrambled model-file lines (being written: lines pass unchanged for now).
#include "scramble.h"

#include <cstring>

extern "C" {

int decode_sub(const char *line, char *out) {
    std::strcpy(out, line);
    return 0;
}

int decode(char *line) {
    if (std::strlen(line) > static_cast<size_t>(SCRAMBLE_MAX_LINE)) return -1;
    return 0;
}

int encode(const char *line, char k1, char k2, char *out) {
    out[0] = '?';
    out[1] = '#';
    out[2] = k1;
    out[3] = k2;
    std::strcpy(out + 4, line);
    return 0;
}

int scramble_swap1(int code) { return code; }
int scramble_swap2(int code) { return code; }
int scramble_swap3(int code) { return code; }
int scramble_swap4(int code) { return code; }
int scramble_swap5(int code) { return code; }
int scramble_swap6(int code) { return code; }
int scramble_rev(int code) { return code; }
int scramble_add(int code, int offset) { return code + offset; }

}  // extern "C"
