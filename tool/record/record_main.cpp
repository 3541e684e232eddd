// kavrin1-record: records a scanner, seen through the scan core exactly as the
// backend sees it, as a profile of the simulated core. The backend's own code
// drives the core (the same wrapper, records, discovery and scan job); the
// recording core (record_core.cpp) keeps what the core answers.
#include <sane/sane.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "device.h"
#include "enumdev.h"
#include "kavrin1.h"
#include "record.h"
#include "record_args.h"
#include "record_guard.h"
#include "record_output.h"
#include "vcsdkwrapper.h"

namespace {

using namespace recorder;

constexpr size_t READ_CHUNK = 64 * 1024;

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
    const USB_ADDRESS a = usb_address(e);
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
            size_t job = 0, page = 0;
            recorder::PageRecord *pp = rec.nth_page(i, job, page);
            if (pp == nullptr) return;
            recorder::PageRecord &p = *pp;
            if (p.written || p.pixels.empty()) continue;
            px.swap(p.pixels);
            p.written = true;
            p.file = page_file_name(job, page, rec.planned_jobs);
            meta.file = p.file;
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
        const std::string &name = meta.file;
        if (!out.write_new(name, file.data(), file.size(), why)) {
            die(EXIT_OUTPUT, "cannot write %s: %s", printable(out.path(name)).c_str(), why.c_str());
        }
    }
}

// Runs the one job through the backend as a frontend would, until the backend
// ends it; the guard abandons it when the core shows no progress, or on a stop
// signal. Returns the status that ended the job; `pages` counts the pages read whole.// Runs one job through the backend as a frontend would, until the backend ends
// it; the guard abandons it when the core shows no progress, or on a stop signal.
// Returns the status that ended the job.
SANE_Status run_job(SANE_Handle h, int limit_seconds) {
    guard_job(h, limit_seconds, EXIT_CORE);
    std::vector<SANE_Byte> buf(READ_CHUNK);
    SANE_Status st;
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
    }
    guard_job_end();
    sane_kavrin1_cancel(h);
    if (guard_timed_out())
        die(EXIT_CORE, "the core showed no progress for %d s; job abandoned, nothing recorded", limit_seconds);
    stop_if_signalled();
    flush_images();
    return st;
}

// Whether the core jobs that one --scan started, from `before` on, may be
// recorded; else the message. Call with rec.mu held: the caller fails only after
// releasing it, since the backend's reader may still call the core.
std::string refusal(size_t before, SANE_Status end, const std::string &sent, int &code) {
    char what[128];
    if (rec.jobs.size() == before) {
        code = EXIT_USAGE;
        snprintf(what, sizeof what, "the backend did not start the scan: %s", sane_strstatus(end));
        return what + std::string("; the settings sent:") + sent;
    }
    for (size_t n = before; n < rec.jobs.size(); ++n) {
        const JobRecord &core_job = rec.jobs[n];
        if (core_job.start_result != 0) {
            code = EXIT_CORE;
            snprintf(what, sizeof what, "the core refused the scan: StartScanning answered 0x%08x",
                     static_cast<uint32_t>(core_job.start_result));
            return what + std::string("; the settings sent:") + sent;
        }
        for (size_t k = 0; k < core_job.pages.size(); ++k) {
            const uint32_t top = core_job.pages[k].result >> RESULT_TOP_SHIFT;
            if (top != 0 && top != DEVICE_CONDITION_TOP) {
                code = EXIT_CORE;
                snprintf(what, sizeof what, "the core failed on page %zu: ReadImageData answered 0x%08x", k + 1,
                         core_job.pages[k].result);
                return what;
            }
        }
    }
    if (end == SANE_STATUS_CANCELLED) {
        code = EXIT_CORE;
        return "the job was cancelled; nothing recorded";
    }
    code = EXIT_OK;
    return "";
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

    // One job per --scan, each with the settings given up to the next (and the first
    // with those before it); a setting holds for the jobs after it, as in any frontend.
    std::vector<JobSummary> jobs;
    {
        std::lock_guard<std::mutex> lock(rec.mu);
        rec.planned_jobs = args.scan_at.size();
    }
    for (size_t j = 0; j < args.scan_at.size(); ++j) {
        const size_t from = j == 0 ? 0 : args.scan_at[j];
        const size_t to = j + 1 < args.scan_at.size() ? args.scan_at[j + 1] : args.settings.size();
        for (const OptionRow &o : OPTIONS) {
            for (size_t k = from; k < to; ++k) {
                if (o.what == Opt::Setting && args.settings[k].first == o.name)
                    apply_setting(h, o.name, args.settings[k].second);
            }
        }
        JobSummary job;
        job.settings = effective_settings(h);
        const std::string sent = settings_sent(h);
        size_t before;
        {
            std::lock_guard<std::mutex> lock(rec.mu);
            before = rec.jobs.size();
        }
        job.end = run_job(h, args.timeout);
        int code = EXIT_OK;
        std::string why;
        {
            std::lock_guard<std::mutex> lock(rec.mu);
            why = refusal(before, job.end, sent, code);
            for (size_t n = before; n < rec.jobs.size(); ++n) jobs.push_back(job);
        }
        if (code != EXIT_OK) fail_with(code, why);
    }
    sane_kavrin1_close(h);
    vcsdkwrapper_IsAdfInserted();
    stop_if_signalled();

    std::string text, error;
    std::vector<std::string> endings;
    bool readable;
    {
        std::lock_guard<std::mutex> lock(rec.mu);
        ProfileSource src;
        src.device = frontend_name(dev.node) + " (" + dev.node->sane.vendor + " " + dev.node->sane.model + ")";
        src.usb = dev.entry->type == CONNECTION_USB;
        src.images = args.images;
        text = build_profile(src, jobs);
        readable = check_profile(text, error);
        for (size_t n = 0; n < rec.jobs.size() && n < jobs.size(); ++n) {
            endings.push_back(job_end_text(rec.jobs[n], jobs[n].end));
        }
    }
    if (!readable) die(EXIT_CORE, "internal error: %s", error.c_str());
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
    for (size_t n = 0; n < endings.size(); ++n) {
        if (endings.size() == 1)
            fprintf(stderr, "%s: %s\n", PROGRAM, endings[n].c_str());
        else
            fprintf(stderr, "%s: job %zu: %s\n", PROGRAM, n + 1, endings[n].c_str());
    }
    printf("%s\n", out.path(PROFILE_NAME).c_str());
    return EXIT_OK;
}
