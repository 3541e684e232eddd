// Values a frontend hands to the constraint check, and configuration-file text
// through the tokenising helpers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sanei.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

constexpr size_t VALUE_SIZE = 32;

void string_list(const uint8_t *data, size_t size) {
    static const SANE_String_Const modes[] = {"Color", "Gray", "Gray16", "Lineart", "Halftone", nullptr};
    SANE_Option_Descriptor d{};
    d.type = SANE_TYPE_STRING;
    d.size = VALUE_SIZE;
    d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    d.constraint.string_list = modes;
    char value[VALUE_SIZE] = {};
    // At most 31 bytes are copied into the zeroed buffer, so the value handed over is always
    // terminated.
    memcpy(value, data, size < VALUE_SIZE - 1 ? size : VALUE_SIZE - 1);
    SANE_Word info = 0;
    if (sanei_constrain_value(&d, value, &info) == SANE_STATUS_GOOD) {
        bool listed = false;
        // Compares what the buffer holds after the call, so a value rewritten in place must also
        // be a listed one.
        for (const SANE_String_Const *m = modes; *m != nullptr; ++m) listed |= strcmp(*m, value) == 0;
        check(listed);
    }
    // Checked after a refusal too: the buffer must stay terminated either way.
    check(strnlen(value, VALUE_SIZE) < VALUE_SIZE);
}

void range(const uint8_t *data, size_t size) {
    SANE_Word w[4] = {};
    // The words are min, max, quant and the value, in host byte order. Short input leaves the
    // later ones 0: on a little-endian machine the bytes 05 00 00 00 give min 5 and max 0.
    memcpy(w, data, size < sizeof w ? size : sizeof w);
    const SANE_Range r{w[0], w[1], w[2]};
    SANE_Option_Descriptor d{};
    d.type = SANE_TYPE_INT;
    d.size = sizeof(SANE_Word);
    d.constraint_type = SANE_CONSTRAINT_RANGE;
    d.constraint.range = &r;
    SANE_Word v = w[3];
    SANE_Word info = 0;
    check(sanei_constrain_value(&d, &v, &info) == SANE_STATUS_GOOD);
    // No value can lie within an inverted range, so the bounds are tested only when min <= max.
    // Success is required above in both cases.
    if (r.min <= r.max) check(v >= r.min && v <= r.max);
}

void config_text(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *p = text.c_str();
    const char *end = p + strlen(p);
    while (p != nullptr && *p != '\0') {
        char *word = nullptr;
        const char *next = sanei_config_get_string(p, &word);
        free(word);
        // Requiring next to move past p guarantees that the loop ends, and next may at most reach
        // the terminator.
        check(next != nullptr && next > p && next <= end);
        p = next;
    }
    if (size == 0) return;
    // Unlike the loop above, which ends at the first NUL, the stream covers all size bytes.
    FILE *f = fmemopen(const_cast<char *>(text.data()), size, "r");
    if (f == nullptr) return;
    char line[64];
    while (sanei_config_read(line, sizeof line, f) != nullptr) check(strlen(line) < sizeof line);
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte only picks the target and is not passed on: 'A' (65) gives 2, the
    // configuration text.
    switch (data[0] % 3) {
    case 0: string_list(data + 1, size - 1); break;
    case 1: range(data + 1, size - 1); break;
    default: config_text(data + 1, size - 1); break;
    }
    return 0;
}
