// kavrin1-record: records a scanner, seen through the scan core exactly as the
// backend sees it, as a profile of the simulated core. The backend's own code
// drives the core (the same wrapper, records, discovery and scan job); the
// recording core (record_core.cpp) keeps what the core answers.
#include <sane/sane.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "device.h"
#include "enumdev.h"
#include "kavrin1.h"
#include "document.h"
#include "profile.h"
#include "record.h"
#include "scan.h"
#include "vcsdkwrapper.h"

namespace {

using recorder::rec;

constexpr const char PROGRAM[] = "kavrin1-record";
using recorder::PROFILE_NAME;
constexpr const char PART_SUFFIX[] = ".part";  // the profile's name until it is complete

// Exit statuses (the manual page lists them).
constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 1;   // bad arguments or scan settings the backend refuses
constexpr int EXIT_OUTPUT = 2;  // the output directory exists or cannot be written
constexpr int EXIT_CORE = 3;    // no core, or the core failed or hung during the job
constexpr int EXIT_DEVICE = 4;  // no such scanner, or it cannot be opened

// A job that shows no progress for this long is abandoned: a device waiting for
// paper gets two minutes to be loaded, far more than any page takes to scan.
constexpr int NO_PROGRESS_LIMIT_SECONDS = 120;
// After abandoning a job, the backend gets this long to end it before the program gives up.
constexpr int ABANDON_GRACE_SECONDS = 10;
constexpr size_t READ_CHUNK = 64 * 1024;
using recorder::DEVICE_CONDITION_TOP;
using recorder::RESULT_TOP_SHIFT;

// The scan settings the recorder passes on, by the backend's option names, in the
// order they are set (the area's range depends on the source).
constexpr const char *SCAN_OPTIONS[] = {"source", "mode", "resolution", "tl-x", "tl-y", "br-x", "br-y"};

struct Args {
    bool list = false;
    bool scan = false;
    bool images = false;
    std::string device;
    std::string output;
    int timeout = NO_PROGRESS_LIMIT_SECONDS;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<size_t> scan_at;  // per --scan, the settings given before it: one job each
};

void usage(FILE *f) {
    fprintf(f,
            "Usage: %s --list\n"
            "       %s --device=ID --output=DIR [--scan [--source=S] [--mode=M] [--resolution=DPI]\n"
            "              [--tl-x=MM] [--tl-y=MM] [--br-x=MM] [--br-y=MM] [--images] [--timeout=SECONDS]]\n"
            "Records a scanner as a profile of the simulated scan core in DIR/%s.\n"
            "ID: a USB id (vvvv:pppp), a registered network name or address, or the device name.\n"
            "--images also saves the scanned pages beside the profile: they may hold private documents.\n",
            PROGRAM, PROGRAM, PROFILE_NAME);
}

[[noreturn]] void die(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- The output directory: created by us, removed again unless the profile is complete ----

struct OutputDir {
    std::mutex mu;
    std::string dir;
    bool created = false;
    bool complete = false;
    std::vector<std::string> files;

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // Removes what was written: a failed recording leaves nothing that looks like a profile.
    void discard() {
        std::lock_guard<std::mutex> lock(mu);
        if (!created || complete) return;
        for (const auto &f : files) unlink(path(f).c_str());
        rmdir(dir.c_str());
        created = false;
    }
};
OutputDir out;
bool backend_up = false;  // sane_init has run and sane_exit has not

void die(int code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "%s: ", PROGRAM);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    // The backend ends a running job and unloads the core; then nothing is left half written.
    if (backend_up) {
        backend_up = false;
        sane_kavrin1_exit();
    }
    out.discard();
    exit(code);
}

void backend_exit() {
    backend_up = false;
    sane_kavrin1_exit();
}

// The directory must not exist yet: the recorder never writes over anything.
void create_output(const std::string &dir) {
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0) die(EXIT_OUTPUT, "%s already exists; give a new directory", dir.c_str());
    // Private: the pages may show confidential documents.
    constexpr mode_t PRIVATE_DIR = 0700;
    if (mkdir(dir.c_str(), PRIVATE_DIR) != 0) die(EXIT_OUTPUT, "cannot create %s: %s", dir.c_str(), strerror(errno));
    out.dir = dir;
    out.created = true;
}

// Writes a new file in the output directory (never over an existing one).
bool write_new_file(const std::string &name, const void *data, size_t size, std::string &why) {
    std::lock_guard<std::mutex> lock(out.mu);
    constexpr mode_t PRIVATE_FILE = 0600;
    const int fd = open(out.path(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE_FILE);
    if (fd < 0) {
        why = strerror(errno);
        return false;
    }
    out.files.push_back(name);
    const auto *p = static_cast<const uint8_t *>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = strerror(errno);
            close(fd);
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        why = strerror(errno);
        return false;
    }
    return true;
}

// ---- Arguments ----

bool starts_with(const std::string &s, const char *prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

Args parse_args(int argc, char **argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        const bool has_value = eq != std::string::npos;
        if (arg == "--help") {
            usage(stdout);
            exit(EXIT_OK);
        } else if (arg == "--list") {
            a.list = true;
        } else if (arg == "--scan") {
            a.scan = true;
            a.scan_at.push_back(a.settings.size());
        } else if (arg == "--images") {
            a.images = true;
        } else if (name == "--device" && has_value && !value.empty()) {
            a.device = value;
        } else if (name == "--output" && has_value && !value.empty()) {
            a.output = value;
        } else if (name == "--timeout" && has_value) {
            char *end = nullptr;
            constexpr long MAX_TIMEOUT = 24 * 3600;
            const long t = strtol(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || t < 1 || t > MAX_TIMEOUT) {
                die(EXIT_USAGE, "--timeout expects seconds from 1 to %ld", MAX_TIMEOUT);
            }
            a.timeout = static_cast<int>(t);
        } else {
            bool setting = false;
            for (const char *opt : SCAN_OPTIONS) {
                if (starts_with(name, "--") && name.substr(2) == opt && has_value) {
                    a.settings.emplace_back(opt, value);
                    setting = true;
                }
            }
            if (!setting) {
                fprintf(stderr, "%s: unknown argument %s\n", PROGRAM, arg.c_str());
                usage(stderr);
                exit(EXIT_USAGE);
            }
        }
    }
    if (a.list) {
        if (!a.device.empty() || !a.output.empty() || a.scan) die(EXIT_USAGE, "--list takes no other argument");
        return a;
    }
    if (a.device.empty() || a.output.empty()) {
        usage(stderr);
        exit(EXIT_USAGE);
    }
    if (!a.scan && (a.images || !a.settings.empty())) die(EXIT_USAGE, "scan settings and --images need --scan");
    return a;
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

const Listed &find_device(const std::vector<Listed> &v, const std::string &id) {
    std::vector<const Listed *> hits;
    for (const auto &d : v) {
        const bool usb = d.entry->type == CONNECTION_USB;
        if (id == d.node->sane.name || id == frontend_name(d.node) ||
            (usb && strcasecmp(id.c_str(), usb_id(d.entry).c_str()) == 0) ||
            (!usb && (id == d.entry->registered_name || id == net_address(d.entry)))) {
            hits.push_back(&d);
        }
    }
    if (hits.empty()) die(EXIT_DEVICE, "no scanner %s among those the backend lists (see --list)", id.c_str());
    if (hits.size() > 1) {
        die(EXIT_DEVICE, "%s names %zu scanners; give the device name from --list", id.c_str(), hits.size());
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

void apply_setting(SANE_Handle h, const std::string &name, const std::string &value) {
    const int i = option_index(h, name);
    const SANE_Option_Descriptor *d = i > 0 ? sane_kavrin1_get_option_descriptor(h, i) : nullptr;
    if (d == nullptr || !SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap)) {
        die(EXIT_USAGE, "this scanner has no settable option %s", name.c_str());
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
    if (st != SANE_STATUS_GOOD)
        die(EXIT_USAGE, "the backend refuses --%s=%s: %s", name.c_str(), value.c_str(), sane_strstatus(st));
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
            p.file = recorder::page_file_name(job, page, rec.planned_jobs);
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
        if (!write_new_file(name, file.data(), file.size(), why)) {
            die(EXIT_OUTPUT, "cannot write %s: %s", out.path(name).c_str(), why.c_str());
        }
    }
}

// Runs the one job through the backend as a frontend would; a watchdog abandons
// it when the core shows no progress. Returns the status that ended the job.
SANE_Status run_job(SANE_Handle h, int limit_seconds) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, abandoned = false;
    auto progress = recorder::Clock::now();
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mu);
        while (!done) {
            const auto due = progress + std::chrono::seconds(limit_seconds);
            if (cv.wait_until(lock, due) != std::cv_status::timeout || done || recorder::Clock::now() < due) continue;
            abandoned = true;
            lock.unlock();
            // The core ends the job, the backend's cancel stops the reader and the frontend's wait.
            vcsdkwrapper_AbortScanning();
            sane_kavrin1_cancel(h);
            lock.lock();
            if (!cv.wait_for(lock, std::chrono::seconds(ABANDON_GRACE_SECONDS), [&] { return done; })) {
                fprintf(stderr, "%s: the core showed no progress for %d s and does not end the job; nothing recorded\n",
                        PROGRAM, limit_seconds);
                out.discard();
                _exit(EXIT_CORE);
            }
        }
    });
    auto tick = [&] {
        std::lock_guard<std::mutex> lock(mu);
        progress = recorder::Clock::now();
    };
    std::vector<SANE_Byte> buf(READ_CHUNK);
    SANE_Status st;
    for (;;) {
        st = sane_kavrin1_start(h);
        tick();
        if (st != SANE_STATUS_GOOD) break;
        SANE_Int len = 0;
        do {
            st = sane_kavrin1_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
            tick();
        } while (st == SANE_STATUS_GOOD);
        flush_images();
        if (st != SANE_STATUS_EOF) break;
    }
    sane_kavrin1_cancel(h);
    {
        std::lock_guard<std::mutex> lock(mu);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    if (abandoned)
        die(EXIT_CORE, "the core showed no progress for %d s; job abandoned, nothing recorded", limit_seconds);
    flush_images();
    return st;
}

}  // namespace

int main(int argc, char **argv) {
    const Args args = parse_args(argc, argv);
    if (!args.list) create_output(args.output);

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
        return EXIT_OK;
    }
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
        die(EXIT_DEVICE, "cannot open %s: %s", frontend_name(dev.node).c_str(), why.c_str());
    }
    // What the backend asks in a job, asked once before it, through the same wrapper.
    VC_PUSHSCAN_PARAM push;
    memset(&push, 0, sizeof push);
    vcsdkwrapper_GetPushScanParameter(1, &push);
    vcsdkwrapper_IsAdfInserted();

    // One job per --scan, each with the settings given up to the next (and the first
    // with those before it); a setting holds for the jobs after it, as in any frontend.
    std::vector<recorder::JobSummary> jobs;
    rec.planned_jobs = args.scan_at.size();
    for (size_t j = 0; j < args.scan_at.size(); ++j) {
        const size_t from = j == 0 ? 0 : args.scan_at[j];
        const size_t to = j + 1 < args.scan_at.size() ? args.scan_at[j + 1] : args.settings.size();
        for (const char *opt : SCAN_OPTIONS) {
            for (size_t k = from; k < to; ++k) {
                if (args.settings[k].first == opt) apply_setting(h, opt, args.settings[k].second);
            }
        }
        recorder::JobSummary job;
        job.settings = recorder::effective_settings(h);
        const size_t before = rec.jobs.size();
        job.end = run_job(h, args.timeout);
        // The reader may still call the core: die (which ends the job) only without the lock.
        int code = EXIT_OK;
        char why[128] = "";
        {
            std::lock_guard<std::mutex> lock(rec.mu);
            if (rec.jobs.size() == before) {
                code = EXIT_USAGE;
                snprintf(why, sizeof why, "the backend did not start the scan: %s", sane_strstatus(job.end));
            }
            for (size_t n = before; n < rec.jobs.size() && code == EXIT_OK; ++n) {
                const recorder::JobRecord &core_job = rec.jobs[n];
                if (core_job.start_result != 0) {
                    code = EXIT_CORE;
                    snprintf(why, sizeof why, "the core refused the scan: StartScanning answered 0x%08x",
                             static_cast<uint32_t>(core_job.start_result));
                }
                for (size_t k = 0; k < core_job.pages.size() && code == EXIT_OK; ++k) {
                    const uint32_t top = core_job.pages[k].result >> RESULT_TOP_SHIFT;
                    if (top != 0 && top != DEVICE_CONDITION_TOP) {
                        code = EXIT_CORE;
                        snprintf(why, sizeof why, "the core failed on page %zu: ReadImageData answered 0x%08x",
                                 k + 1, core_job.pages[k].result);
                    }
                }
                jobs.push_back(job);
            }
        }
        if (code == EXIT_OK && job.end == SANE_STATUS_CANCELLED) {
            code = EXIT_CORE;
            snprintf(why, sizeof why, "the job was cancelled; nothing recorded");
        }
        if (code != EXIT_OK) die(code, "%s", why);
    }
    sane_kavrin1_close(h);
    vcsdkwrapper_IsAdfInserted();

    std::string text;
    {
        std::lock_guard<std::mutex> lock(rec.mu);
        recorder::ProfileSource src;
        src.device = frontend_name(dev.node) + " (" + dev.node->sane.vendor + " " + dev.node->sane.model + ")";
        src.usb = dev.entry->type == CONNECTION_USB;
        src.images = args.images;
        text = recorder::build_profile(src, jobs);
        std::string error;
        if (!recorder::check_profile(text, error)) die(EXIT_CORE, "internal error: %s", error.c_str());
    }
    backend_exit();

    const std::string part = std::string(PROFILE_NAME) + PART_SUFFIX;
    std::string why;
    if (!write_new_file(part, text.data(), text.size(), why))
        die(EXIT_OUTPUT, "cannot write %s: %s", out.path(part).c_str(), why.c_str());
    int renamed;
    {
        std::lock_guard<std::mutex> lock(out.mu);
        renamed = rename(out.path(part).c_str(), out.path(PROFILE_NAME).c_str());
        if (renamed == 0) {
            out.files.back() = PROFILE_NAME;
            out.complete = true;
        }
    }
    if (renamed != 0) die(EXIT_OUTPUT, "cannot complete %s: %s", out.path(PROFILE_NAME).c_str(), strerror(errno));
    printf("%s\n", out.path(PROFILE_NAME).c_str());
    return EXIT_OK;
}
