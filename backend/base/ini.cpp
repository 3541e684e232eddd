// Backend settings file: key=value lines, read afresh at every call so that an
// edited file takes effect at the next sane_init (or the next scan job).
#include "ini.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bugchk.h"
#include "regular_file.h"

namespace {

constexpr const char MODULE_NAME[] = "ini";

// Lines are examined in pieces of this many characters; a longer physical line
// reads as several lines.
constexpr int LINE_PIECE_CHARS = 126;

// An integer value is read as text into a buffer of this size first, which caps
// it at 14 characters plus the line break.
constexpr int INT_VALUE_BUFFER = 16;

// Copies the default, or the empty text, zero-filling the rest of the buffer.
void use_default(char *buffer, int size, const char *default_text) {
    strncpy(buffer, default_text != nullptr ? default_text : "", static_cast<size_t>(size));
}

}  // namespace

extern "C" {

const char *const KAVRIN1_INI_PATH = "/usr/local/etc/sane.d/kavrin1.ini";

char *get_inifile_string(const char *key, char *buffer, int size, const char *default_text) {
    if (size <= 0 || key == nullptr || buffer == nullptr) {
        ERROR_DETECT();
        return nullptr;
    }
    if (default_text != nullptr && strlen(default_text) + 1 > static_cast<size_t>(size)) {
        ERROR_DETECT();
        return nullptr;
    }

    FILE *f = open_input_file(KAVRIN1_INI_PATH);
    if (f == nullptr) {
        use_default(buffer, size, default_text);
        return buffer;
    }

    const size_t keylen = strlen(key);
    char piece[LINE_PIECE_CHARS + 1];
    bool matched = false;
    while (fgets(piece, sizeof piece, f) != nullptr) {
        if (piece[0] == '#') continue;
        if (strncmp(piece, key, keylen) != 0 || piece[keylen] != '=') continue;

        char *value = piece + keylen + 1;
        // n counts the line break as read, so a value of size-1 characters fits
        // only on a last line that has none.
        const size_t n = strlen(value);
        if (n > 0 && (value[n - 1] == '\n' || value[n - 1] == '\r')) value[n - 1] = '\0';
        if (n < static_cast<size_t>(size)) {
            strncpy(buffer, value, static_cast<size_t>(size));
        } else {
            use_default(buffer, size, default_text);
        }
        matched = true;
        break;  // the first matching line decides, even when its value was too long
    }
    if (!matched) use_default(buffer, size, default_text);
    fclose(f);
    return buffer;
}

int get_inifile_int(const char *key, int default_value) {
    char text[INT_VALUE_BUFFER];
    if (get_inifile_string(key, text, sizeof text, "0") == nullptr) return default_value;
    // atoi's rules without its undefined behaviour on overflow: 14 digits fit a long.
    return static_cast<int>(strtol(text, nullptr, 10));
}

}  // extern "C"

FILE *open_input_file(const char *path, int *why) {
    int error = 0;
    FILE *f = open_regular_file(path, &error);
    if (error == NOT_REGULAR_FILE) LOG3("%s is not a regular file: ignored", path);
    if (why != nullptr) *why = error;
    return f;
}
