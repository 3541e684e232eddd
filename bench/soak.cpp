// Soak driver: thousands of scan jobs through libsane (the dll meta-backend) against
// the simulated core, with random device profiles, option changes, open/close and
// init/exit cycles and cancels at random points. Every delivered page is compared
// byte for byte with the core's pattern. Prints one summary line; exits 1 when
// anything was lost, doubled, wrong, leaked, left unfreed, hung or crashed.
//
// A supervisor process forks the worker that scans, watches it (a job that makes no
// progress for the watchdog time is a hang) and starts a new worker after a hang or a
// crash, with the next session. Each session (one sane_init .. sane_exit, one profile
// of the core, which reads it at every backend init) has its own seed, so a failing
// session can be replayed with --replay SEED.
//
//   soak [--jobs N] [--seed S] [--sync] [--stress thread|signal] [--replay SEED]
//        [--watchdog SECONDS] [--dir DIR] [--device NAME] [--backtrace] [--leak-check] [-v]
//
// Run it through bench/soak.sh, which sets up the sandbox (registry, models,
// settings with MEMCHK=2, a dll.conf that loads only this backend).
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pattern.h"

namespace {

// ---------------------------------------------------------------------------
// Settings of the run

enum class Mode { Soak, StressThread, StressSignal };

struct Config {
    long jobs = 10000;
    uint64_t seed = 0;
    bool sync_only = false;  // cancels only on the frontend's own thread
    Mode mode = Mode::Soak;
    bool replay = false;
    uint64_t replay_seed = 0;
    int watchdog = 60;
    std::string dir;
    std::string device = "kavrin1:net1;dev0";
    bool backtrace = false;
    bool leak_check = false;  // LeakSanitizer's check when the worker ends
    bool verbose = false;
};
Config cfg;

constexpr int STRESS_JOBS_PER_SESSION = 100;
constexpr int STRESS_MAX_CANCEL_GAP_MS = 170;
// A stuck core: it waits this long for a document or keeps a page in receiving,
// as long as the watchdog, so that only a cancel that stops the core ends the job
// in time.
constexpr int STUCK_DELAY_MS = 60000;
constexpr int STUCK_CANCEL_GAP_MS = 100;  // cancels keep coming until such a job has ended
constexpr int MAX_DETAILS = 25;           // detail lines printed before the summary

// The core's results that end a job with a status of their own.
constexpr uint32_t RESULT_NO_DOCS = 0x01000090;
constexpr uint32_t RESULT_JAMMED = 0x01000091;
constexpr uint32_t RESULT_COVER_OPEN = 0x010000A0;
constexpr uint32_t RESULT_UNKNOWN = 0x01000055;
constexpr uint32_t RESULT_START_REFUSED = 0x80000003;

const char *const SOURCE_FLATBED = "FlatBed";
const char *const SOURCE_ADF = "Automatic Document Feeder(left aligned)";
const char *const SOURCE_ADF_DUPLEX = "Automatic Document Feeder(left aligned,Duplex)";
const char *const SOURCES[] = {SOURCE_FLATBED, SOURCE_ADF, SOURCE_ADF_DUPLEX};

struct ModeInfo {
    const char *label;
    int colortype;
};
constexpr ModeInfo MODES[] = {
    {"24bit Color[Fast]", simcore::COLORTYPE_COLOR},
    {"Black & White", simcore::COLORTYPE_BW},
    {"True Gray", simcore::COLORTYPE_TRUEGRAY},
    {"Gray[Error Diffusion]", simcore::COLORTYPE_ERRDIFF},
};
constexpr int RESOLUTIONS[] = {100, 100, 150, 200, 300};

// ---------------------------------------------------------------------------
// Deterministic randomness

uint64_t splitmix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() { return s = splitmix(s); }
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }
    bool chance(int percent) { return range(0, 99) < percent; }
};

uint64_t session_seed(uint64_t run_seed, long session) {
    return splitmix(run_seed ^ splitmix(static_cast<uint64_t>(session)));
}

// ---------------------------------------------------------------------------
// Figures of a run

struct Tally {
    long jobs = 0, pages = 0, lost = 0, doubled = 0, wrong = 0, reordered = 0, badstatus = 0;
    long unfreed = 0, freedtwice = 0, leaks = 0, badfree = 0, sanitizer = 0;
    void add(const Tally &t) {
        jobs += t.jobs, pages += t.pages, lost += t.lost, doubled += t.doubled, wrong += t.wrong;
        reordered += t.reordered, badstatus += t.badstatus, unfreed += t.unfreed, freedtwice += t.freedtwice;
        leaks += t.leaks, badfree += t.badfree, sanitizer += t.sanitizer;
    }
    long faults() const {
        return lost + doubled + wrong + reordered + badstatus + unfreed + freedtwice + leaks + badfree + sanitizer;
    }
};

bool starts_with(const char *line, const char *prefix) { return strncmp(line, prefix, strlen(prefix)) == 0; }

// The worker's channel to the supervisor (one text line per message).
int report_fd = -1;

void report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void report(const char *fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;
    line[n++] = '\n';
    if (report_fd < 0) {
        // The supervisor itself: only details are printed.
        if (starts_with(line, "D ")) fprintf(stderr, "soak: %.*s", n - 2, line + 2);
        return;
    }
    for (int off = 0; off < n;) {
        const ssize_t w = write(report_fd, line + off, static_cast<size_t>(n - off));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        off += static_cast<int>(w);
    }
}

// A detail of a fault, with where it happened; the supervisor prints the first few.
uint64_t current_seed = 0;
int current_job = 0;
void detail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void detail(const char *fmt, ...) {
    char text[800];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    report("D session seed 0x%016llx job %d: %s", static_cast<unsigned long long>(current_seed), current_job, text);
}

// The session's figures so far, which the supervisor keeps should the worker die.
void report_progress(const Tally &t) {
    report("P %ld %ld %ld %ld %ld %ld %ld", t.jobs, t.pages, t.lost, t.doubled, t.wrong, t.reordered, t.badstatus);
}

// ---------------------------------------------------------------------------
// Session profile: what the core does, and what a frontend must see from it

// Appends one printf-formatted line of a profile; the compiler checks each format.
__attribute__((format(printf, 2, 3))) void add_line(std::string &t, const char *fmt, ...) {
    char b[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    t += b;
    t += '\n';
}

struct PagePlan {
    uint32_t result = 0;
    int data = -1;  // -1: the core's default (data unless the result is an error)
    int nodeliver = 0;
    int delay_receiving = -1;
};

struct Profile {
    int sheets = 3;
    bool refill = true;
    int delay_insert = 0;
    bool start_refused = false;
    bool stuck = false;                    // a delay of STUCK_DELAY_MS: only cancels from elsewhere end its jobs
    int sheet_w = 21000, sheet_h = 29700;  // what size detection finds, 1/100 mm
    std::map<int, PagePlan> pages;         // by page number within a job

    std::string text() const {
        std::string t;
        // The pattern: its bytes depend only on page number and size, quick to compare.
        add_line(t, "content = pattern");
        add_line(t, "sheets = %d", sheets);
        add_line(t, "refill = %d", refill ? 1 : 0);
        add_line(t, "sheet.size = %d %d", sheet_w, sheet_h);
        if (delay_insert > 0) add_line(t, "delay.insert = %d", delay_insert);
        if (start_refused) add_line(t, "result.StartScanning = 0x%08x", RESULT_START_REFUSED);
        for (const auto &[n, p] : pages) {
            if (p.result != 0) add_line(t, "page.%d.result = 0x%08x", n, p.result);
            if (p.data >= 0) add_line(t, "page.%d.data = %d", n, p.data);
            if (p.nodeliver != 0) add_line(t, "page.%d.nodeliver = %d", n, p.nodeliver);
            if (p.delay_receiving >= 0) add_line(t, "page.%d.delay.receiving = %d", n, p.delay_receiving);
        }
        return t;
    }
};

Profile random_profile(Rng &r) {
    Profile p;
    p.sheets = r.range(0, 5);
    p.refill = r.chance(60);
    if (r.chance(3)) p.start_refused = true;
    p.sheet_w = r.range(20, 210) * 100;
    p.sheet_h = r.range(20, 297) * 100;
    const bool slow = r.chance(5);
    if (slow && r.chance(50)) p.delay_insert = r.range(1, 300);
    // Cancels from another thread must end these jobs, and a job they restart must
    // find the same feeder: refilled.
    p.stuck = !cfg.sync_only && r.chance(4);
    if (p.stuck) {
        p.refill = true;
        p.sheets = std::max(p.sheets, 1);
    }
    const bool stuck_inserting = p.stuck && r.chance(50);
    if (stuck_inserting) p.delay_insert = STUCK_DELAY_MS;
    const int stuck_page = p.stuck && !stuck_inserting ? r.range(1, 2) : 0;
    for (int n = 1; n <= 10; ++n) {
        PagePlan pg;
        if (r.chance(12)) {
            switch (r.range(0, 5)) {
            case 0: pg.result = RESULT_JAMMED; break;
            case 1: pg.result = RESULT_COVER_OPEN; break;
            case 2: pg.result = RESULT_NO_DOCS; break;
            case 3: pg.result = RESULT_UNKNOWN; break;
            case 4: pg.nodeliver = 1; break;
            default: pg.data = 0; break;
            }
            if (pg.result != 0 && r.chance(30)) pg.data = 1;  // an error page that carries pixels anyway
        }
        if (slow && r.chance(30)) pg.delay_receiving = r.range(1, 250);
        if (n == stuck_page) pg.delay_receiving = STUCK_DELAY_MS;
        if (pg.result != 0 || pg.data >= 0 || pg.nodeliver != 0 || pg.delay_receiving >= 0) p.pages[n] = pg;
    }
    return p;
}

// The options of a job as the backend reports them after setting.
struct Settings {
    int colortype = simcore::COLORTYPE_COLOR;
    int dpi = 100;
    std::string source;
    int left = 0, top = 0, right = 0, bottom = 0;  // mm, as the backend rounds them
    bool autosize = false;
};

bool is_feeder(const Settings &s) { return s.source != SOURCE_FLATBED; }
bool is_duplex(const Settings &s) { return s.source == SOURCE_ADF_DUPLEX; }

struct ExpectedPage {
    int number;  // the core's page number within the job
    int w, h;
};

// What the frontend sees when nothing cancels: these pages, then at the next start
// NO_DOCS (end_status GOOD) or end_status itself; a start that announced a page as
// it began answers GOOD instead, and that page's read answers it.
struct Expected {
    std::vector<ExpectedPage> pages;
    SANE_Status end_status = SANE_STATUS_GOOD;
    int core_pages = 0;  // pages the core makes for the job, delivered or not
};

bool top_byte_error(uint32_t rc) { return (rc >> 24) != 0; }

SANE_Status status_of_result(uint32_t rc) {
    switch (rc & 0xFF) {
    case 0x90: return SANE_STATUS_NO_DOCS;
    case 0x91: return SANE_STATUS_JAMMED;
    case 0xA0: return SANE_STATUS_COVER_OPEN;
    default: return SANE_STATUS_INVAL;
    }
}

// Follows the core's rules (simcore README, "Scanning and faults") for one job and
// updates the sheets left in the feeder.
Expected expect_job(const Profile &prof, const Settings &s, int &sheets_left) {
    Expected e;
    if (prof.start_refused) {
        e.end_status = SANE_STATUS_INVAL;
        return e;
    }
    int ax, ay, aw, ah;
    if (s.autosize) {
        ax = ay = 0;
        aw = prof.sheet_w;
        ah = prof.sheet_h;
    } else {
        ax = s.left * 100;
        ay = s.top * 100;
        aw = (s.right - s.left) * 100;
        ah = (s.bottom - s.top) * 100;
    }
    const int w = static_cast<int>(simcore::span_dots(ax, int64_t{ax} + aw, s.dpi, true));
    const int h = static_cast<int>(
        simcore::span_dots(ay, int64_t{ay} + ah, s.dpi, simcore::rounds_vertically(s.colortype)));

    struct CorePage {
        int number, sheet;
        uint32_t result;
        bool data;
        int nodeliver;
    };
    std::vector<CorePage> core;
    auto plan_of = [&](int n) {
        const auto it = prof.pages.find(n);
        return it != prof.pages.end() ? it->second : PagePlan{};
    };
    const bool feeder = is_feeder(s);
    if (feeder && prof.refill) sheets_left = prof.sheets;
    if (feeder && sheets_left == 0) {
        const PagePlan p = plan_of(1);
        core.push_back({1, 0, p.result != 0 ? p.result : RESULT_NO_DOCS, false, p.nodeliver});
    } else {
        const int sheets = feeder ? sheets_left : 1;
        const int sides = feeder && is_duplex(s) ? 2 : 1;
        const int taken = prof.sheets - sheets_left;
        for (int sh = 1; sh <= sheets; ++sh) {
            for (int side = 0; side < sides; ++side) {
                const int n = static_cast<int>(core.size()) + 1;
                const PagePlan p = plan_of(n);
                core.push_back({n, feeder ? taken + sh : 0, p.result,
                                p.data < 0 ? !top_byte_error(p.result) : p.data != 0, p.nodeliver});
            }
        }
    }
    e.core_pages = static_cast<int>(core.size());
    // The reader takes the pages in order until one carries an error result.
    for (size_t i = 0; i < core.size(); ++i) {
        const CorePage &pg = core[i];
        const bool last_side = i + 1 >= core.size() || core[i + 1].sheet != pg.sheet;
        if (pg.sheet > 0 && (last_side || top_byte_error(pg.result)) && sheets_left > 0) --sheets_left;
        if (pg.result != 0) {
            e.end_status = status_of_result(pg.result);
            return e;
        }
        if (pg.data && pg.nodeliver == 0) e.pages.push_back({pg.number, w, h});
    }
    // No page at all: the start finds nothing to make current.
    if (e.pages.empty()) e.end_status = SANE_STATUS_INVAL;
    return e;
}

// ---------------------------------------------------------------------------
// Pages: the bytes the backend must deliver for a page of the core

void expected_row(int page, int colortype, int w, int h, int y, uint8_t *out) {
    simcore::render_row(page, colortype, w, h, y, out);
    // The core marks black with 0 in its 1-bit rows, a SANE line-art frame with 1.
    if (simcore::is_one_bit(colortype)) {
        const auto n = simcore::bytes_per_line(colortype, w);
        for (int64_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    }
}

bool page_matches(const std::vector<uint8_t> &got, int page, int colortype, int w, int h) {
    const auto bpl = static_cast<size_t>(simcore::bytes_per_line(colortype, w));
    if (got.size() != bpl * static_cast<size_t>(h)) return false;
    std::vector<uint8_t> row(bpl);
    for (int y = 0; y < h; ++y) {
        expected_row(page, colortype, w, h, y, row.data());
        if (memcmp(row.data(), got.data() + bpl * static_cast<size_t>(y), bpl) != 0) return false;
    }
    return true;
}

// Which page of the core the bytes are (0: none of 1..pages).
int identify_page(const std::vector<uint8_t> &got, int colortype, int w, int h, int pages) {
    for (int q = 1; q <= pages; ++q)
        if (page_matches(got, q, colortype, w, h)) return q;
    return 0;
}

// ---------------------------------------------------------------------------
// The SANE handle and its options

struct Device {
    SANE_Handle h = nullptr;
    std::map<std::string, SANE_Int> index;

    bool open() {
        const SANE_Status st = sane_open(cfg.device.c_str(), &h);
        if (st != SANE_STATUS_GOOD) {
            detail("sane_open: %s", sane_strstatus(st));
            h = nullptr;
            return false;
        }
        index.clear();
        for (SANE_Int i = 1;; ++i) {
            const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
            if (d == nullptr) break;
            if (d->name != nullptr && d->name[0] != '\0') index[d->name] = i;
        }
        return true;
    }
    void close() {
        if (h != nullptr) sane_close(h);
        h = nullptr;
    }
    SANE_Int opt(const char *name) const {
        const auto it = index.find(name);
        return it != index.end() ? it->second : -1;
    }
    bool set(const char *name, void *value) {
        const SANE_Int i = opt(name);
        if (i < 0) return false;
        SANE_Int info = 0;
        return sane_control_option(h, i, SANE_ACTION_SET_VALUE, value, &info) == SANE_STATUS_GOOD;
    }
    bool set_text(const char *name, const char *text) {
        const SANE_Int i = opt(name);
        if (i < 0) return false;
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
        std::vector<char> v(static_cast<size_t>(d->size) + 1, '\0');
        strncpy(v.data(), text, static_cast<size_t>(d->size) - 1);
        return set(name, v.data());
    }
    bool set_word(const char *name, SANE_Word w) { return set(name, &w); }
    SANE_Word word(const char *name) {
        const SANE_Int i = opt(name);
        SANE_Word w = 0;
        if (i >= 0) sane_control_option(h, i, SANE_ACTION_GET_VALUE, &w, nullptr);
        return w;
    }
    std::string text(const char *name) {
        const SANE_Int i = opt(name);
        if (i < 0) return "";
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
        std::vector<char> v(static_cast<size_t>(d->size) + 1, '\0');
        sane_control_option(h, i, SANE_ACTION_GET_VALUE, v.data(), nullptr);
        return v.data();
    }
};

// The area edges as the backend rounds its fixed-point millimetres.
int fixed_mm(SANE_Word w) { return static_cast<int>(static_cast<double>(w) / 65536.0 + 0.5); }

// Random option changes, then the settings as the backend now reports them.
Settings change_options(Device &d, Rng &r, bool fresh) {
    if (fresh || r.chance(40)) d.set_text(SANE_NAME_SCAN_MODE, MODES[r.range(0, 3)].label);
    if (fresh || r.chance(40)) d.set_word(SANE_NAME_SCAN_RESOLUTION, RESOLUTIONS[r.range(0, 4)]);
    if (fresh || r.chance(40)) d.set_text(SANE_NAME_SCAN_SOURCE, SOURCES[r.range(0, 2)]);
    if (fresh || r.chance(40)) {
        // Mostly small areas: the pages stay quick to render and compare.
        const int left = r.range(0, 60), top = r.range(0, 80);
        const int right = left + (r.chance(10) ? r.range(20, 215 - left) : r.range(5, 60));
        const int bottom = top + (r.chance(10) ? r.range(20, 297 - top) : r.range(5, 80));
        d.set_word(SANE_NAME_SCAN_TL_X, SANE_FIX(left));
        d.set_word(SANE_NAME_SCAN_TL_Y, SANE_FIX(top));
        d.set_word(SANE_NAME_SCAN_BR_X, SANE_FIX(right));
        d.set_word(SANE_NAME_SCAN_BR_Y, SANE_FIX(bottom));
    }
    if (fresh || r.chance(20)) d.set_word("AutoDocumentSize", r.chance(10) ? SANE_TRUE : SANE_FALSE);
    if (r.chance(10)) d.set_word("MultifeedDetection", r.chance(50) ? SANE_TRUE : SANE_FALSE);
    if (r.chance(10)) d.set_word("AutoDeskew", r.chance(50) ? SANE_TRUE : SANE_FALSE);
    if (r.chance(10)) d.set_word("SkipBlankPage", r.chance(50) ? SANE_TRUE : SANE_FALSE);

    Settings s;
    const std::string mode = d.text(SANE_NAME_SCAN_MODE);
    for (const ModeInfo &m : MODES)
        if (mode == m.label) s.colortype = m.colortype;
    s.dpi = d.word(SANE_NAME_SCAN_RESOLUTION);
    s.source = d.text(SANE_NAME_SCAN_SOURCE);
    s.left = fixed_mm(d.word(SANE_NAME_SCAN_TL_X));
    s.top = fixed_mm(d.word(SANE_NAME_SCAN_TL_Y));
    s.right = fixed_mm(d.word(SANE_NAME_SCAN_BR_X));
    s.bottom = fixed_mm(d.word(SANE_NAME_SCAN_BR_Y));
    s.autosize = d.word("AutoDocumentSize") == SANE_TRUE;
    // Large pages only at low resolution, so that a run stays quick.
    const int64_t px = simcore::span_dots(0, int64_t{s.right - s.left} * 100, s.dpi, true) *
                       simcore::span_dots(0, int64_t{s.bottom - s.top} * 100, s.dpi, true);
    if (px > 1500000 && s.dpi > 150) {
        d.set_word(SANE_NAME_SCAN_RESOLUTION, 100);
        s.dpi = d.word(SANE_NAME_SCAN_RESOLUTION);
    }
    if (s.autosize && s.dpi > 150) {
        d.set_word(SANE_NAME_SCAN_RESOLUTION, 100);
        s.dpi = d.word(SANE_NAME_SCAN_RESOLUTION);
    }
    return s;
}

// ---------------------------------------------------------------------------
// Cancels from elsewhere: another thread, or a signal handler on the reading thread

std::atomic<SANE_Handle> signal_handle{nullptr};

void cancel_handler(int) {
    const int saved = errno;
    SANE_Handle h = signal_handle.load();
    if (h != nullptr) sane_cancel(h);
    errno = saved;
}

void install_handlers() {
    struct sigaction sa {};
    sa.sa_handler = cancel_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One cancel from another thread after a delay, or a run of them until stopped;
// with `signal` each one is a signal to the reading thread whose handler cancels.
class Canceller {
public:
    Canceller(SANE_Handle h, bool signal, uint64_t seed, int max_gap_ms, bool repeat)
        : h_(h), signal_(signal), rng_(seed), max_gap_(max_gap_ms), repeat_(repeat), target_(pthread_self()) {
        if (signal_) signal_handle.store(h);
        thread_ = std::thread([this] { run(); });
    }
    ~Canceller() { stop(); }
    // Stops the thread; returns once no signal it sent is still pending, so none can
    // reach a closed handle. (Signals of one kind sent while one is pending merge.)
    void stop() {
        if (!thread_.joinable()) return;
        stopping_.store(true);
        thread_.join();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            sigset_t pending;
            sigpending(&pending);
            if ((sigismember(&pending, SIGALRM) != 1 && sigismember(&pending, SIGINT) != 1) ||
                std::chrono::steady_clock::now() >= until)
                break;
            sched_yield();
        }
        signal_handle.store(nullptr);
    }
    // Cancels begun so far (counted before each call).
    long fired() const { return fired_.load(); }

private:
    void run() {
        do {
            const int gap = rng_.range(0, max_gap_);
            for (int t = 0; t < gap && !(repeat_ && stopping_.load()); t += 5) sleep_ms(std::min(5, gap - t));
            if (repeat_ && stopping_.load()) break;
            fired_.fetch_add(1);
            if (signal_) {
                pthread_kill(target_, rng_.chance(50) ? SIGALRM : SIGINT);
            } else {
                sane_cancel(h_);
            }
        } while (repeat_ && !stopping_.load());
    }
    SANE_Handle h_;
    bool signal_;
    Rng rng_;
    int max_gap_;
    bool repeat_;
    pthread_t target_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> fired_{0};
};

// ---------------------------------------------------------------------------
// One job: sane_start .. sane_cancel, checked against the expectation

enum class Cancel { None, BeforeStart, MidRead, BetweenPages, CloseMidJob, Thread, Signal };
const char *cancel_name(Cancel c) {
    switch (c) {
    case Cancel::None: return "none";
    case Cancel::BeforeStart: return "before-start";
    case Cancel::MidRead: return "mid-read";
    case Cancel::BetweenPages: return "between-pages";
    case Cancel::CloseMidJob: return "close-mid-job";
    case Cancel::Thread: return "thread";
    case Cancel::Signal: return "signal";
    }
    return "?";
}

Cancel random_cancel(Rng &r, const Profile &p) {
    const int v = r.range(0, 99);
    const bool async = !cfg.sync_only && p.refill;  // a restarted job must not change the feeder
    if (p.stuck) return r.chance(50) ? Cancel::Thread : Cancel::Signal;
    if (v < 8) return Cancel::BeforeStart;
    if (v < 20) return Cancel::MidRead;
    if (v < 30) return Cancel::BetweenPages;
    if (v < 37) return Cancel::CloseMidJob;
    if (async && v < 44) return Cancel::Thread;
    if (async && v < 51) return Cancel::Signal;
    return Cancel::None;
}

// Reads a page to its end; stops early at `stop_at` bytes (returns with GOOD) when set.
SANE_Status read_page(SANE_Handle h, std::vector<uint8_t> &page, size_t expect, size_t stop_at, Rng &r) {
    static const int SIZES[] = {32768, 32768, 65536, 4096, 1000, 262144};
    const int size = SIZES[r.range(0, 5)];
    std::vector<SANE_Byte> buf(static_cast<size_t>(size));
    page.clear();
    for (;;) {
        if (page.size() >= stop_at) return SANE_STATUS_GOOD;
        SANE_Int len = 0;
        const SANE_Status st = sane_read(h, buf.data(), size, &len);
        if (st != SANE_STATUS_GOOD) return st;
        if (len < 0 || len > size) return SANE_STATUS_IO_ERROR;
        page.insert(page.end(), buf.begin(), buf.begin() + len);
        if (page.size() > expect + static_cast<size_t>(size)) return SANE_STATUS_IO_ERROR;  // runaway page
    }
}

struct JobResult {
    bool closed = false;  // the handle was closed during the job
};

// Cancels on the scanning thread; the read after it must say so.
void cancel_then_read(SANE_Handle h, const char *where, Tally &t) {
    sane_cancel(h);
    SANE_Byte b[16];
    SANE_Int len = 0;
    const SANE_Status after = sane_read(h, b, sizeof b, &len);
    if (after != SANE_STATUS_CANCELLED) {
        ++t.badstatus;
        detail("read after a cancel %s: %s", where, sane_strstatus(after));
    }
}

JobResult run_job(Device &d, const Settings &s, const Expected &e, Cancel kind, bool stuck, Rng &r, Tally &t) {
    JobResult res;
    SANE_Handle h = d.h;
    const int D = static_cast<int>(e.pages.size());
    const int at = D > 0 ? r.range(0, D - 1) : 0;  // page of a mid-read / between-pages / close cancel
    const bool async = kind == Cancel::Thread || kind == Cancel::Signal;
    std::vector<bool> seen(static_cast<size_t>(D), false);
    bool cancelled = false;

    if (kind == Cancel::BeforeStart) sane_cancel(h);
    std::unique_ptr<Canceller> canceller;
    if (async)
        canceller.reset(new Canceller(h, kind == Cancel::Signal, r.next(), stuck ? STUCK_CANCEL_GAP_MS : 30, stuck));
    auto fired = [&] { return canceller != nullptr && canceller->fired() > 0; };

    SANE_Parameters before{};
    sane_get_parameters(h, &before);
    std::vector<uint8_t> page;
    const SANE_Status end_want = e.end_status == SANE_STATUS_GOOD ? SANE_STATUS_NO_DOCS : e.end_status;
    for (int k = 0;; ++k) {
        const SANE_Status want = k < D ? SANE_STATUS_GOOD : end_want;
        const SANE_Status st = sane_start(h);
        if (st == SANE_STATUS_CANCELLED && fired()) {
            cancelled = true;
            break;
        }
        // A cancel between calls ends the job; this start may then have begun the next one.
        if (st != want && fired() && st == (D > 0 ? SANE_STATUS_GOOD : e.end_status)) {
            cancelled = true;
            break;
        }
        // A page announced as it began (a sheet the core began but did not deliver)
        // tells what came of it at its read.
        const bool announced_end = k >= D && st == SANE_STATUS_GOOD;
        if (st != want && !announced_end) {
            ++t.badstatus;
            detail("start of page %d: %s, expected %s (%s)", k + 1, sane_strstatus(st), sane_strstatus(want),
                   cancel_name(kind));
            cancelled = true;  // the job's state is unknown from here
            break;
        }
        if (st != SANE_STATUS_GOOD) break;
        if (k >= D) {
            SANE_Byte b[64];
            SANE_Int len = 0;
            SANE_Status end;
            while ((end = sane_read(h, b, sizeof b, &len)) == SANE_STATUS_GOOD && len == 0 && !fired()) {
            }
            if (end == end_want || (end == SANE_STATUS_CANCELLED && fired())) break;
            // A cancel between calls may have begun a new job behind this start.
            if (end == SANE_STATUS_GOOD && fired()) {
                cancelled = true;
                break;
            }
            ++t.badstatus;
            detail("read after the last page: %s, expected %s", sane_strstatus(end), sane_strstatus(end_want));
            break;
        }
        const ExpectedPage &x = e.pages[static_cast<size_t>(k)];
        const auto bpl = simcore::bytes_per_line(s.colortype, x.w);
        const size_t bytes = static_cast<size_t>(bpl) * static_cast<size_t>(x.h);
        SANE_Parameters p{};
        sane_get_parameters(h, &p);
        if (p.pixels_per_line != x.w || p.lines != x.h || p.bytes_per_line != bpl) {
            if (!fired()) {
                ++t.wrong;
                detail("page %d announced %dx%d (%d bytes per line), expected %dx%d (%lld)", x.number,
                       p.pixels_per_line, p.lines, p.bytes_per_line, x.w, x.h, static_cast<long long>(bpl));
            }
            cancelled = true;
            break;
        }
        if (k == 0 && !s.autosize && (before.pixels_per_line != x.w || before.lines != x.h)) {
            ++t.wrong;
            detail("estimate before the scan %dx%d, page %dx%d", before.pixels_per_line, before.lines, x.w, x.h);
        }
        size_t stop_at = SIZE_MAX;
        if (k == at && (kind == Cancel::MidRead || kind == Cancel::CloseMidJob))
            stop_at = static_cast<size_t>(r.range(0, static_cast<int>(bytes)));
        const SANE_Status rs = read_page(h, page, bytes, stop_at, r);
        if (stop_at != SIZE_MAX && rs == SANE_STATUS_GOOD) {
            if (kind == Cancel::CloseMidJob) {
                d.close();
                res.closed = true;
            } else {
                cancel_then_read(h, "mid-page", t);
            }
            cancelled = true;
            break;
        }
        if (rs == SANE_STATUS_CANCELLED && fired()) {
            cancelled = true;
            break;
        }
        if (rs != SANE_STATUS_EOF) {
            ++t.badstatus;
            detail("read of page %d: %s after %zu of %zu bytes (%s)", x.number, sane_strstatus(rs), page.size(), bytes,
                   cancel_name(kind));
            cancelled = true;
            break;
        }
        // The page as delivered: the expected one, another page of the job, or garbage.
        if (page_matches(page, x.number, s.colortype, x.w, x.h)) {
            seen[static_cast<size_t>(k)] = true;
            ++t.pages;
        } else {
            const int q = identify_page(page, s.colortype, x.w, x.h, std::max(e.core_pages, 10));
            int j = -1;
            for (int i = 0; i < D; ++i)
                if (e.pages[static_cast<size_t>(i)].number == q) j = i;
            if (q != 0 && j == 0 && fired()) {
                cancelled = true;  // the cancel ended the job and this start began the next one
                break;
            }
            if (q == 0 || j < 0) {
                ++t.wrong;
                detail("page %d: %zu bytes that are no page of the job (%s)", x.number, page.size(), cancel_name(kind));
            } else if (seen[static_cast<size_t>(j)]) {
                ++t.doubled;
                detail("page %d delivered again in place of page %d", q, x.number);
            } else {
                ++t.reordered;
                seen[static_cast<size_t>(j)] = true;
                detail("page %d delivered in place of page %d", q, x.number);
            }
        }
        if (k == at && kind == Cancel::BetweenPages) {
            cancel_then_read(h, "between pages", t);
            cancelled = true;
            break;
        }
    }
    if (canceller != nullptr) {
        canceller->stop();
        canceller.reset();
    }
    if (!res.closed) sane_cancel(h);
    if (!cancelled) {
        for (int i = 0; i < D; ++i) {
            if (!seen[static_cast<size_t>(i)]) {
                ++t.lost;
                detail("page %d lost", e.pages[static_cast<size_t>(i)].number);
            }
        }
    }
    ++t.jobs;
    return res;
}

// ---------------------------------------------------------------------------
// What the core and the backend report at the end of a session

struct Paths {
    std::string profile, trace, log;
};
Paths paths;
off_t log_offset = 0;
off_t trace_offset = 0;  // how far follow_stopped_jobs has read the core's trace

// A cancelled job that the backend asked the core to stop leaves the sheets it had
// not scanned in the feeder; the core notes how many in its trace. Read before each
// job's expectation (the call that tore the last job down has returned by then).
void follow_stopped_jobs(int &sheets_left) {
    FILE *f = fopen(paths.trace.c_str(), "r");
    if (f == nullptr) return;
    fseeko(f, trace_offset, SEEK_SET);
    char line[4096];
    while (fgets(line, sizeof line, f) != nullptr) {
        const char *left = starts_with(line, "# scan job ") ? strstr(line, "; ") : nullptr;
        int n = 0;
        if (left != nullptr && sscanf(left, "; %d sheet(s) left", &n) == 1) sheets_left = n;
    }
    trace_offset = ftello(f);
    fclose(f);
}

void write_file(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) {
        fprintf(stderr, "soak: cannot write %s: %s\n", path.c_str(), strerror(errno));
        exit(2);
    }
    fputs(text.c_str(), f);
    fclose(f);
}

// Every page the core handed out went back to it exactly once.
void check_trace(Tally &t) {
    FILE *f = fopen(paths.trace.c_str(), "r");
    if (f == nullptr) return;
    long reads = 0, freed = 0, bad = 0;
    char line[4096];
    while (fgets(line, sizeof line, f) != nullptr) {
        if (starts_with(line, "ReadImageData(page=")) {
            ++reads;
        } else if (starts_with(line, "FreeImageData(page=")) {
            if (strstr(line, "-> 0x00000000") != nullptr)
                ++freed;
            else
                ++bad;
        }
    }
    fclose(f);
    unlink(paths.trace.c_str());
    if (reads > freed) {
        t.unfreed += reads - freed;
        detail("%ld page(s) of the core never freed", reads - freed);
    }
    if (bad > 0) {
        t.freedtwice += bad;
        detail("%ld free(s) of a page the core no longer held", bad);
    }
}

// Scans the worker's standard error (the backend's tracker, the sanitizers) from `from`.
void scan_log(off_t from, Tally &t, off_t *end) {
    FILE *f = fopen(paths.log.c_str(), "r");
    if (f == nullptr) return;
    fseeko(f, from, SEEK_SET);
    char line[4096];
    long leak_blocks = 0, leak_reports = 0;
    while (fgets(line, sizeof line, f) != nullptr) {
        if (strstr(line, "!! Memory leak") != nullptr) {
            ++leak_reports;
        } else if (strstr(line, "memory leak@") != nullptr) {
            ++leak_blocks;
        } else if (starts_with(line, "bugchk_free(ptr=")) {
            ++t.badfree;
            detail("%.200s", line);
        } else if (strstr(line, "ERROR: AddressSanitizer") != nullptr ||
                   strstr(line, "ERROR: LeakSanitizer") != nullptr ||
                   strstr(line, "WARNING: ThreadSanitizer") != nullptr || strstr(line, ": runtime error:") != nullptr) {
            ++t.sanitizer;
            detail("%.200s", line);
        }
    }
    if (leak_reports > 0 || leak_blocks > 0) {
        t.leaks += std::max(leak_blocks, leak_reports);
        detail("the allocation tracker reports %ld leaked block(s)", std::max(leak_blocks, leak_reports));
    }
    if (end != nullptr) *end = ftello(f);
    fclose(f);
}

long count_fds() {
    long n = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (const dirent *e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n - 1;  // the directory's own descriptor
}

// Resident memory with the allocator's free memory handed back, so that the figure
// follows what is still in use rather than the largest page seen so far.
long rss_kb() {
    malloc_trim(0);
    FILE *f = fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f) != nullptr)
        if (sscanf(line, "VmRSS: %ld", &kb) == 1) break;
    fclose(f);
    return kb;
}

// ---------------------------------------------------------------------------
// Sessions

bool sane_up(Tally &t) {
    SANE_Int version = 0;
    const SANE_Status st = sane_init(&version, nullptr);
    if (st != SANE_STATUS_GOOD) {
        ++t.badstatus;
        detail("sane_init: %s", sane_strstatus(st));
        return false;
    }
    return true;
}

void end_session(Tally &t) {
    sane_exit();
    check_trace(t);
    scan_log(log_offset, t, &log_offset);
}

// A session of random jobs under one profile of the core; at most `max_jobs` jobs.
Tally soak_session(uint64_t seed, long max_jobs) {
    Tally t;
    Rng r(seed);
    const Profile prof = random_profile(r);
    const int jobs = static_cast<int>(std::min<long>(r.range(1, 6), max_jobs));
    write_file(paths.profile, prof.text());
    if (cfg.verbose) {
        std::string text = prof.text();
        std::replace(text.begin(), text.end(), '\n', ';');
        report("D profile of session 0x%016llx: %s", static_cast<unsigned long long>(seed), text.c_str());
    }
    int sheets_left = prof.sheets;
    trace_offset = 0;  // each session's core writes a new trace
    if (!sane_up(t)) return t;
    Device d;
    bool fresh = true;
    for (current_job = 1; current_job <= jobs; ++current_job) {
        report("J %d", current_job);
        if (d.h == nullptr) {
            if (!d.open()) {
                ++t.badstatus;
                break;
            }
            fresh = true;
        }
        const Settings s = change_options(d, r, fresh);
        fresh = false;
        const Cancel kind = random_cancel(r, prof);
        follow_stopped_jobs(sheets_left);
        const Expected e = expect_job(prof, s, sheets_left);
        if (cfg.verbose)
            report("D job %d: %s %d dpi ct %d area %d,%d-%d,%d%s: %zu page(s), then %s; cancel %s", current_job,
                   s.source.c_str(), s.dpi, s.colortype, s.left, s.top, s.right, s.bottom,
                   s.autosize ? " autosize" : "", e.pages.size(), sane_strstatus(e.end_status), cancel_name(kind));
        const JobResult jr = run_job(d, s, e, kind, prof.stuck, r, t);
        report_progress(t);
        if (jr.closed) d.h = nullptr;
        // Open/close cycles between jobs.
        if (d.h != nullptr && r.chance(15)) d.close();
    }
    d.close();
    end_session(t);
    return t;
}

// The cross-thread (or signal-handler) cancel stress: one handle, jobs of three
// sheets back to back, a cancel every 0-170 ms from elsewhere.
Tally stress_session(uint64_t seed, long max_jobs) {
    Tally t;
    Rng r(seed);
    Profile prof;  // three sheets, refilled at every start
    write_file(paths.profile, prof.text());
    if (!sane_up(t)) return t;
    Device d;
    if (!d.open()) {
        ++t.badstatus;
        sane_exit();
        return t;
    }
    d.set_text(SANE_NAME_SCAN_SOURCE, SOURCE_ADF);
    d.set_text(SANE_NAME_SCAN_MODE, MODES[0].label);
    d.set_word(SANE_NAME_SCAN_RESOLUTION, 100);
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer a whole page takes longer than the gap between cancels, so
    // that every cancel would land inside the first page: a small area lets them land
    // before, inside and between pages, as they do elsewhere with the whole page.
    constexpr int TSAN_STRESS_AREA_MM = 60;
    d.set_word(SANE_NAME_SCAN_BR_X, SANE_FIX(TSAN_STRESS_AREA_MM));
    d.set_word(SANE_NAME_SCAN_BR_Y, SANE_FIX(TSAN_STRESS_AREA_MM));
#endif
    Settings s;
    s.source = SOURCE_ADF;
    s.dpi = d.word(SANE_NAME_SCAN_RESOLUTION);
    s.left = fixed_mm(d.word(SANE_NAME_SCAN_TL_X));
    s.top = fixed_mm(d.word(SANE_NAME_SCAN_TL_Y));
    s.right = fixed_mm(d.word(SANE_NAME_SCAN_BR_X));
    s.bottom = fixed_mm(d.word(SANE_NAME_SCAN_BR_Y));
    int sheets = prof.sheets;
    const Expected e = expect_job(prof, s, sheets);
    const int w = e.pages.empty() ? 0 : e.pages[0].w, h = e.pages.empty() ? 0 : e.pages[0].h;
    const auto bytes = static_cast<size_t>(simcore::bytes_per_line(s.colortype, w)) * static_cast<size_t>(h);

    Canceller canceller(d.h, cfg.mode == Mode::StressSignal, r.next(), STRESS_MAX_CANCEL_GAP_MS, true);
    std::vector<uint8_t> page;
    const int jobs = static_cast<int>(std::min<long>(STRESS_JOBS_PER_SESSION, max_jobs));
    for (current_job = 1; current_job <= jobs; ++current_job) {
        report("J %d", current_job);
        int next = 1;
        // A page 1 where another was due is a new job: fine after any cancel begun since
        // the start that brought the last page 1 (it may have ended that job at any point).
        long page1_mark = canceller.fired();
        for (;;) {
            const long before_start = canceller.fired();
            SANE_Status st = sane_start(d.h);
            if (st == SANE_STATUS_CANCELLED || st == SANE_STATUS_NO_DOCS) break;
            if (st != SANE_STATUS_GOOD) {
                ++t.badstatus;
                detail("start: %s", sane_strstatus(st));
                break;
            }
            st = read_page(d.h, page, bytes, SIZE_MAX, r);
            if (st == SANE_STATUS_CANCELLED || st == SANE_STATUS_NO_DOCS) break;
            if (st != SANE_STATUS_EOF) {
                ++t.badstatus;
                detail("read: %s after %zu bytes", sane_strstatus(st), page.size());
                break;
            }
            const int q = identify_page(page, s.colortype, w, h, 3);
            const long begun = canceller.fired();
            if (q == 0) {
                ++t.wrong;
                detail("%zu bytes that are no page of the job", page.size());
            } else if (q == next || (q == 1 && begun > page1_mark)) {
                ++t.pages;
                if (q == 1) page1_mark = before_start;
            } else if (q < next) {
                ++t.doubled;
                detail("page %d delivered again in place of page %d", q, next);
            } else {
                ++t.reordered;
                detail("page %d delivered in place of page %d", q, next);
            }
            if (q != 0) next = q + 1;
        }
        sane_cancel(d.h);
        ++t.jobs;
        report_progress(t);
    }
    canceller.stop();
    d.close();
    end_session(t);
    return t;
}

// ---------------------------------------------------------------------------
// Worker and supervisor

[[noreturn]] void worker(long first_session, long jobs_done) {
    setenv("KAVRIN1_SIMCORE_PROFILE", paths.profile.c_str(), 1);
    setenv("KAVRIN1_SIMCORE_TRACE", paths.trace.c_str(), 1);
    unlink(paths.trace.c_str());
    install_handlers();
    struct stat st {};
    log_offset = stat(paths.log.c_str(), &st) == 0 ? st.st_size : 0;
    const bool stress = cfg.mode != Mode::Soak;
    for (long i = first_session; jobs_done < cfg.jobs; ++i) {
        current_seed = cfg.replay ? cfg.replay_seed : session_seed(cfg.seed, i);
        current_job = 0;
        report("B %ld %lld", i, static_cast<long long>(log_offset));
        const long left = cfg.replay ? (stress ? STRESS_JOBS_PER_SESSION : 6) : cfg.jobs - jobs_done;
        const Tally t = stress ? stress_session(current_seed, left) : soak_session(current_seed, left);
        jobs_done += t.jobs;
        report("E %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %lld", t.jobs, t.pages, t.lost, t.doubled,
               t.wrong, t.reordered, t.badstatus, t.unfreed, t.freedtwice, t.leaks, t.badfree, t.sanitizer, count_fds(),
               rss_kb(), static_cast<long long>(log_offset));
        if (cfg.replay) break;
    }
    fflush(nullptr);
    // Leaks are counted by the allocation tracker and the core's own report; the
    // leak check at exit (which knows no sessions) runs only when asked for.
    if (cfg.leak_check) exit(0);
    _exit(0);
}

struct Run {
    Tally total;
    long hangs = 0, crashes = 0;
    long fd_min = -1, fd_max = -1, rss_warm = -1, rss_last = -1;
    long details = 0;
    Tally partial;  // figures of the running session, from its last finished job
    long session = 0;
    uint64_t seed_of_session = 0;
    int job = 0;
    off_t log_at = 0;
};

void print_detail(Run &run, const char *text) {
    if (++run.details <= MAX_DETAILS || cfg.verbose) fprintf(stderr, "soak: %s\n", text);
}

void handle_line(Run &run, char *line) {
    switch (line[0]) {
    case 'B': {
        long long off = 0;
        sscanf(line + 2, "%ld %lld", &run.session, &off);
        run.log_at = static_cast<off_t>(off);
        run.seed_of_session = cfg.replay ? cfg.replay_seed : session_seed(cfg.seed, run.session);
        run.job = 0;
        run.partial = Tally{};
        break;
    }
    case 'J': run.job = atoi(line + 2); break;
    case 'P': {
        Tally &t = run.partial;
        sscanf(line + 2, "%ld %ld %ld %ld %ld %ld %ld", &t.jobs, &t.pages, &t.lost, &t.doubled, &t.wrong, &t.reordered,
               &t.badstatus);
        break;
    }
    case 'D': print_detail(run, line + 2); break;
    case 'E': {
        Tally t;
        long fds = 0, rss = 0;
        long long off = 0;
        if (sscanf(line + 2, "%ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %lld", &t.jobs, &t.pages, &t.lost,
                   &t.doubled, &t.wrong, &t.reordered, &t.badstatus, &t.unfreed, &t.freedtwice, &t.leaks, &t.badfree,
                   &t.sanitizer, &fds, &rss, &off) != 15)
            break;
        run.total.add(t);
        run.log_at = static_cast<off_t>(off);
        // Descriptors and memory count from the end of warm-up, the first tenth of the run.
        if (run.total.jobs * 10 <= cfg.jobs || run.fd_min < 0) {
            run.fd_min = run.fd_max = fds;
            run.rss_warm = rss;
        } else {
            run.fd_min = std::min(run.fd_min, fds);
            run.fd_max = std::max(run.fd_max, fds);
        }
        run.rss_last = rss;
        run.job = 0;
        run.partial = Tally{};
        ++run.session;
        break;
    }
    default: break;
    }
}

void where(Run &run, char *out, size_t size, const char *what) {
    snprintf(out, size, "%s in session %ld (seed 0x%016llx) job %d; replay with --replay 0x%016llx%s", what,
             run.session, static_cast<unsigned long long>(run.seed_of_session), run.job,
             static_cast<unsigned long long>(run.seed_of_session),
             cfg.mode == Mode::StressThread   ? " --stress thread"
             : cfg.mode == Mode::StressSignal ? " --stress signal"
                                              : "");
}

int supervise() {
    Run run;
    long next_session = 0;
    while (run.total.jobs < cfg.jobs) {
        int fds[2];
        if (pipe(fds) != 0) return 2;
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) return 2;
        if (pid == 0) {
            close(fds[0]);
            report_fd = fds[1];
            const int log = open(paths.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (log >= 0) {
                dup2(log, STDERR_FILENO);
                close(log);
            }
            worker(next_session, run.total.jobs);
        }
        close(fds[1]);
        std::string pending;
        bool finished = false, hung = false;
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            const int n = poll(&p, 1, cfg.watchdog * 1000);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) {
                hung = true;
                break;
            }
            char buf[4096];
            const ssize_t got = read(fds[0], buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            pending.append(buf, static_cast<size_t>(got));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                handle_line(run, &line[0]);
            }
        }
        close(fds[0]);
        char text[600];
        if (hung) {
            ++run.hangs;
            where(run, text, sizeof text, "hang");
            print_detail(run, text);
            if (cfg.backtrace) {
                char cmd[512];
                snprintf(cmd, sizeof cmd, "gdb -p %d -batch -ex 'thread apply all bt' >>'%s' 2>&1", pid,
                         paths.log.c_str());
                if (system(cmd) != 0)
                    print_detail(run, "gdb could not take the backtraces");
                else
                    fprintf(stderr, "soak: backtraces of the hung worker in %s\n", paths.log.c_str());
            }
            kill(pid, SIGKILL);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!hung) finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!hung && !finished) {
            ++run.crashes;
            char why[64];
            if (WIFSIGNALED(status))
                snprintf(why, sizeof why, "crash (signal %d)", WTERMSIG(status));
            else
                snprintf(why, sizeof why, "crash (exit %d)", WEXITSTATUS(status));
            where(run, text, sizeof text, why);
            print_detail(run, text);
        }
        if (!finished) {
            // The session's jobs up to the one that failed, and what the worker wrote
            // before it died (its own end-of-session checks are lost with it).
            Tally t;
            scan_log(run.log_at, t, nullptr);
            run.total.sanitizer += t.sanitizer;
            run.total.badfree += t.badfree;
            run.total.leaks += t.leaks;
            run.partial.jobs += 1;  // the failing job
            run.total.add(run.partial);
            run.partial = Tally{};
            next_session = run.session + 1;
        } else {
            next_session = run.session;
        }
        if (cfg.replay) break;
    }

    const Tally &t = run.total;
    const bool fds_flat = run.fd_min == run.fd_max;
    // Resident memory may settle after warm-up; a growing trend is a fault. The
    // sanitizers' quarantine and shadow memory grow on their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool rss_flat = true;
#else
    const bool rss_flat = run.rss_last <= run.rss_warm + std::max(run.rss_warm / 4, 16384L);
#endif
    const bool bad = t.faults() > 0 || run.hangs > 0 || run.crashes > 0 || !fds_flat || !rss_flat;
    printf("soak: mode=%s jobs=%ld pages=%ld lost=%ld doubled=%ld wrong=%ld reordered=%ld badstatus=%ld hangs=%ld "
           "crashes=%ld sanitizer=%ld unfreed=%ld freedtwice=%ld leaks=%ld badfree=%ld fds=%ld..%ld rss_kb=%ld..%ld "
           "seed=0x%016llx%s\n",
           cfg.mode == Mode::Soak           ? (cfg.sync_only ? "soak-sync" : "soak")
           : cfg.mode == Mode::StressThread ? "stress-thread"
                                            : "stress-signal",
           t.jobs, t.pages, t.lost, t.doubled, t.wrong, t.reordered, t.badstatus, run.hangs, run.crashes, t.sanitizer,
           t.unfreed, t.freedtwice, t.leaks, t.badfree, run.fd_min, run.fd_max, run.rss_warm, run.rss_last,
           static_cast<unsigned long long>(cfg.replay ? cfg.replay_seed : cfg.seed), bad ? " FAILED" : "");
    if (bad) fprintf(stderr, "soak: the worker's standard error is in %s\n", paths.log.c_str());
    return bad ? 1 : 0;
}

[[noreturn]] void usage() {
    fprintf(stderr, "usage: soak [--jobs N] [--seed S] [--sync] [--stress thread|signal] [--replay SEED]\n"
                    "            [--watchdog SECONDS] [--dir DIR] [--device NAME] [--backtrace] [--leak-check] [-v]\n");
    exit(2);
}

}  // namespace

int main(int argc, char **argv) {
    cfg.seed = splitmix(static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 32));
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--jobs")
            cfg.jobs = atol(value());
        else if (a == "--seed")
            cfg.seed = strtoull(value(), nullptr, 0);
        else if (a == "--sync")
            cfg.sync_only = true;
        else if (a == "--stress") {
            const std::string m = value();
            if (m == "thread")
                cfg.mode = Mode::StressThread;
            else if (m == "signal")
                cfg.mode = Mode::StressSignal;
            else
                usage();
        } else if (a == "--replay") {
            cfg.replay = true;
            cfg.replay_seed = strtoull(value(), nullptr, 0);
        } else if (a == "--watchdog")
            cfg.watchdog = atoi(value());
        else if (a == "--dir")
            cfg.dir = value();
        else if (a == "--device")
            cfg.device = value();
        else if (a == "--backtrace")
            cfg.backtrace = true;
        else if (a == "--leak-check")
            cfg.leak_check = true;
        else if (a == "-v")
            cfg.verbose = true;
        else
            usage();
    }
    if (cfg.jobs <= 0 || cfg.watchdog <= 0) usage();
    if (cfg.dir.empty()) {
        char tmpl[] = "/tmp/soak.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return 2;
        cfg.dir = tmpl;
    }
    paths.profile = cfg.dir + "/profile";
    paths.trace = cfg.dir + "/trace";
    paths.log = cfg.dir + "/worker.log";
    return supervise();
}
