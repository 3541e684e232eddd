// kavrin1-record: records a scanner, seen through the scan core exactly as the
// backend sees it, as a profile of the simulated core. The backend's own code
// drives the core (the same wrapper, records, discovery and scan job); the
// recording core (record_core.cpp) keeps what the core answers.
#include <sane/sane.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "device.h"
#include "enumdev.h"
#include "kavrin1.h"
#include "document.h"
#include "profile.h"
#include "record.h"
#include "record_args.h"
#include "record_guard.h"
#include "record_output.h"
#include "scan.h"
#include "vcsdkwrapper.h"

namespace {

using recorder::rec;

using namespace recorder;

// Timing is measured through the backend's status poll: closer than one poll apart
// two delays cannot be told apart, so a page keeps the job's delay within it.
constexpr double DELAY_TOLERANCE_MS = POLL_INTERVAL_USEC / 1000.0;
constexpr size_t READ_CHUNK = 64 * 1024;

// The statuses the timeline estimate tells apart.
constexpr int32_t ST_NEXT = VC_WAITINGNEXTPAGE, ST_RECEIVING = VC_RECEIVING, ST_READY = VC_XFERREADY,
                  ST_INSERT = VC_WAITINGDOCUMENTINSERTION;
// Page results whose top byte is this are the device's own page conditions
// (no documents, jam, cover open); any other non-zero top byte is the core failing.
constexpr uint32_t DEVICE_CONDITION_TOP = 0x01;
constexpr int RESULT_TOP_SHIFT = 24;
constexpr int32_t ADF_LOADED = 2;           // IsAdfInserted: paper in the feeder
constexpr int32_t ADF_FOLLOWS_SHEETS = -1;  // profile: the answer follows the feeder's load

// The scan settings the recorder passes on, by the backend's option names, in the
// order they are set (the area's range depends on the source).
OutputDir out;
bool backend_up = false;  // sane_init has run and sane_exit has not
int no_progress_limit = NO_PROGRESS_LIMIT_SECONDS;  // --timeout, for the guard's last message

void backend_exit() {
    backend_up = false;
    sane_kavrin1_exit();
}

// Every failure ends here: the backend ends a running job and unloads the core
// (within the grace period), then nothing is left half written.
[[noreturn]] void fail_with(int code, const std::string &message) {
    fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
    guard_ending(code);
    guard_settle();
    if (backend_up) backend_exit();
    out.discard();
    guard_stop();
    const int sig = guard_signal();
    if (sig != 0) end_by({code, sig});
    exit(code);
}

[[noreturn]] void die(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void die(int code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    fail_with(code, buf);
}

std::string signal_name(int sig) {
    const char *abbrev = sigabbrev_np(sig);
    return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// A stop signal that came while the main flow was busy: the run ends here.
void stop_if_signalled() {
    const int sig = guard_signal();
    if (sig != 0) fail_with(EXIT_CORE, "stopped by " + signal_name(sig) + "; nothing recorded");
}

// The grace period is over and the main flow is still inside the backend or the core.
void give_up(const Ending &e, bool timed_out) {
    out.discard();
    const std::string why = e.signal != 0 ? "stopped by " + signal_name(e.signal)
                            : timed_out   ? "the core showed no progress for " + std::to_string(no_progress_limit) + " s"
                                          : "the recording failed";
    fprintf(stderr, "%s: %s, and the core does not end the job within %d s; nothing recorded\n", PROGRAM, why.c_str(),
            ABANDON_GRACE_SECONDS);
    end_by(e);
}

// ---- The backend's device list ----

struct Listed {
    const TDevice *node;
    const AVAILABLE_SCANNER *entry;
};

std::vector<Listed> listed_devices() {
    const SANE_Device **list = nullptr;
    sane_kavrin1_get_devices(&list, SANE_FALSE);
    std::vector<Listed> v;
    for (const TDevice *n = devBase.first; n != nullptr; n = n->next) {
        const AVAILABLE_SCANNER *e = select_available_scanner(n->index);
        if (e != nullptr) v.push_back({n, e});
    }
    return v;
}

std::string usb_id(const AVAILABLE_SCANNER *e) {
    USB_ADDRESS a;
    memcpy(&a, e->address, sizeof a);
    char id[16];
    snprintf(id, sizeof id, "%04x:%04x", a.vendor_id, a.product_id);
    return id;
}

std::string net_address(const AVAILABLE_SCANNER *e) {
    const char *t = reinterpret_cast<const char *>(e->address);
    return std::string(t, strnlen(t, sizeof e->address));
}

// What a frontend names the scanner through SANE's dll backend.
std::string frontend_name(const TDevice *n) { return std::string("kavrin1:") + n->sane.name; }

void print_list(const std::vector<Listed> &v) {
    if (v.empty()) fprintf(stderr, "%s: the backend lists no scanner\n", PROGRAM);
    for (const auto &d : v) {
        if (d.entry->type == CONNECTION_USB) {
            printf("%s\t%s %s\tusb=%s\n", frontend_name(d.node).c_str(), d.node->sane.vendor, d.node->sane.model,
                   usb_id(d.entry).c_str());
        } else {
            printf("%s\t%s %s\tnet=%s address=%s\n", frontend_name(d.node).c_str(), d.node->sane.vendor,
                   d.node->sane.model, d.entry->registered_name, net_address(d.entry).c_str());
        }
    }
}

// Every name --list shows for a scanner selects it: the device name (with or
// without the dll backend's prefix), the registered name and the vendor and model
// (in any case), the USB id or the network name and address, also as --list
// prints them (usb=..., net=..., address=...).
bool names_device(const Listed &d, const std::string &id) {
    const bool usb = d.entry->type == CONNECTION_USB;
    const std::string vendor_model = std::string(d.node->sane.vendor) + " " + d.node->sane.model;
    std::vector<std::pair<std::string, bool>> names = {
        {d.node->sane.name, false}, {frontend_name(d.node), false}, {d.entry->name, true},
        {d.node->sane.model, true}, {vendor_model, true}};
    if (usb) {
        names.push_back({usb_id(d.entry), true});
        names.push_back({"usb=" + usb_id(d.entry), true});
    } else {
        names.push_back({d.entry->registered_name, true});
        names.push_back({"net=" + std::string(d.entry->registered_name), true});
        names.push_back({net_address(d.entry), true});
        names.push_back({"address=" + net_address(d.entry), true});
    }
    for (const auto &n : names) {
        if (!n.first.empty() && (n.second ? strcasecmp(id.c_str(), n.first.c_str()) == 0 : id == n.first)) return true;
    }
    return false;
}

const Listed &find_device(const std::vector<Listed> &v, const std::string &id) {
    std::vector<const Listed *> hits;
    for (const auto &d : v) {
        if (names_device(d, id)) hits.push_back(&d);
    }
    const std::string shown = printable(id);
    if (hits.empty()) die(EXIT_DEVICE, "no scanner %s among those the backend lists (see --list)", shown.c_str());
    if (hits.size() > 1) {
        die(EXIT_DEVICE, "%s names %zu scanners; give the device name from --list", shown.c_str(), hits.size());
    }
    return *hits.front();
}

// ---- The scan job ----

int option_index(SANE_Handle h, const std::string &name) {
    for (int i = 1;; ++i) {
        const SANE_Option_Descriptor *d = sane_kavrin1_get_option_descriptor(h, i);
        if (d == nullptr) return -1;
        if (d->name != nullptr && name == d->name) return i;
    }
}

// An option's value (or an element of its constraint) as text; strings quoted.
std::string value_text(const SANE_Option_Descriptor *d, const void *v) {
    if (d->type == SANE_TYPE_STRING) return "\"" + printable(static_cast<const char *>(v)) + "\"";
    SANE_Word w;
    memcpy(&w, v, sizeof w);
    if (d->type != SANE_TYPE_FIXED) return std::to_string(w);
    char b[32];
    snprintf(b, sizeof b, "%g", SANE_UNFIX(w));
    return b;
}

// What the device offers for an option, as its constraint says, and whether `v`
// is among it.
std::string offered(const SANE_Option_Descriptor *d, const void *v, bool &among) {
    std::string list;
    among = true;
    SANE_Word w = 0;
    if (d->type != SANE_TYPE_STRING) memcpy(&w, v, sizeof w);
    switch (d->constraint_type) {
    case SANE_CONSTRAINT_STRING_LIST:
        among = false;
        for (const SANE_String_Const *p = d->constraint.string_list; *p != nullptr; ++p) {
            list += (list.empty() ? "" : ", ") + value_text(d, *p);
            among = among || strcmp(*p, static_cast<const char *>(v)) == 0;
        }
        return list;
    case SANE_CONSTRAINT_WORD_LIST:
        among = false;
        for (SANE_Int k = 1; k <= d->constraint.word_list[0]; ++k) {
            list += (list.empty() ? "" : ", ") + value_text(d, &d->constraint.word_list[k]);
            among = among || d->constraint.word_list[k] == w;
        }
        return list;
    case SANE_CONSTRAINT_RANGE: {
        const SANE_Range *r = d->constraint.range;
        among = w >= r->min && w <= r->max;
        return value_text(d, &r->min) + " to " + value_text(d, &r->max);
    }
    default: return "any value";
    }
}

// "--NAME=VALUE (offered: ...)" for the option's current value, or "" when the
// scanner has no such active option.
std::string setting_line(SANE_Handle h, const std::string &name) {
    const int i = option_index(h, name);
    const SANE_Option_Descriptor *d = i > 0 ? sane_kavrin1_get_option_descriptor(h, i) : nullptr;
    if (d == nullptr || !SANE_OPTION_IS_ACTIVE(d->cap)) return "";
    std::vector<char> buf(static_cast<size_t>(std::max<SANE_Int>(d->size, sizeof(SANE_Word))) + 1, 0);
    if (sane_kavrin1_control_option(h, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD) return "";
    bool among = true;
    const std::string list = offered(d, buf.data(), among);
    return "--" + name + "=" + value_text(d, buf.data()) + " (offered: " + list + ")" + (among ? "" : " <- not offered");
}

// The job's settings as the backend holds them, defaults included: one line each.
std::string settings_sent(SANE_Handle h) {
    std::string lines;
    for (const OptionRow &o : OPTIONS) {
        if (o.what != Opt::Setting) continue;
        const std::string line = setting_line(h, o.name);
        if (!line.empty()) lines += "\n  " + line;
    }
    return lines;
}

void apply_setting(SANE_Handle h, const std::string &name, const std::string &value) {
    const int i = option_index(h, name);
    const SANE_Option_Descriptor *d = i > 0 ? sane_kavrin1_get_option_descriptor(h, i) : nullptr;
    if (d == nullptr || !SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap)) {
        die(EXIT_USAGE, "this scanner has no settable option --%s", name.c_str());
    }
    std::vector<char> buf(static_cast<size_t>(std::max<SANE_Int>(d->size, sizeof(SANE_Word))) + 1, 0);
    char *end = nullptr;
    switch (d->type) {
    case SANE_TYPE_STRING:
        if (value.size() + 1 > static_cast<size_t>(d->size)) die(EXIT_USAGE, "--%s: too long", name.c_str());
        memcpy(buf.data(), value.c_str(), value.size() + 1);
        break;
    case SANE_TYPE_INT: {
        const long v = strtol(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0') die(EXIT_USAGE, "--%s expects a whole number", name.c_str());
        const SANE_Word w = static_cast<SANE_Word>(v);
        memcpy(buf.data(), &w, sizeof w);
        break;
    }
    case SANE_TYPE_FIXED: {
        const double v = strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0') die(EXIT_USAGE, "--%s expects a number", name.c_str());
        const SANE_Word w = SANE_FIX(v);
        memcpy(buf.data(), &w, sizeof w);
        break;
    }
    default: die(EXIT_USAGE, "option %s cannot be set here", name.c_str());
    }
    SANE_Int info = 0;
    const SANE_Status st = sane_kavrin1_control_option(h, i, SANE_ACTION_SET_VALUE, buf.data(), &info);
    if (st != SANE_STATUS_GOOD) {
        bool among = true;
        fail_with(EXIT_USAGE, "the backend refuses --" + name + "=" + printable(value) + ": " + sane_strstatus(st) +
                                  "; the scanner offers " + offered(d, buf.data(), among));
    }
}

// Writes the images of the pages read so far (the copies are released once written).
void flush_images() {
    for (size_t i = 0;; ++i) {
        std::vector<uint8_t> px;
        recorder::PageRecord meta;
        {
            std::lock_guard<std::mutex> lock(rec.mu);
            if (i >= rec.pages.size()) return;
            recorder::PageRecord &p = rec.pages[i];
            if (p.written || p.pixels.empty()) continue;
            px.swap(p.pixels);
            p.written = true;
            meta.bit_depth = p.bit_depth;
            meta.pixels_per_line = p.pixels_per_line;
            meta.lines = p.lines;
            meta.bytes_per_line = p.bytes_per_line;
        }
        // The core's rows, as PNM: colour P6, gray P5, 1-bit P4 (whose set bit is black,
        // where the core's is white).
        constexpr int DEPTH_COLOR = 24, DEPTH_GRAY = 8, DEPTH_BW = 1;
        const int32_t w = meta.pixels_per_line, hgt = meta.lines;
        size_t row = 0;
        const char *magic = nullptr;
        if (meta.bit_depth == DEPTH_COLOR)
            row = static_cast<size_t>(w) * 3, magic = "P6";
        else if (meta.bit_depth == DEPTH_GRAY)
            row = static_cast<size_t>(w), magic = "P5";
        else if (meta.bit_depth == DEPTH_BW)
            row = (static_cast<size_t>(w) + 7) / 8, magic = "P4";
        if (magic == nullptr || w <= 0 || hgt <= 0 || meta.bytes_per_line < static_cast<int32_t>(row) ||
            px.size() < static_cast<size_t>(meta.bytes_per_line) * static_cast<size_t>(hgt)) {
            die(EXIT_CORE, "page %zu: the core's image (depth %d, %d x %d, %d bytes per line) cannot be saved", i + 1,
                meta.bit_depth, w, hgt, meta.bytes_per_line);
        }
        std::string file = magic;
        file += "\n" + std::to_string(w) + " " + std::to_string(hgt) + "\n";
        if (meta.bit_depth != DEPTH_BW) file += "255\n";
        const size_t header = file.size();
        file.resize(header + row * static_cast<size_t>(hgt));
        for (int32_t y = 0; y < hgt; ++y) {
            const uint8_t *src = px.data() + static_cast<size_t>(y) * static_cast<size_t>(meta.bytes_per_line);
            char *dst = &file[header + row * static_cast<size_t>(y)];
            for (size_t b = 0; b < row; ++b) {
                dst[b] = static_cast<char>(meta.bit_depth == DEPTH_BW ? static_cast<uint8_t>(~src[b]) : src[b]);
            }
        }
        std::string why;
        const std::string name = page_file_name(i + 1);
        if (!out.write_new(name, file.data(), file.size(), why)) {
            die(EXIT_OUTPUT, "cannot write %s: %s", out.path(name).c_str(), why.c_str());
        }
    }
}

// Runs the one job through the backend as a frontend would, until the backend
// ends it; the guard abandons it when the core shows no progress, or on a stop
// signal. Returns the status that ended the job; `pages` counts the pages read whole.
SANE_Status run_job(SANE_Handle h, int limit_seconds, int &pages) {
    guard_job(h, limit_seconds, EXIT_CORE);
    std::vector<SANE_Byte> buf(READ_CHUNK);
    SANE_Status st;
    pages = 0;
    for (;;) {
        st = sane_kavrin1_start(h);
        guard_progress();
        if (st != SANE_STATUS_GOOD) break;
        SANE_Int len = 0;
        do {
            st = sane_kavrin1_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
            guard_progress();
        } while (st == SANE_STATUS_GOOD);
        flush_images();
        if (st != SANE_STATUS_EOF) break;
        ++pages;
    }
    guard_job_end();
    sane_kavrin1_cancel(h);
    if (guard_timed_out())
        die(EXIT_CORE, "the core showed no progress for %d s; job abandoned, nothing recorded", limit_seconds);
    stop_if_signalled();
    flush_images();
    return st;
}

// How the job ended, in the user's words: the normal end of a feeder job is an
// empty feeder, of a flatbed or card job its one page.
std::string job_end_text(int pages, SANE_Status end, int32_t paper_source) {
    const std::string n = std::to_string(pages) + (pages == 1 ? " page" : " pages");
    if (end != SANE_STATUS_NO_DOCS) return n + ", then \"" + std::string(sane_strstatus(end)) + "\"";
    if (paper_source == simcore::SOURCE_FLATBED) return n + " from the flatbed";
    if (paper_source == simcore::SOURCE_CARD) return n + " from the card slot";
    return n + ", the feeder is empty";
}

// ---- The timeline ----

struct PageDelays {
    double wait, receiving;  // before the page: insertion (page 1) or wait-next, then receiving
};

// Each state's end lies between the last poll that saw it and the first that saw
// what followed: the middle is within half a poll of the truth. A state no poll
// saw counts as no wait at all.
std::vector<PageDelays> estimate_delays(const std::vector<recorder::StatusSample> &samples,
                                        const std::vector<recorder::PageRecord> &pages) {
    std::vector<PageDelays> v;
    for (size_t k = 0; k < pages.size(); ++k) {
        const double begin = k == 0 ? 0.0 : pages[k - 1].read_ms, end = pages[k].read_ms;
        const int32_t waiting = k == 0 ? ST_INSERT : ST_NEXT;
        double ready = end, last_w = -1, first_r = -1, last_r = -1;
        for (const auto &s : samples) {
            if (s.ms <= begin || s.ms > end) continue;
            if (s.status == ST_READY) {
                ready = s.ms;
                break;
            }
            if (s.status == waiting) last_w = s.ms;
            if (s.status == ST_RECEIVING) {
                if (first_r < 0) first_r = s.ms;
                last_r = s.ms;
            }
        }
        double t12;
        if (last_w < 0)
            t12 = begin;
        else if (first_r >= 0)
            t12 = (last_w + first_r) / 2;
        else
            t12 = (last_w + ready) / 2;
        const double t23 = first_r >= 0 ? (last_r + ready) / 2 : t12;
        v.push_back({std::max(0.0, t12 - begin), std::max(0.0, t23 - t12)});
    }
    return v;
}

long ms_of(double v) { return static_cast<long>(v + 0.5); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- The profile ----

int32_t le32(const uint8_t *b) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(b[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

bool all_written(const uint8_t *mask, size_t off, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (mask[off + i] == 0) return false;
    }
    return true;
}

// The capability record as cap.* keys: named fields where the core wrote them
// whole, cap.raw32/cap.raw8 for every other byte it wrote.
void write_capabilities(std::ostringstream &o) {
    constexpr size_t SIZE = sizeof(VC_DEVCAP_V1);
    std::vector<uint8_t> covered(SIZE, 0);
    bool paperids_listed = false;
    for (size_t fi = 0; fi < simcore::NUM_CAP_FIELDS; ++fi) {
        const simcore::CapField &f = simcore::CAP_FIELDS[fi];
        const size_t n = simcore::type_size(f.type);
        // A list may end early: the elements it does not reach stay unwritten.
        int listed = 0;
        while (listed < f.count && all_written(rec.cap_written, f.offset + listed * f.stride, n)) ++listed;
        bool rest_untouched = true;
        for (int i = listed; i < f.count; ++i) {
            for (size_t b = 0; b < n; ++b)
                rest_untouched = rest_untouched && rec.cap_written[f.offset + i * f.stride + b] == 0;
        }
        const bool is_count = strcmp(f.key, "cap.paperids.count") == 0;
        if (listed == 0 || !rest_untouched) {
            // Listing the ids sets their count too, unless the count is given.
            if (is_count && paperids_listed) o << f.key << " = fill\n";
            continue;
        }
        o << f.key << " =";
        for (int i = 0; i < listed; ++i) {
            const size_t off = f.offset + i * f.stride;
            for (size_t b = 0; b < n; ++b) covered[off + b] = 1;
            if (f.type == simcore::FieldType::U8)
                o << ' ' << static_cast<unsigned>(rec.cap[off]);
            else if (f.type == simcore::FieldType::U32)
                o << ' ' << static_cast<uint32_t>(le32(rec.cap + off));
            else
                o << ' ' << le32(rec.cap + off);
        }
        o << '\n';
        if (strcmp(f.key, "cap.paperids") == 0) paperids_listed = true;
    }
    for (size_t off = 0; off < SIZE; ++off) {
        if (rec.cap_written[off] == 0 || covered[off] != 0) continue;
        bool word = off % 4 == 0 && off + 4 <= SIZE && all_written(rec.cap_written, off, 4);
        for (size_t b = 0; word && b < 4; ++b) word = covered[off + b] == 0;
        char line[64];
        if (word) {
            snprintf(line, sizeof line, "cap.raw32.%zu = 0x%08x\n", off, static_cast<uint32_t>(le32(rec.cap + off)));
            off += 3;
        } else {
            snprintf(line, sizeof line, "cap.raw8.%zu = %u\n", off, rec.cap[off]);
        }
        o << line;
    }
}

// A name the profile's list syntax can carry (no blanks, commas or comment marks).
bool plain_word(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == ',' || c == '#' || c == '=' || static_cast<unsigned char>(c) < 0x21)
            return false;
    }
    return true;
}

std::string hex_bytes(const uint8_t *b, size_t n) {
    while (n > 0 && b[n - 1] == 0) --n;
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02x", b[i]);
        s += two;
    }
    return s;
}

// Text from outside (settings, names) inside the header comment: a line break
// there would turn the rest into profile keys.
std::string comment_text(const std::string &s) { return printable(s); }

struct JobSummary {
    bool ran = false;
    SANE_Status end = SANE_STATUS_GOOD;
    std::string settings;
    int pages = 0;     // read whole by the frontend's side
    std::string sent;  // settings_sent: the settings as the backend held them
};

// The page geometry the simulated core derives from the scan-parameter record,
// and for size detection the sheet size that gives the recorded pixels.
bool sheet_size_for(int32_t pixels, int32_t dpi, bool rounded, int32_t &hundredths) {
    constexpr int64_t HUNDREDTHS_PER_INCH = 2540;
    constexpr int64_t SEARCH = 2 * HUNDREDTHS_PER_INCH;  // rounding to 16 dots moves an edge less than this
    if (dpi <= 0 || pixels <= 0) return false;
    const int64_t guess = int64_t{pixels} * HUNDREDTHS_PER_INCH / dpi;
    for (int64_t h = std::max<int64_t>(1, guess - SEARCH); h <= guess + SEARCH; ++h) {
        if (simcore::span_dots(0, h, dpi, rounded) == pixels) {
            hundredths = static_cast<int32_t>(h);
            return true;
        }
    }
    return false;
}

std::string build_profile(const Listed &dev, const Args &args, const JobSummary &job, std::vector<std::string> notes) {
    std::ostringstream body;
    body << "base = empty\n";
    // Selection: the one the backend made for this scanner.
    const VC_DEVICE_SELECT &sel = rec.selection;
    const std::string name(sel.name, strnlen(sel.name, sizeof sel.name));
    const std::string address(sel.address, strnlen(sel.address, sizeof sel.address));
    char id[16];
    snprintf(id, sizeof id, "%04x:%04x", static_cast<unsigned>(sel.vendor_id), static_cast<unsigned>(sel.product_id));
    if (dev.entry->type == CONNECTION_USB) {
        body << "usb = " << id << "\nnet = none\n";
    } else {
        std::string names;
        for (const std::string &n : {name, address}) {
            if (plain_word(n)) names += (names.empty() ? "" : " ") + n;
        }
        if (names.empty()) {
            names = "*";
            notes.push_back(
                "the selection's name and address cannot be written as profile words: any network name answers");
        }
        body << "usb = none\nnet = " << names << "\n";
    }
    body << "connection = " << rec.connection << "\n";
    body << "devinfo = " << hex_bytes(rec.info.raw, sizeof rec.info.raw) << "\n";
    write_capabilities(body);

    // Push-scan parameters.
    if (rec.push_result != 0) {
        char line[64];
        snprintf(line, sizeof line, "result.GetPushScanParameter = 0x%08x\n", static_cast<uint32_t>(rec.push_result));
        body << line;
    } else {
        constexpr size_t PUSH_SET = 16, PUSH_DUPLEX = 20;
        body << "pushscan.set = " << static_cast<unsigned>(rec.push_written[PUSH_SET] ? rec.push[PUSH_SET] : 0) << "\n";
        body << "pushscan.duplex = "
             << (all_written(rec.push_written, PUSH_DUPLEX, 4) ? le32(rec.push + PUSH_DUPLEX) : 0) << "\n";
        if (!rec.push_written[PUSH_SET] || !all_written(rec.push_written, PUSH_DUPLEX, 4)) {
            notes.push_back("GetPushScanParameter left paramSet or duplextype unwritten; the replay writes 0");
        }
        std::string other;
        for (size_t i = 0; i < sizeof rec.push; ++i) {
            if (rec.push_written[i] && i != PUSH_SET && (i < PUSH_DUPLEX || i >= PUSH_DUPLEX + 4)) {
                other += (other.empty() ? "" : ",") + std::to_string(i);
            }
        }
        if (!other.empty())
            notes.push_back("push-scan record bytes written at offsets " + other + " (the backend reads none of them)");
    }

    const int32_t adf_before = rec.adf_answers.empty() ? 0 : rec.adf_answers.front();
    const int32_t adf_after = rec.adf_answers.empty() ? 0 : rec.adf_answers.back();
    const VC_SCAN_PARAM &sp = rec.scan_param;
    const bool feeder = job.ran && (sp.paperSource == simcore::SOURCE_ADF || sp.paperSource == simcore::SOURCE_PUSH);
    const int sides = sp.duplextype != 0 ? 2 : 1;
    int sheets = 0;
    if (feeder) {
        for (const auto &p : rec.pages) {
            const bool no_docs = (p.result >> RESULT_TOP_SHIFT) != 0 && (p.result & 0xFF) == VC_ERRKIND_NO_DOCS;
            if (!no_docs) ++sheets;
        }
        sheets = (sheets + sides - 1) / sides;
    }
    if (feeder && adf_before == ADF_LOADED && adf_after != ADF_LOADED) {
        body << "adf_inserted = " << ADF_FOLLOWS_SHEETS << "\n";
    } else {
        body << "adf_inserted = " << adf_before << "\n";
    }
    if (!feeder) notes.push_back("the feeder's load (no feeder job was recorded)");
    body << "sheets = " << sheets << "\n";

    if (!job.ran) {
        notes.push_back("no scan job (recorded without --scan)");
    } else {
        const auto delays = estimate_delays(rec.samples, rec.pages);
        std::vector<double> recv, waitnext;
        for (size_t k = 0; k < delays.size(); ++k) {
            recv.push_back(delays[k].receiving);
            if (k > 0) waitnext.push_back(delays[k].wait);
        }
        const double wide_recv = median(recv), wide_next = median(waitnext);
        body << "delay.insert = " << (delays.empty() ? 0 : ms_of(delays[0].wait)) << "\n";
        body << "delay.receiving = " << ms_of(wide_recv) << "\n";
        body << "delay.waitnext = " << ms_of(wide_next) << "\n";
        const bool rounded = simcore::rounds_vertically(sp.colortype);
        for (size_t k = 0; k < rec.pages.size(); ++k) {
            const recorder::PageRecord &p = rec.pages[k];
            const std::string key = "page." + std::to_string(k + 1) + ".";
            char line[96];
            if (p.result != 0) {
                snprintf(line, sizeof line, "%sresult = 0x%08x\n", key.c_str(), p.result);
                body << line;
            }
            if (p.nodeliver != 0) body << key << "nodeliver = " << static_cast<unsigned>(p.nodeliver) << "\n";
            const bool data_by_rule = (p.result >> RESULT_TOP_SHIFT) == 0;
            if (p.has_data != data_by_rule) body << key << "data = " << (p.has_data ? 1 : 0) << "\n";
            if (k > 0 && std::abs(delays[k].wait - wide_next) > DELAY_TOLERANCE_MS) {
                body << key << "delay.waitnext = " << ms_of(delays[k].wait) << "\n";
            }
            if (std::abs(delays[k].receiving - wide_recv) > DELAY_TOLERANCE_MS) {
                body << key << "delay.receiving = " << ms_of(delays[k].receiving) << "\n";
            }
            if (p.core_page != static_cast<int32_t>(k + 1)) {
                notes.push_back(key + "the core numbered it " + std::to_string(p.core_page) +
                                "; the replay numbers pages from 1");
            }
            if (!p.has_data) continue;
            if (args.images) body << key << "file = " << page_file_name(k + 1) << "\n";
            // The geometry: where the simulated core would compute other pixels, say them.
            bool geometry_given = false;
            if (sp.areaSelected == 0 && sp.papertype == VC_PAPER_AUTO) {
                int32_t w = 0, hh = 0;
                if (sheet_size_for(p.pixels_per_line, sp.resolutionX, true, w) &&
                    sheet_size_for(p.lines, sp.resolutionY, rounded, hh)) {
                    const size_t sheet = feeder ? k / static_cast<size_t>(sides) + 1 : 1;
                    if (feeder && k % static_cast<size_t>(sides) != 0) {
                        // The back of a sheet has its front's size in the replay.
                        const recorder::PageRecord &front = rec.pages[k - 1];
                        geometry_given = front.pixels_per_line == p.pixels_per_line && front.lines == p.lines;
                    } else {
                        body << "sheet." << sheet << ".size = " << w << " " << hh << "\n";
                        geometry_given = true;
                    }
                }
            } else {
                const int32_t x0 = sp.areaSelected ? sp.offsetX : 0, y0 = sp.areaSelected ? sp.offsetY : 0;
                const int32_t aw = sp.areaSelected ? sp.width : sp.customSizeX;
                const int32_t ah = sp.areaSelected ? sp.height : sp.customSizeY;
                geometry_given = simcore::span_dots(x0, int64_t{x0} + aw, sp.resolutionX, true) == p.pixels_per_line &&
                                 simcore::span_dots(y0, int64_t{y0} + ah, sp.resolutionY, rounded) == p.lines;
            }
            if (!geometry_given) body << key << "pixels = " << p.pixels_per_line << " " << p.lines << "\n";
            const int64_t bpl = simcore::bytes_per_line(sp.colortype, p.pixels_per_line);
            if (p.bytes_per_line != bpl || p.bit_depth != simcore::bit_depth(sp.colortype) ||
                int64_t{p.data_size} != int64_t{p.bytes_per_line} * p.lines) {
                notes.push_back(key + "row layout (bitDepth " + std::to_string(p.bit_depth) + ", bytesPerLine " +
                                std::to_string(p.bytes_per_line) + ", dataSize " + std::to_string(p.data_size) +
                                "): the replay delivers unpadded rows of the colour type");
            }
        }
        if (!args.images) notes.push_back("page images (recorded without --images): the replay shows generated pages");
        if (rec.jobs > 1)
            notes.push_back("the backend started " + std::to_string(rec.jobs) + " jobs; the last one is recorded");
    }

    std::ostringstream o;
    o << "# Recorded by " << PROGRAM << " from "
      << comment_text(frontend_name(dev.node) + " (" + dev.node->sane.vendor + " " + dev.node->sane.model + ")")
      << ".\n";
    if (job.ran) {
        o << "# Scan job:" << (job.settings.empty() ? " the backend's default settings" : comment_text(job.settings))
          << "; " << job_end_text(job.pages, job.end, rec.scan_param.paperSource) << ".\n";
    }
    o << "# Not recorded:" << (notes.empty() ? " nothing.\n" : "\n");
    for (const auto &n : notes) o << "#   - " << comment_text(n) << "\n";
    o << body.str();
    return o.str();
}

// The written profile must say exactly what the core answered: read it back with
// the simulated core's own parser.
void check_profile(const std::string &text) {
    simcore::Profile p;
    std::string error;
    if (!simcore::parse_profile(text, PROFILE_NAME, p, error))
        die(EXIT_CORE, "internal error: the profile does not read back: %s", error.c_str());
    for (size_t i = 0; i < sizeof rec.cap; ++i) {
        if ((p.cap_mask[i] != 0) != (rec.cap_written[i] != 0) || (rec.cap_written[i] != 0 && p.cap[i] != rec.cap[i])) {
            die(EXIT_CORE, "internal error: the profile's capability byte %zu differs from the core's", i);
        }
    }
    if (memcmp(p.devinfo.data(), rec.info.raw, sizeof rec.info.raw) != 0) {
        die(EXIT_CORE, "internal error: the profile's device information differs from the core's");
    }
}

}  // namespace

int main(int argc, char **argv) {
    const Args args = parse_args(argc, argv);
    no_progress_limit = args.timeout;
    // Before any thread: every thread the backend starts inherits the blocked stop signals.
    guard_start(give_up);
    if (!args.list) {
        bool replaced = false;
        std::string why;
        if (!out.create(args.output, replaced, why)) fail_with(EXIT_OUTPUT, printable(why));
        if (replaced) {
            fprintf(stderr, "%s: removed the unfinished recording a killed run left in %s\n", PROGRAM,
                    printable(args.output).c_str());
        }
    }
    stop_if_signalled();

    rec.keep_pixels = args.images;
    SANE_Int version = 0;
    backend_up = true;
    if (sane_kavrin1_init(&version, nullptr) != SANE_STATUS_GOOD) {
        die(EXIT_CORE, "the scan core could not be loaded or initialised (see the message above)");
    }
    recorder::install_recording_core();
    const std::vector<Listed> devices = listed_devices();
    if (args.list) {
        print_list(devices);
        backend_exit();
        guard_stop();
        return EXIT_OK;
    }
    stop_if_signalled();
    const Listed &dev = find_device(devices, args.device);

    SANE_Handle h = nullptr;
    if (sane_kavrin1_open(dev.node->sane.name, &h) != SANE_STATUS_GOOD) {
        std::string why;
        char buf[96];
        if (!rec.selected)
            why = "the backend did not select it";
        else if (rec.select_result != 0)
            snprintf(buf, sizeof buf, "SelectDevice answered 0x%08x", static_cast<uint32_t>(rec.select_result)),
                why = buf;
        else if (rec.connection_seen && rec.connection != 1)
            snprintf(buf, sizeof buf, "CheckConnection answered %u", rec.connection), why = buf;
        else if (rec.info_seen && rec.info_result != 0)
            snprintf(buf, sizeof buf, "GetSelectedDevInfo answered 0x%08x", static_cast<uint32_t>(rec.info_result)),
                why = buf;
        else if (rec.cap_seen && rec.cap_result != 0)
            snprintf(buf, sizeof buf, "QueryDeviceCapabilities answered 0x%08x", static_cast<uint32_t>(rec.cap_result)),
                why = buf;
        else
            why = "the backend could not build its options";
        die(EXIT_DEVICE, "cannot open %s: %s", printable(frontend_name(dev.node)).c_str(), why.c_str());
    }
    stop_if_signalled();
    // What the backend asks in a job, asked once before it, through the same wrapper.
    VC_PUSHSCAN_PARAM push;
    memset(&push, 0, sizeof push);
    vcsdkwrapper_GetPushScanParameter(1, &push);
    vcsdkwrapper_IsAdfInserted();

    JobSummary job;
    if (args.scan) {
        for (const OptionRow &o : OPTIONS) {
            for (const auto &s : args.settings) {
                if (o.what != Opt::Setting || s.first != o.name) continue;
                apply_setting(h, s.first, s.second);
                job.settings += " " + s.first + "=" + s.second;
            }
        }
        job.sent = settings_sent(h);
        job.end = run_job(h, args.timeout, job.pages);
        job.ran = true;
    }
    sane_kavrin1_close(h);
    vcsdkwrapper_IsAdfInserted();
    stop_if_signalled();

    if (job.ran) {
        std::unique_lock<std::mutex> lock(rec.mu);
        const int jobs = rec.jobs;
        const uint32_t start_result = static_cast<uint32_t>(rec.start_result);
        lock.unlock();
        char what[96];
        if (jobs == 0) {
            snprintf(what, sizeof what, "the backend did not start the scan: %s", sane_strstatus(job.end));
            fail_with(EXIT_USAGE, what + std::string("; the settings sent:") + job.sent);
        }
        if (start_result != 0) {
            snprintf(what, sizeof what, "the core refused the scan: StartScanning answered 0x%08x", start_result);
            fail_with(EXIT_CORE, what + std::string("; the settings sent:") + job.sent);
        }
        lock.lock();
        for (size_t k = 0; k < rec.pages.size(); ++k) {
            const uint32_t top = rec.pages[k].result >> RESULT_TOP_SHIFT;
            if (top != 0 && top != DEVICE_CONDITION_TOP) {
                const uint32_t result = rec.pages[k].result;
                lock.unlock();
                die(EXIT_CORE, "the core failed on page %zu: ReadImageData answered 0x%08x", k + 1, result);
            }
        }
        lock.unlock();
        if (job.end == SANE_STATUS_CANCELLED) {
            die(EXIT_CORE, "the job was cancelled; nothing recorded");
        }
    }

    std::string text;
    {
        std::lock_guard<std::mutex> lock(rec.mu);
        text = build_profile(dev, args, job, rec.oddities);
    }
    check_profile(text);
    backend_exit();
    stop_if_signalled();

    const std::string part = std::string(PROFILE_NAME) + PART_SUFFIX;
    std::string why;
    if (!out.write_new(part, text.data(), text.size(), why))
        die(EXIT_OUTPUT, "cannot write %s: %s", printable(out.path(part)).c_str(), why.c_str());
    stop_if_signalled();
    if (!out.complete(part, PROFILE_NAME, why))
        die(EXIT_OUTPUT, "cannot complete %s: %s", printable(out.path(PROFILE_NAME)).c_str(), printable(why).c_str());
    // Complete: a stop signal from here on changes nothing.
    guard_stop();
    if (job.ran) {
        fprintf(stderr, "%s: %s\n", PROGRAM,
                job_end_text(job.pages, job.end, rec.scan_param.paperSource).c_str());
    }
    printf("%s\n", out.path(PROFILE_NAME).c_str());
    return EXIT_OK;
}
