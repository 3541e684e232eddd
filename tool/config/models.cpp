// The tool's model list, read from the model directory and Kvsane.ini with the
// tool's own rules: white space removed, nine fields, defaults for the rest.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <new>
#include <string>
#include <vector>

#include "scramble.h"
#include "tool.h"
#include "vendor.h"

namespace {

constexpr size_t MODEL_CHUNK = 1023;  // a longer line is read as several
constexpr const char SECTION[] = "[Support Model]";
constexpr size_t MODEL_FIELDS = 9;
constexpr size_t MAX_ID_FIELD = 55;
constexpr size_t MAX_NAME = 127;
constexpr size_t MAX_CM = 63;
constexpr size_t MAX_COMPARED = 511;
constexpr int ABSENT = 65535;  // what a missing field reads as
constexpr int UNREADABLE_TYPE = 0;
constexpr int UNREADABLE_RE_WE = -1;
constexpr uint32_t DEFAULT_PRODUCT = 0xffff;
constexpr int TYPE_SPLIT = 100;  // TYPE keeps its last two digits apart from the hundreds

// Kept in the order read. Duplicates are not removed, and find_model_id takes the first match, so
// an earlier record hides a later one of the same name.
std::vector<ModelRecord> g_models;
bool g_models_loaded = false;

bool ends_with(const char *s, const char *suffix) {
    const size_t n = strlen(s), m = strlen(suffix);
    return n >= m && strcmp(s + n - m, suffix) == 0;
}

// %x of scanf: optional sign and 0x, hex digits, wrapping into 32 bits.
bool scan_hex(const char *&s, uint32_t &value) {
    // Without digits both value and s stay as they were, so the caller's default survives a bad
    // field.
    char *end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(s, &end, 16);
    if (end == s) return false;
    value = static_cast<uint32_t>(v);
    s = end;
    return true;
}

bool literal(const char *&s, const char *text) {
    const size_t n = strlen(text);
    if (strncmp(s, text, n) != 0) return false;
    s += n;
    return true;
}

// "0x%x:0x%x" or "0x%x", filling what the text supplies.
void parse_id(const std::string &field, ModelRecord &r) {
    const std::string f = field.substr(0, MAX_ID_FIELD);
    const char *s = f.c_str();
    // "0x4b0:0x12" sets vendor to 0x4b0, then product to 0x12. "0x12" alone sets just the product
    // and leaves the vendor at its default, as "12" without the prefix does for both.
    if (f.find(":0x") != std::string::npos) {
        if (literal(s, "0x") && scan_hex(s, r.vendor) && literal(s, ":0x")) scan_hex(s, r.product);
    } else if (literal(s, "0x")) {
        scan_hex(s, r.product);
    }
}

int parse_decimal(const std::string &field, int unreadable) {
    const char *s = field.c_str();
    char *end = nullptr;
    const long v = strtol(s, &end, 10);
    if (end == s) return unreadable;
    // Trailing text is ignored, so "12ab" gives 12. The detour through unsigned long keeps the low
    // bits of a number too large for int.
    return static_cast<int>(static_cast<unsigned long>(v));
}

// Blanks inside a field go too, so a name "A 10" is stored as "A10"; the line end disappears the
// same way.
std::string without_blanks(const char *line) {
    std::string out;
    for (const char *p = line; *p != '\0'; ++p)
        if (strchr(" \t\n\r\f", *p) == nullptr) out += *p;
    return out;
}

std::string without_spaces(const char *text) {
    std::string out;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p != ' ') out += *p;
    return out.substr(0, MAX_COMPARED);
}

void read_model_file(const char *path) {
    FILE *f = open_input(path);
    if (f == nullptr) return;
    read_model_stream(f, g_models);
    fclose(f);
}

}  // namespace

ModelRecord parse_model_line(const char *line) {
    ModelRecord r;
    r.vendor = KAVRIN_USB_VENDOR_ID;
    r.product = DEFAULT_PRODUCT;
    const std::string text = without_blanks(line);
    std::vector<std::string> fields;
    size_t start = 0;
    // At least one field is pushed even for empty text, so fields[0] exists below. Anything after
    // a ninth comma is dropped, and an empty field between commas still counts as present.
    while (fields.size() < MODEL_FIELDS) {
        const size_t comma = text.find(',', start);
        fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    const auto present = [&fields](size_t i) { return i < fields.size(); };

    parse_id(fields[0], r);
    const int type = present(1) ? parse_decimal(fields[1], UNREADABLE_TYPE) : ABSENT;
    // 203 becomes type 3 with hundreds 2. A missing field goes through the same split: 65535
    // becomes 35 and 655.
    r.type = type % TYPE_SPLIT;
    r.type_hundreds = type / TYPE_SPLIT;
    r.type2 = present(2) ? parse_decimal(fields[2], UNREADABLE_TYPE) : ABSENT;
    if (present(3)) r.name = fields[3].substr(0, MAX_NAME);
    r.re = present(4) ? parse_decimal(fields[4], UNREADABLE_RE_WE) : ABSENT;
    r.we = present(5) ? parse_decimal(fields[5], UNREADABLE_RE_WE) : ABSENT;
    for (size_t i = 0; i < 3; ++i)
        if (present(6 + i)) r.cm[i] = fields[6 + i].substr(0, MAX_CM);
    return r;
}

void read_model_stream(FILE *f, std::vector<ModelRecord> &records) {
    char buf[MODEL_CHUNK + 1];
    bool in_section = false;
    while (fgets(buf, sizeof buf, f) != nullptr) {
        // Decoding has to come before the section test, since the header line may be scrambled as
        // well.
        decode(buf);  // leaves lines it cannot take (too long, not scrambled) as read
        if (!in_section) {
            in_section = strncmp(buf, SECTION, strlen(SECTION)) == 0;
            continue;
        }
        const char *p = buf;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\n' || *p == '#') continue;
        // The next header ends the whole read, so a second section of the same name further down
        // is not seen.
        if (*p == '[') break;
        try {
            records.push_back(parse_model_line(p));
        } catch (const std::bad_alloc &) {
            // A record that cannot be kept is skipped; the rest of the file still counts.
        }
    }
}

std::string format_model_record(const ModelRecord &r) {
    const std::string head = "MODEL:" + printable(r.name);
    char numbers[160];
    // The hundreds of TYPE are not shown. A missing RE or WE prints as 0xffff, an unreadable one
    // as 0xffffffff. The name and CM texts stay out of this fixed buffer because printable can
    // lengthen them.
    snprintf(numbers, sizeof numbers, ",ID:0x%x:0x%x,TYPE:%d,%d,RE:0x%x,WE:0x%x CM:", r.vendor, r.product, r.type,
             r.type2, static_cast<unsigned>(r.re), static_cast<unsigned>(r.we));
    return head + numbers + printable(r.cm[0]) + "," + printable(r.cm[1]) + "," + printable(r.cm[2]) + "\n";
}

extern "C" void load_model_list() {
    if (g_models_loaded) return;
    // Set before reading, so a missing directory or file is not tried again until free_model_list
    // clears the flag.
    g_models_loaded = true;
    if (DIR *d = opendir(TOOL_MODEL_DIR)) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.' || !ends_with(e->d_name, ".ini")) continue;
            const std::string path = std::string(TOOL_MODEL_DIR) + "/" + e->d_name;
            read_model_file(path.c_str());
        }
        closedir(d);
    }
    // Read last, and even when the directory cannot be opened; its records therefore lose to equal
    // names from the directory.
    read_model_file(TOOL_EXTRA_MODEL_FILE);
}

extern "C" void free_model_list() {
    g_models.clear();
    g_models.shrink_to_fit();
    g_models_loaded = false;
}

// Searches just what load_model_list has already read. Spaces are ignored on both sides, but case
// and quotes count: add_net_scanner passes the model in double quotes, so the stored name must
// carry them too. On 0 the outputs are untouched.
extern "C" int find_model_id(const char *model_text, uint32_t *vendor, uint32_t *product) {
    const std::string wanted = without_spaces(model_text);
    for (const ModelRecord &r : g_models) {
        if (without_spaces(r.name.c_str()) != wanted) continue;
        *vendor = r.vendor;
        *product = r.product;
        return 1;
    }
    return 0;
}

// Does not load by itself: without an earlier load_model_list it prints nothing.
extern "C" void print_model_list() {
    for (const ModelRecord &r : g_models) fputs(format_model_record(r).c_str(), stdout);
}
