// Text helpers of the available-scanner list shared by its USB, registry and mDNS steps.
#pragma once

#include <cstring>
#include <strings.h>

namespace enumdev_text {

constexpr char NET_VENDOR[] = "Kavrin";     // the vendor every network scanner is listed with
constexpr char SPACE_SERIES[] = " series";  // product names end in it; model names stop before it

// Ends the text at the first occurrence of word, in any letter case.
inline void cut_at_word(char *text, const char *word) {
    const size_t n = std::strlen(word);
    for (char *p = text; *p != '\0'; ++p) {
        if (strncasecmp(p, word, n) == 0) {
            *p = '\0';
            return;
        }
    }
}

}  // namespace enumdev_text
