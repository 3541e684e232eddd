// SANE utility routines: status texts, option constraints, configuration files.
#include "sanei.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "bugchk.h"

namespace {

// ---- status texts ----------------------------------------------------------

constexpr std::array<const char *, 12> STATUS_TEXT = {
    "Success",                             // SANE_STATUS_GOOD
    "Operation not supported",             // SANE_STATUS_UNSUPPORTED
    "Operation was cancelled",             // SANE_STATUS_CANCELLED
    "Device busy",                         // SANE_STATUS_DEVICE_BUSY
    "Invalid argument",                    // SANE_STATUS_INVAL
    "End of file reached",                 // SANE_STATUS_EOF
    "Document feeder jammed",              // SANE_STATUS_JAMMED
    "Document feeder out of documents",    // SANE_STATUS_NO_DOCS
    "Scanner cover is open",               // SANE_STATUS_COVER_OPEN
    "Error during device I/O",             // SANE_STATUS_IO_ERROR
    "Out of memory",                       // SANE_STATUS_NO_MEM
    "Access to resource has been denied",  // SANE_STATUS_ACCESS_DENIED
};
// Texts for unknown codes share this one buffer, as frontends expect of SANE.
constexpr size_t UNKNOWN_STATUS_BUFFER = 80;
char unknown_status[UNKNOWN_STATUS_BUFFER];

// ---- configuration files ---------------------------------------------------

constexpr const char DEFAULT_SEARCH_LIST[] = ".:/usr/local/etc/sane.d";
constexpr char DIR_SEPARATOR = '/';
// A path to try holds at most this many characters plus the terminator.
constexpr size_t CONFIG_PATH_BUFFER = 4096;
// SANE_CONFIG_DIR names a handful of directories; a list longer than this is
// refused rather than cut, so no directory is ever tried under a wrong name.
constexpr size_t SEARCH_LIST_BUFFER = 32768;

char search_list[SEARCH_LIST_BUFFER];
bool search_list_usable = false;
bool search_list_decided = false;

void debug_config(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void debug_config(int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    sanei_debug_msg(level, sanei_debug_sanei_config, "sanei_config", fmt, ap);
    va_end(ap);
}

// The C locale's white space, whatever locale the frontend runs in.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void decide_search_list() {
    sanei_init_debug("sanei_config", &sanei_debug_sanei_config);
    const char *env = getenv("SANE_CONFIG_DIR");
    int n;
    if (env == nullptr) {
        n = snprintf(search_list, sizeof search_list, "%s", DEFAULT_SEARCH_LIST);
    } else {
        const size_t len = strlen(env);
        if (len > 0 && env[len - 1] == ':')
            n = snprintf(search_list, sizeof search_list, "%s%s", env, DEFAULT_SEARCH_LIST);
        else
            n = snprintf(search_list, sizeof search_list, "%s", env);
    }
    search_list_usable = n >= 0 && static_cast<size_t>(n) < sizeof search_list;
}

}  // namespace

extern "C" {

SANE_String_Const sane_strstatus(SANE_Status status) {
    const auto code = static_cast<int>(status);
    if (code >= 0 && static_cast<size_t>(code) < STATUS_TEXT.size()) return STATUS_TEXT[static_cast<size_t>(code)];
    snprintf(unknown_status, sizeof unknown_status, "Unknown SANE status code %d", code);
    return unknown_status;
}

SANE_Status sanei_constrain_value(const SANE_Option_Descriptor *opt, void *value, SANE_Word *info) {
    if (opt == nullptr || value == nullptr) return SANE_STATUS_INVAL;

    switch (opt->constraint_type) {
    case SANE_CONSTRAINT_RANGE: {
        const SANE_Range *r = opt->constraint.range;
        if (r == nullptr) return SANE_STATUS_INVAL;
        auto *word = static_cast<SANE_Word *>(value);
        const SANE_Word w = *word;
        if (w < r->min) {
            *word = r->min;
            if (info != nullptr) *info |= SANE_INFO_INEXACT;
        }
        if (w > r->max) {
            *word = r->max;
            if (info != nullptr) *info |= SANE_INFO_INEXACT;
        }
        if (r->quant != 0) {
            // 64 bits: x - min and the products overflow 32 bits for wide ranges.
            const int64_t x = *word;
            const int64_t min = r->min;
            const int64_t max = r->max;
            const int64_t q = r->quant;
            int64_t v = min + q * ((x - min + q / 2) / q);
            // Rounding up can leave the range when its width is no multiple of the
            // step: step down to the highest value the quantisation still reaches.
            if (v > max) {
                const int64_t step = q > 0 ? q : -q;
                v -= step * ((v - max + step - 1) / step);
            }
            if (v < min) v = min;
            if (v != x) {
                *word = static_cast<SANE_Word>(v);
                if (info != nullptr) *info |= SANE_INFO_INEXACT;
            }
        }
        return SANE_STATUS_GOOD;
    }
    case SANE_CONSTRAINT_WORD_LIST: {
        const SANE_Word *list = opt->constraint.word_list;
        if (list == nullptr) return SANE_STATUS_INVAL;
        const SANE_Word w = *static_cast<SANE_Word *>(value);
        for (SANE_Word i = 1; i <= list[0]; ++i)
            if (list[i] == w) return SANE_STATUS_GOOD;
        return SANE_STATUS_INVAL;
    }
    case SANE_CONSTRAINT_STRING_LIST: {
        const SANE_String_Const *list = opt->constraint.string_list;
        if (list == nullptr || list[0] == nullptr) return SANE_STATUS_INVAL;
        auto *text = static_cast<char *>(value);
        const size_t n = strlen(text);
        int matches = 0;
        const char *last = nullptr;
        for (size_t i = 0; list[i] != nullptr; ++i) {
            const size_t len = strlen(list[i]);
            if (len < n || strncasecmp(list[i], text, n) != 0) continue;
            if (len == n) {
                // Same length as the value, so the copy cannot overrun it.
                if (strcmp(list[i], text) != 0) memcpy(text, list[i], n + 1);
                return SANE_STATUS_GOOD;
            }
            ++matches;
            last = list[i];
        }
        if (matches != 1) return SANE_STATUS_INVAL;
        // Completing an abbreviation lengthens the value: it must fit the option's buffer.
        if (opt->size <= 0 || strlen(last) >= static_cast<size_t>(opt->size)) return SANE_STATUS_INVAL;
        memcpy(text, last, strlen(last) + 1);
        return SANE_STATUS_GOOD;
    }
    default: return SANE_STATUS_GOOD;
    }
}

FILE *sanei_config_open(const char *filename) {
    if (!search_list_decided) {
        search_list_decided = true;
        decide_search_list();
    }
    if (filename == nullptr) return nullptr;

    if (search_list_usable) {
        const char *start = search_list;
        for (;;) {
            const char *colon = strchr(start, ':');
            const size_t len = colon != nullptr ? static_cast<size_t>(colon - start) : strlen(start);
            char path[CONFIG_PATH_BUFFER];
            const int n = snprintf(path, sizeof path, "%.*s%c%s", static_cast<int>(len), start, DIR_SEPARATOR,
                                   filename);
            // A path that does not fit would name another file: skip it.
            if (n >= 0 && static_cast<size_t>(n) < sizeof path) {
                debug_config(4, "sanei_config_open: attempting to open `%s'\n", path);
                FILE *f = fopen(path, "r");
                if (f != nullptr) {
                    debug_config(3, "sanei_config_open: using file `%s'\n", path);
                    return f;
                }
            }
            if (colon == nullptr) break;
            start = colon + 1;
        }
    }
    debug_config(2, "sanei_config_open: could not find config file `%s'\n", filename);
    return nullptr;
}

char *sanei_config_read(char *str, int n, FILE *stream) {
    if (str == nullptr || stream == nullptr || n <= 0) return nullptr;
    if (fgets(str, n, stream) == nullptr) return nullptr;

    size_t len = strlen(str);
    while (len > 0 && is_space(str[len - 1])) str[--len] = '\0';
    size_t lead = 0;
    while (is_space(str[lead])) ++lead;
    if (lead > 0) memmove(str, str + lead, len - lead + 1);
    return str;
}

const char *sanei_config_skip_whitespace(const char *str) {
    if (str == nullptr) return nullptr;
    while (is_space(*str)) ++str;
    return str;
}

const char *sanei_config_get_string(const char *str, char **string_const) {
    // The copy is the caller's and is released with free(): system allocator.
    if (string_const != nullptr) *string_const = nullptr;
    str = sanei_config_skip_whitespace(str);
    if (str == nullptr) return nullptr;

    const char *start = str;
    const char *end;
    if (*str == '"') {
        start = str + 1;
        end = strchr(start, '"');
        if (end == nullptr) return start + strlen(start);  // no closing quote: no string
        if (string_const != nullptr) *string_const = strndup(start, static_cast<size_t>(end - start));
        return end + 1;
    }
    end = start;
    while (*end != '\0' && !is_space(*end)) ++end;
    if (string_const != nullptr) *string_const = strndup(start, static_cast<size_t>(end - start));
    return end;
}

}  // extern "C"
