// The registry file's reader and the writer of its lines (the format: registry_file.h).
#include "registry_file.h"

#include <cctype>
#include <cstring>

namespace {

// Turns registry text into RegistryLine records and back. Reading runs from read_chunks through
// parse_registry_chunk, which widens the commas, picks the line's kind and address form, and lets
// scan_fields fill the fields. One record on the stack serves the whole stream, so a visitor must
// copy what it wants to keep.
bool is_blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Widens each of the first three commas so bare and spaced commas read alike.
void widen_commas(const char *in, char (&out)[REGISTRY_FIELD_SIZE]) {
    // Each widened comma adds two characters, so a full chunk needs at most 276 + 3 * 2 + 1 = 283
    // bytes, exactly REGISTRY_FIELD_SIZE.
    constexpr size_t spaced = sizeof REGISTRY_SPACED_COMMA - 1;
    int commas = 0;
    size_t n = 0;
    for (size_t i = 0; i < REGISTRY_CHUNK && in[i] != '\0'; ++i) {
        if (in[i] == ',' && commas < REGISTRY_SPACED_COMMAS) {
            ++commas;
            std::memcpy(out + n, REGISTRY_SPACED_COMMA, spaced);
            n += spaced;
        } else {
            out[n++] = in[i];
        }
    }
    out[n] = '\0';
}

// The "DEVICE=%s , %s , %s , KEY=%s " reading of sscanf: a blank in the pattern
// skips any white space, %s takes a run of non-white characters (and fails at the
// end of the text); stops at the first mismatch.
void scan_fields(const char *s, const char *pattern, char *const fields[], size_t count) {
    size_t k = 0;
    for (const char *p = pattern; *p != '\0'; ++p) {
        if (is_blank(*p)) {
            while (is_blank(*s)) ++s;
        } else if (p[0] == '%' && p[1] == 's') {
            ++p;
            while (is_blank(*s)) ++s;
            if (*s == '\0') return;
            const char *begin = s;
            while (*s != '\0' && !is_blank(*s)) ++s;
            // The copy has no length check of its own: a run cannot outgrow the text it comes
            // from, and each field is as large as that text's buffer.
            if (k < count) {
                const auto n = static_cast<size_t>(s - begin);
                std::memcpy(fields[k], begin, n);
                fields[k][n] = '\0';
            }
            ++k;
        } else {
            // With "DEVICE=My Office , ..." the name becomes "My", then the pattern's comma meets
            // "O" and the remaining fields stay untouched.
            if (*s != *p) return;
            ++s;
        }
    }
}

bool starts_with(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

}  // namespace

void parse_registry_chunk(const char *chunk, RegistryLine *line) {
    // Clearing first is what leaves unread fields empty and address_kind at REGISTRY_NO_ADDRESS,
    // as scan_fields may stop early and read_chunks reuses the record.
    std::memset(line, 0, sizeof *line);
    char text[REGISTRY_FIELD_SIZE];
    widen_commas(chunk, text);
    line->kind = REGISTRY_SKIPPED;
    line->remark = text[0] == '\n' || text[0] == '#' || text[0] == '[';
    if (line->remark || std::strchr(text, '=') == nullptr) return;
    if (!starts_with(text, REGISTRY_DEVICE_KEY)) {
        if (!starts_with(text, REGISTRY_LOG_KEY)) {
            line->kind = REGISTRY_UNKNOWN;
        } else {
            line->remark = true;
        }
        return;
    }
    line->kind = REGISTRY_DEVICE;
    const char *pattern;
    // The key may stand anywhere in the text, so address_kind can be set while address stays
    // empty; callers cannot take one as proof of the other.
    if (std::strstr(text, REGISTRY_IP_KEY) != nullptr) {
        line->address_kind = REGISTRY_IP;
        pattern = "DEVICE=%s , %s , %s , IP-ADDRESS=%s ";
    } else if (std::strstr(text, REGISTRY_NODE_KEY) != nullptr) {
        line->address_kind = REGISTRY_NODE;
        pattern = "DEVICE=%s , %s , %s , NODENAME=%s ";
    } else {
        return;
    }
    char *const fields[] = {line->name, line->model, line->identifier, line->address};
    scan_fields(text, pattern, fields, sizeof fields / sizeof fields[0]);
}

namespace {

void read_chunks(FILE *file, RegistryVisit visit, void *context, bool skipped_too) {
    char chunk[REGISTRY_CHUNK + 1];
    RegistryLine line;
    int number = 1;
    while (std::fgets(chunk, sizeof chunk, file) != nullptr) {
        parse_registry_chunk(chunk, &line);
        line.line_number = number;
        // A 300-character line arrives as two chunks; the first holds no line break, so both carry
        // the same number.
        if (std::strchr(chunk, '\n') != nullptr) ++number;
        if (skipped_too || line.kind != REGISTRY_SKIPPED) visit(line, context);
    }
}

}  // namespace

void read_registry_lines(FILE *file, RegistryVisit visit, void *context) { read_chunks(file, visit, context, false); }

void read_all_registry_lines(FILE *file, RegistryVisit visit, void *context) {
    read_chunks(file, visit, context, true);
}

int format_registry_line(char *out, size_t size, const char *name, const char *model, const char *identifier,
                         RegistryAddressKind kind, const char *address) {
    // Any kind but REGISTRY_NODE, REGISTRY_NO_ADDRESS included, is written in the address form.
    const char *key = kind == REGISTRY_NODE ? REGISTRY_NODE_KEY : REGISTRY_IP_KEY;
    // The text ends in a blank without a line break, and a result of size or more means it was cut
    // short.
    return std::snprintf(out, size, "%s%s%s%s%s%s%s%s%s ", REGISTRY_DEVICE_KEY, name, REGISTRY_SPACED_COMMA, model,
                         REGISTRY_SPACED_COMMA, identifier, REGISTRY_SPACED_COMMA, key, address);
}
