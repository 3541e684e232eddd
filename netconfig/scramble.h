// Scrambled model-file lines: "?#", two key characters, then the scrambled body.
#pragma once

extern "C" {

constexpr int SCRAMBLE_MAX_LINE = 496;  // longer lines are left as read

int decode(char *line);
int decode_sub(const char *line, char *out);
// Inverse of decode_sub for the given key characters: writes "?#" k1 k2 body into out
// (out needs strlen(line) + 5 bytes).
int encode(const char *line, char k1, char k2, char *out);

int scramble_swap1(int code);
int scramble_swap2(int code);
int scramble_swap3(int code);
int scramble_swap4(int code);
int scramble_swap5(int code);
int scramble_swap6(int code);
int scramble_rev(int code);
int scramble_add(int code, int offset);

}  // extern "C"
