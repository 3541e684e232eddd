// Profile parser: "key = value" lines, '#' comments, numbers decimal or 0x hex,
// lists separated by blanks or commas.
#include "profile.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace simcore {

// The built-in profile is ordinary profile text that goes through parse_profile first, and a file
// named by the environment is then applied on top of the result, key by key. A user profile
// therefore lists only what differs, or begins with "base = empty" to drop all of this. A bad line
// in here makes load_profile fail with "default profile" as the origin. Once parsed, the data is
// read back through the Profile methods and describe_capabilities.
const char DEFAULT_PROFILE[] = R"(# A duplex document feeder with a flatbed.
usb = 3b19:0100 3b19:0200 3b19:1000 3b19:0050
net = *
connection = 1
content = document
sheets = 3
sheet.size = 21000 29700
cap.category = 2
cap.resolutions = 100 150 200 300 400 600 0 0 0 0 0
cap.color.bw = 1
cap.color.errdiff = 1
cap.color.truegray = 1
cap.color.unused = 0
cap.color.24bit = 1
cap.maxsize.flatbed = 21590 29700
cap.maxsize.adf = 21590 35560
cap.maxsize.duplex = 21590 35560
cap.maxsize.unit = 1
cap.area2 = 0 0 0 0 0 0 0 0 1
cap.paperids = 0 1 2 3 4 5
cap.flatbed = 1
cap.adf = 1
cap.duplex = 1
cap.cardslot = 0
cap.adf.align = 1
cap.margin.left = 0
cap.margin.right = 0
cap.margin.top = 0
cap.margin.bottom = 0
cap.margin.unit = 1
cap.autocrop = 0
cap.deskew = 2 0 0
cap.groundcolor = 0 0 0 0
cap.blank.cap = 2
cap.blank.level.cap = 2
cap.blank.level.max = 90
cap.blank.level.min = 10
cap.blank.level.def = 30
cap.multifeed = 2
)";

// Capability-record fields the profile can write: offset, type, elements, stride.
const CapField CAP_FIELDS[] = {
    {"cap.category", 136, FieldType::I32, 1, 4},        {"cap.resolutions", 180, FieldType::I32, 11, 4},
    {"cap.color.bw", 224, FieldType::U8, 1, 1},         {"cap.color.errdiff", 225, FieldType::U8, 1, 1},
    {"cap.color.truegray", 226, FieldType::U8, 1, 1},   {"cap.color.unused", 227, FieldType::U8, 1, 1},
    {"cap.color.24bit", 228, FieldType::U8, 1, 1},      {"cap.maxsize.flatbed", 232, FieldType::I32, 2, 4},
    {"cap.maxsize.adf", 240, FieldType::I32, 2, 4},     {"cap.maxsize.duplex", 248, FieldType::I32, 2, 4},
    {"cap.maxsize.unit", 264, FieldType::I32, 1, 4},    {"cap.area2", 268, FieldType::I32, 9, 4},
    {"cap.paperids", 304, FieldType::I32, 27, 4},       {"cap.paperids.count", 412, FieldType::U32, 1, 4},
    {"cap.flatbed", 436, FieldType::U8, 1, 1},          {"cap.adf", 437, FieldType::U8, 1, 1},
    {"cap.duplex", 438, FieldType::U8, 1, 1},           {"cap.cardslot", 439, FieldType::U8, 1, 1},
    {"cap.adf.align", 456, FieldType::I32, 1, 4},       {"cap.margin.left", 472, FieldType::I32, 1, 4},
    {"cap.margin.right", 476, FieldType::I32, 1, 4},    {"cap.margin.top", 480, FieldType::I32, 1, 4},
    {"cap.margin.bottom", 484, FieldType::I32, 1, 4},   {"cap.margin.unit", 488, FieldType::I32, 1, 4},
    {"cap.autocrop", 492, FieldType::I32, 1, 4},        {"cap.deskew", 496, FieldType::I32, 3, 4},
    {"cap.groundcolor", 644, FieldType::I32, 4, 8},     {"cap.blank.cap", 936, FieldType::I32, 1, 4},
    {"cap.blank.level.cap", 944, FieldType::I32, 1, 4}, {"cap.blank.level.max", 952, FieldType::I32, 1, 4},
    {"cap.blank.level.min", 956, FieldType::I32, 1, 4}, {"cap.blank.level.def", 960, FieldType::I32, 1, 4},
    {"cap.multifeed", 976, FieldType::I32, 1, 4},
};
// Derived from the table, so a new row needs no second edit.
const size_t NUM_CAP_FIELDS = sizeof CAP_FIELDS / sizeof CAP_FIELDS[0];

namespace {

// The names set_key accepts after "result."; a misspelt one is an error instead of an entry nobody
// looks up. The list is separate from the "block." names: StartScanning is in both, while
// ReadImageData and AbortScanning can block but take no forced result.
constexpr const char *RESULT_OPS[] = {
    "Initialize",    "SelectDevice",  "GetSelectedDevInfo", "QueryDeviceCapabilities", "GetPushScanParameter",
    "StartScanning", "FreeImageData", "EnumerateDevice",    "GetIccProfile",
};

// Stripping '\r' lets files with CRLF line ends parse, since getline removes only the '\n'. A
// string of nothing but blanks becomes empty, which parse_profile relies on to skip blank and
// comment-only lines.
std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Runs of separators count as one, so "1, 2" gives two items and an empty item cannot be written.
std::vector<std::string> split_list(const std::string &s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == ',') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last item has no separator after it, so the loop has not stored it yet.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Accepts -2147483648 to 4294967295, so a 32-bit field can be written in signed or unsigned form;
// callers narrow the range further. Trailing characters are an error, and v is left unset on
// failure.
bool parse_int(const std::string &s, int64_t &v) {
    if (s.empty()) return false;
    // The strto functions set errno on overflow but do not clear it on success, so an old value
    // would look like a failure here.
    errno = 0;
    char *end = nullptr;
    // The size test sends a bare "0x" to the decimal branch, which stops at the 'x' and rejects
    // it. "-0x10" ends the same way, so hex values cannot carry a leading minus.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (hex) {
        const unsigned long long u = strtoull(s.c_str() + 2, &end, 16);
        if (errno != 0 || *end != '\0' || end == s.c_str() + 2 || u > 0xFFFFFFFFull) return false;
        v = static_cast<int64_t>(u);
        return true;
    }
    const long long l = strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || l < INT32_MIN || l > 0xFFFFFFFFll) return false;
    v = l;
    return true;
}

// False for an empty list as well as for a bad item. After a failure `out` may hold the items
// before the bad one, so use it only when this returns true.
bool parse_ints(const std::string &s, std::vector<int64_t> &out) {
    out.clear();
    for (const auto &t : split_list(s)) {
        int64_t v;
        if (!parse_int(t, v)) return false;
        out.push_back(v);
    }
    return !out.empty();
}

// Stores the low byte first whatever the host's byte order: 300 (0x12C) as I32 becomes 2C 01 00
// 00. Each byte is also marked in cap_mask, and the two arrays must change together. There is no
// bounds check, so the caller must make sure the offset plus the type's size fits the record.
void write_cap(Profile &p, size_t off, FieldType t, int64_t v) {
    // Going through uint32_t makes -1 and 4294967295 produce the same four bytes.
    const auto u = static_cast<uint32_t>(v);
    const size_t n = type_size(t);
    for (size_t i = 0; i < n; ++i) {
        p.cap[off + i] = static_cast<uint8_t>(u >> (8 * i));
        p.cap_mask[off + i] = 1;
    }
}

// The reverse of write_cap, used for the value "fill". The byte is zeroed along with its mask, so
// cap_i32 and cap_u8 do not return a stale number for a field no longer written.
void unwrite_cap(Profile &p, size_t off, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        p.cap[off + i] = 0;
        p.cap_mask[off + i] = 0;
    }
}

bool parse_hex16(const std::string &s, uint16_t &v) {
    char *end = nullptr;
    errno = 0;
    const unsigned long u = strtoul(s.c_str(), &end, 16);
    // The empty string needs its own test: strtoul leaves `end` at the terminator and returns 0,
    // which would otherwise pass as a valid id.
    if (s.empty() || errno != 0 || *end != '\0' || u > 0xFFFF) return false;
    v = static_cast<uint16_t>(u);
    return true;
}

// "page.N.rest" / "sheet.N.rest": the number and the rest, or false.
bool numbered_key(const std::string &key, const char *prefix, int &n, std::string &rest) {
    const size_t pl = strlen(prefix);
    if (key.compare(0, pl, prefix) != 0) return false;
    // For "page.12.data" the prefix is 5 characters and the dot is at 7, giving the number "12"
    // and the rest "data". Without a second dot everything after the prefix is the number and the
    // rest is empty.
    const size_t dot = key.find('.', pl);
    const std::string num = key.substr(pl, dot == std::string::npos ? std::string::npos : dot - pl);
    int64_t v;
    // Numbers start at 1. The prefix alone is not enough to match: "sheet.size" fails here because
    // "size" is no number.
    if (!parse_int(num, v) || v < 1 || v > 100000) return false;
    n = static_cast<int>(v);
    rest = dot == std::string::npos ? "" : key.substr(dot + 1);
    return true;
}

// "devinfo = <hex>": the first bytes of the device-information record, the rest 0.
bool set_devinfo(Profile &p, const std::string &value, std::string &why) {
    // Two digits make one byte, so an odd count is refused; the length test also keeps rec[i / 2]
    // inside the array.
    if (value.size() % 2 != 0 || value.size() / 2 > DEVINFO_RECORD_SIZE) {
        why = "expects up to " + std::to_string(DEVINFO_RECORD_SIZE) + " bytes as hex digits";
        return false;
    }
    // Filled locally and copied only at the end, so a bad digit leaves the previous devinfo
    // untouched.
    std::array<uint8_t, DEVINFO_RECORD_SIZE> rec{};
    for (size_t i = 0; i < value.size(); i += 2) {
        const std::string pair = value.substr(i, 2);
        // strtoul would accept a blank or a sign, as in "+1", so both characters are checked
        // first.
        if (!isxdigit(static_cast<unsigned char>(pair[0])) || !isxdigit(static_cast<unsigned char>(pair[1]))) {
            why = "expects hex digits";
            return false;
        }
        rec[i / 2] = static_cast<uint8_t>(strtoul(pair.c_str(), nullptr, 16));
    }
    p.devinfo = rec;
    p.has_devinfo = true;
    return true;
}

// A number from lo to hi, or false with the reason in `why`.
bool int_in(const std::string &value, int64_t lo, int64_t hi, int64_t &v, std::string &why) {
    // parse_int may already have stored an out-of-range number in v, so callers read v only when
    // this returns true.
    if (!parse_int(value, v) || v < lo || v > hi) {
        why = "expects a number from " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
    }
    return true;
}

// Ten minutes; the common upper limit of the delay and block keys.
constexpr int64_t MAX_DELAY_MS = 600000;

// "page.N.<rest>" keys.
bool set_page_key(PagePlan &pg, const std::string &rest, const std::string &value, std::string &why) {
    int64_t v = 0;
    std::vector<int64_t> list;
    if (rest == "result") {
        if (!int_in(value, INT32_MIN, 0xFFFFFFFFll, v, why)) return false;
        // Any 32-bit value, 0 included, is a possible result, so a separate flag records that the
        // key was given. The same holds for nodeliver and number below.
        pg.has_result = true;
        pg.result = static_cast<uint32_t>(v);
        return true;
    }
    if (rest == "nodeliver") {
        if (!int_in(value, 0, 255, v, why)) return false;
        pg.has_nodeliver = true;
        pg.nodeliver = static_cast<uint8_t>(v);
        return true;
    }
    // The comma expression runs only if int_in succeeded and ends in true, so storing 0 does not
    // read as a failure. No flag is needed: page_plan takes a negative `data` as not given.
    if (rest == "data") return int_in(value, 0, 1, v, why) && (pg.data = static_cast<int>(v), true);
    if (rest == "file") {
        // Kept as written and not opened here; resolve_page_files adds the profile's directory
        // later.
        pg.file = value;
        return true;
    }
    if (rest == "pixels") {
        constexpr int64_t MAX_SIDE = 1 << 20;  // far beyond any page; keeps the size arithmetic in range
        // Zero is allowed but negatives are not, because page_plan takes a negative pixels_w as
        // not given. Width and lines are set together, so that one test covers both.
        if (!parse_ints(value, list) || list.size() != 2 || list[0] < 0 || list[1] < 0 || list[0] > MAX_SIDE ||
            list[1] > MAX_SIDE) {
            why = "expects pixels per line and lines";
            return false;
        }
        pg.pixels_w = static_cast<int32_t>(list[0]);
        pg.lines = static_cast<int32_t>(list[1]);
        return true;
    }
    if (rest == "delay.receiving") return int_in(value, 0, MAX_DELAY_MS, v, why) && (pg.delay_receiving = v, true);
    if (rest == "delay.waitnext") return int_in(value, 0, MAX_DELAY_MS, v, why) && (pg.delay_waitnext = v, true);
    if (rest == "number") {
        if (!int_in(value, INT32_MIN, INT32_MAX, v, why)) return false;
        pg.has_number = true;
        pg.number = static_cast<int32_t>(v);
        return true;
    }
    why = "unknown page key";
    return false;
}

// "job.J.<rest>" keys: the job's delays and its pages.
bool set_job_key(JobPlan &job, const std::string &rest, const std::string &value, std::string &why) {
    int64_t v = 0;
    int n;
    std::string page_rest;
    if (rest == "delay.insert") return int_in(value, 0, MAX_DELAY_MS, v, why) && (job.delay_insert = v, true);
    if (rest == "delay.receiving") return int_in(value, 0, MAX_DELAY_MS, v, why) && (job.delay_receiving = v, true);
    if (rest == "delay.waitnext") return int_in(value, 0, MAX_DELAY_MS, v, why) && (job.delay_waitnext = v, true);
    // Keys nest: for "job.2.page.3.data" set_key has removed "job.2.", this call removes
    // "page.3.", and set_page_key sees "data". Indexing the map creates the page's plan on first
    // use.
    if (numbered_key(rest, "page.", n, page_rest)) return set_page_key(job.pages[n], page_rest, value, why);
    why = "a job takes delay.insert, delay.receiving, delay.waitnext and page.N keys";
    return false;
}

// Applies one key; a later line for the same key replaces the earlier value. On failure p may
// already be partly changed, for example with its usb list cleared, so a false return means the
// profile is not to be used. count_given lives in parse_profile because it must last from line to
// line.
bool set_key(Profile &p, const std::string &key, const std::string &value, bool &count_given, std::string &why) {
    int64_t v = 0;
    std::vector<int64_t> list;
    // Leaves the number in the v captured by reference, which the one-line keys below then store.
    auto one_int = [&](int64_t lo, int64_t hi) { return int_in(value, lo, hi, v, why); };

    if (key.compare(0, 4, "cap.") == 0) {
        // Raw keys reach any offset of the record, including those without a row in CAP_FIELDS.
        if (key.compare(0, 9, "cap.raw8.") == 0 || key.compare(0, 10, "cap.raw32.") == 0) {
            // Index 7 is the first digit after "cap.raw", either '8' or '3'. It also decides where
            // the offset text starts, at 9 or at 10.
            const bool wide = key[7] == '3';
            int64_t off;
            // The end of the write is checked, not just its start: a 32-bit write must begin at
            // least 4 bytes before the end of the record.
            if (!parse_int(key.substr(wide ? 10 : 9), off) || off < 0 ||
                off + (wide ? 4 : 1) > static_cast<int64_t>(CAP_RECORD_SIZE)) {
                why = "offset outside the capability record";
                return false;
            }
            if (value == "fill") {
                unwrite_cap(p, static_cast<size_t>(off), wide ? 4 : 1);
                return true;
            }
            if (!one_int(wide ? INT32_MIN : 0, wide ? 0xFFFFFFFFll : 255)) return false;
            write_cap(p, static_cast<size_t>(off), wide ? FieldType::I32 : FieldType::U8, v);
            return true;
        }
        for (const auto &f : CAP_FIELDS) {
            if (key != f.key) continue;
            if (value == "fill") {
                for (int i = 0; i < f.count; ++i) unwrite_cap(p, f.offset + i * f.stride, type_size(f.type));
                return true;
            }
            // Fewer numbers than the field has elements is allowed; more would run into the fields
            // behind it.
            if (!parse_ints(value, list) || static_cast<int>(list.size()) > f.count) {
                why = "expects up to " + std::to_string(f.count) + " numbers, or fill";
                return false;
            }
            // Elements not listed keep the caller's fill.
            for (int i = 0; i < f.count; ++i) unwrite_cap(p, f.offset + i * f.stride, type_size(f.type));
            for (size_t i = 0; i < list.size(); ++i) {
                // Only bytes need a range check, as parse_int already limits values to 32 bits.
                if (f.type == FieldType::U8 && (list[i] < 0 || list[i] > 255)) {
                    why = "a byte runs from 0 to 255";
                    return false;
                }
                write_cap(p, f.offset + i * f.stride, f.type, list[i]);
            }
            if (key == "cap.paperids.count") count_given = true;
            // The count at offset 412 follows the list unless this text has already set it: the
            // default's six ids 0 to 5 write 6. An explicit count survives a later cap.paperids
            // line, and one given after the list simply overwrites the derived number.
            if (key == "cap.paperids" && !count_given) {
                write_cap(p, 412, FieldType::U32, static_cast<int64_t>(list.size()));
            }
            return true;
        }
        why = "unknown capability field";
        return false;
    }
    // parse_profile handles a leading base itself, so one that gets here came after another key.
    if (key == "base") {
        why = "base must come first";
        return false;
    }
    if (key == "usb") {
        // The list replaces the previous one rather than adding to it, so a user profile does not
        // inherit the default ids.
        p.usb.clear();
        if (value == "none") return true;
        for (const auto &t : split_list(value)) {
            const size_t colon = t.find(':');
            UsbId id{};
            if (colon == std::string::npos || !parse_hex16(t.substr(0, colon), id.vendor) ||
                !parse_hex16(t.substr(colon + 1), id.product)) {
                why = "expects vendor:product in hex";
                return false;
            }
            p.usb.push_back(id);
        }
        return true;
    }
    if (key == "net") {
        p.net.clear();
        // Cleared with the names, otherwise the default's "*" would stay in force behind an
        // explicit list. "*" and names may be mixed.
        p.net_any = false;
        if (value == "none") return true;
        for (const auto &t : split_list(value)) {
            if (t == "*")
                p.net_any = true;
            else
                p.net.push_back(t);
        }
        return true;
    }
    if (key == "devinfo") return set_devinfo(p, value, why);
    if (key == "connection") return one_int(0, 255) && (p.connection = static_cast<int>(v), true);
    if (key == "adf_inserted") return one_int(-1, INT32_MAX) && (p.adf_inserted = static_cast<int>(v), true);
    if (key == "pushscan.set") return one_int(0, 255) && (p.pushscan_set = static_cast<uint8_t>(v), true);
    if (key == "pushscan.duplex")
        return one_int(INT32_MIN, INT32_MAX) && (p.pushscan_duplex = static_cast<int32_t>(v), true);
    if (key == "content") {
        if (value == "document")
            p.content = Content::Document;
        else if (value == "pattern")
            p.content = Content::Pattern;
        else {
            why = "expects document or pattern";
            return false;
        }
        return true;
    }
    if (key == "sheets") return one_int(0, 10000) && (p.sheets = static_cast<int>(v), true);
    if (key == "refill") return one_int(0, 1) && (p.refill = v != 0, true);
    if (key == "delay.receiving") return one_int(0, MAX_DELAY_MS) && (p.delay_receiving = v, true);
    if (key == "delay.waitnext") return one_int(0, MAX_DELAY_MS) && (p.delay_waitnext = v, true);
    if (key == "delay.insert") return one_int(0, MAX_DELAY_MS) && (p.delay_insert = v, true);
    if (key == "sheet.size") {
        // Both sides must be positive; 21000 29700 is 210 x 297 mm, an A4 sheet.
        if (!parse_ints(value, list) || list.size() != 2 || list[0] <= 0 || list[1] <= 0) {
            why = "expects width and height in 1/100 mm";
            return false;
        }
        p.sheet_w = static_cast<int32_t>(list[0]);
        p.sheet_h = static_cast<int32_t>(list[1]);
        return true;
    }
    if (key == "abort") {
        if (value == "stop") p.abort = AbortBehaviour::Stop;
        else if (value == "ignore") p.abort = AbortBehaviour::Ignore;
        else if (value == "fail") p.abort = AbortBehaviour::Fail;
        else {
            why = "expects stop, ignore or fail";
            return false;
        }
        return true;
    }
    if (key.compare(0, 6, "block.") == 0) {
        const std::string op = key.substr(6);
        // Checked by exact name, so a misspelt operation is reported instead of stored without
        // effect.
        if (op != "StartScanning" && op != "ReadImageData" && op != "AbortScanning") {
            why = "only StartScanning, ReadImageData and AbortScanning block";
            return false;
        }
        return one_int(0, MAX_DELAY_MS) && (p.blocks[op] = v, true);
    }
    if (key.compare(0, 7, "result.") == 0) {
        const std::string op = key.substr(7);
        for (const char *name : RESULT_OPS) {
            if (op == name) {
                if (!one_int(INT32_MIN, 0xFFFFFFFFll)) return false;
                p.results[op] = static_cast<uint32_t>(v);
                return true;
            }
        }
        why = "no forced result for this operation";
        return false;
    }
    int n;
    std::string rest;
    if (numbered_key(key, "sheet.", n, rest)) {
        if (rest != "size" || !parse_ints(value, list) || list.size() != 2 || list[0] <= 0 || list[1] <= 0) {
            why = "expects sheet.N.size = width height";
            return false;
        }
        p.sheet_sizes[n] = {static_cast<int32_t>(list[0]), static_cast<int32_t>(list[1])};
        return true;
    }
    // These plans apply to page n of any job; page_plan lays the job's own page keys over them.
    if (numbered_key(key, "page.", n, rest)) return set_page_key(p.pages[n], rest, value, why);
    if (numbered_key(key, "job.", n, rest)) return set_job_key(p.jobs[n], rest, value, why);
    why = "unknown key";
    return false;
}

}  // namespace

// Reads the bytes in the order write_cap stores them, without depending on host byte order or
// alignment. off + 4 must not pass the end of the record.
int32_t Profile::cap_i32(size_t off) const {
    uint32_t u = 0;
    for (size_t i = 0; i < 4; ++i) u |= static_cast<uint32_t>(cap[off + i]) << (8 * i);
    return static_cast<int32_t>(u);
}
uint8_t Profile::cap_u8(size_t off) const { return cap[off]; }

// Merges the layers into a copy, leaving the stored plans alone. A job's own page keys win over
// the shared page.N keys, item by item. Delays then fall back to the job's and last to the
// profile's. With page.2.delay.waitnext = 100 and job.1.delay.waitnext = 500, page 2 of job 1
// waits 100, because a page setting beats a job setting even when it is the shared one.
PagePlan Profile::page_plan(int job, int n) const {
    // find, not operator[], which would insert an empty plan and is not available in a const
    // method.
    const auto wide = pages.find(n);
    PagePlan pg = wide != pages.end() ? wide->second : PagePlan{};
    const auto j = jobs.find(job);
    if (j != jobs.end()) {
        const auto own = j->second.pages.find(n);
        if (own != j->second.pages.end()) {
            const PagePlan &o = own->second;
            if (o.has_result) pg.has_result = true, pg.result = o.result;
            if (o.has_nodeliver) pg.has_nodeliver = true, pg.nodeliver = o.nodeliver;
            if (o.data >= 0) pg.data = o.data;
            if (!o.file.empty()) pg.file = o.file;
            if (o.pixels_w >= 0) pg.pixels_w = o.pixels_w, pg.lines = o.lines;
            if (o.has_number) pg.has_number = true, pg.number = o.number;
            if (o.delay_receiving >= 0) pg.delay_receiving = o.delay_receiving;
            if (o.delay_waitnext >= 0) pg.delay_waitnext = o.delay_waitnext;
        }
        // Must come after the page's own values are merged, since it fills only a delay that is
        // still negative.
        if (pg.delay_receiving < 0) pg.delay_receiving = j->second.delay_receiving;
        if (pg.delay_waitnext < 0) pg.delay_waitnext = j->second.delay_waitnext;
    }
    // Outside the job block, so a job without any keys gets the profile's delays too.
    if (pg.delay_receiving < 0) pg.delay_receiving = delay_receiving;
    if (pg.delay_waitnext < 0) pg.delay_waitnext = delay_waitnext;
    return pg;
}

// The insert delay has no page level: the job's value if given, 0 included, otherwise the
// profile's.
int64_t Profile::job_delay_insert(int job) const {
    const auto j = jobs.find(job);
    return j != jobs.end() && j->second.delay_insert >= 0 ? j->second.delay_insert : delay_insert;
}

// Builds one line such as "category=2 resolutions=100,150,..." in table order. rec must hold the
// whole record: the table reads up to byte 979, the end of cap.multifeed.
std::string describe_capabilities(const uint8_t *rec) {
    std::string out;
    for (const auto &f : CAP_FIELDS) {
        out += out.empty() ? "" : " ";
        // Skips the "cap." that starts every key in the table.
        out += f.key + 4;
        out += '=';
        for (int i = 0; i < f.count; ++i) {
            // The stride can be larger than the element: cap.groundcolor takes 4 bytes at 644,
            // 652, 660 and 668.
            const size_t off = f.offset + i * f.stride;
            int64_t v;
            if (f.type == FieldType::U8) {
                v = rec[off];
            } else {
                uint32_t u = 0;
                for (size_t b = 0; b < 4; ++b) u |= static_cast<uint32_t>(rec[off + b]) << (8 * b);
                // Four FF bytes print as 4294967295 for U32 and as -1 for I32.
                v = f.type == FieldType::U32 ? static_cast<int64_t>(u) : static_cast<int64_t>(static_cast<int32_t>(u));
            }
            if (i != 0) out += ',';
            out += std::to_string(v);
        }
    }
    return out;
}

// Applies the text on top of whatever p already holds and stops at the first error, leaving the
// earlier lines in effect. `origin` only labels messages, which read like "name:4: sheets: expects
// a number from 0 to 10000".
bool parse_profile(const std::string &text, const std::string &origin, Profile &p, std::string &error) {
    std::istringstream in(text);
    std::string line;
    int lineno = 0;
    // Starts afresh for each text, so a count set in one text does not stop a later text's id list
    // from updating it.
    bool count_given = false;
    bool first_key = true;
    while (std::getline(in, line)) {
        ++lineno;
        const size_t hash = line.find('#');
        // A '#' starts a comment anywhere on the line, so no value, not even a file name, can
        // contain one.
        if (hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        // Splits at the first '=', so a value may contain further ones.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            error = origin + ":" + std::to_string(lineno) + ": expected key = value";
            return false;
        }
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        // "base = empty" as the first key starts from a device that writes nothing.
        if (first_key && key == "base") {
            first_key = false;
            if (value == "empty") {
                // Drops everything set so far, including the default profile that load_profile
                // applied before; "base = default" keeps it.
                p = Profile{};
            } else if (value != "default") {
                error = origin + ":" + std::to_string(lineno) + ": base is default or empty";
                return false;
            }
            continue;
        }
        // Cleared by whatever key comes first, so a later base line reaches set_key and is
        // refused.
        first_key = false;
        std::string why;
        if (!set_key(p, key, value, count_given, why)) {
            error = origin + ":" + std::to_string(lineno) + ": " + key + ": " + why;
            return false;
        }
    }
    return true;
}

// Makes relative page files relative to the profile instead of the working directory. Run it once
// per profile: with "conf/a.txt", "p.png" becomes "conf/p.png", and a second run would make it
// "conf/conf/p.png".
void resolve_page_files(Profile &p, const std::string &profile_path) {
    const size_t slash = profile_path.rfind('/');
    // A profile path without a slash lies in the working directory, where relative names already
    // resolve correctly.
    if (slash == std::string::npos) return;
    const std::string dir = profile_path.substr(0, slash + 1);
    auto resolve = [&](std::map<int, PagePlan> &pages) {
        for (auto &entry : pages) {
            std::string &file = entry.second.file;
            if (!file.empty() && file[0] != '/') file = dir + file;
        }
    };
    resolve(p.pages);
    // Pages under a job have their own plans and need the same treatment, as page_plan may pick
    // the file from either.
    for (auto &job : p.jobs) resolve(job.second.pages);
}

bool load_profile(Profile &p, std::string &error) {
    // Starts clean, so nothing from an earlier load into the same object remains.
    p = Profile{};
    if (!parse_profile(DEFAULT_PROFILE, "default profile", p, error)) return false;
    const char *path = getenv("KAVRIN1_SIMCORE_PROFILE");
    // An unset and an empty variable both mean the default profile alone, which counts as success.
    // A path that cannot be opened is an error, not a silent fallback.
    if (path == nullptr || *path == '\0') return true;

    std::ifstream f(path);
    if (!f) {
        error = std::string(path) + ": cannot read the profile";
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    // Read after the default, so its keys override it; an empty file changes nothing and succeeds.
    if (!parse_profile(ss.str(), path, p, error)) return false;
    // Has to follow the parsing, which is what fills in the file names.
    resolve_page_files(p, path);
    return true;
}

}  // namespace simcore
