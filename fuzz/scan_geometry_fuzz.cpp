// Capability records and page geometry a scan core may report: each input becomes a
// profile of the simulated core (sources, sizes, margins, resolutions, colour modes,
// sheets, page results, a page image), and the backend runs a whole session on it
// in process: init, open, option sets, starts, reads, cancels, close, exit.
// Nothing may crash, hang, overflow or leak, whatever the device reports.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_bytes.h"
#include "catalogue.h"
#include "kavrin1.h"
#include "option.h"
#include "scan.h"

namespace {

const char PROFILE[] = "/tmp/fuzz_scan_geometry.profile";
const char PAGE_FILE[] = "/tmp/fuzz_scan_geometry.pnm";
const char SETTINGS[] = "/usr/local/etc/sane.d/kavrin1.ini";
const char REGISTRY_DIR[] = "/etc/opt/kavrin/scanner/kavrin1";
const char MODEL_DIR[] = "/opt/kavrin/scanner/kavrin1/models";

// The largest page the simulator is asked to render, so that one input stays quick;
// larger requests still go through open and options, only the start is left out.
constexpr int64_t MAX_PAGE_BYTES = 8 << 20;
constexpr int MAX_PAGES_PER_JOB = 4;

// Values that sit on the edges of the arithmetic, for sizes, margins and the like.
constexpr int64_t NUMBERS[] = {21590, 29700, 35560, 10000, 8600,      5400,      300,    1,
                               -1,    0,     100,   2540,  INT32_MAX, INT32_MIN, -21590, 100000};
constexpr int32_t DPIS[] = {100, 150, 200, 300, 400, 600, 50, 0, -1, 1200, 9600, 19200, 240, 75, 2400, 4800};
constexpr uint32_t RESULTS[] = {0, 0x01000090, 0x01000091, 0x010000A0, 0x01000055, 0x00000091, 0x01000000, 0x80000001};
constexpr double AREA_MM[] = {0, 215.9, 216, 100, 297, 355.6, 1, 30000, -1, 54, 86, 0.5, 210, 356, 32767, 10};
constexpr int32_t PNM_SIDES[] = {1, 2, 3, 7, 8, 9, 16, 100, 0, -1, 65536, 70000, 33, 64, 5, 40};

class Input : public FuzzBytes {
public:
    using FuzzBytes::FuzzBytes;
    // A selector byte below SKIP leaves a profile key out (the default profile's value
    // holds); from RAW on it takes four raw bytes; in between one of NUMBERS.
    static constexpr uint8_t SKIP = 0x40, RAW = 0xF0;
    int64_t number(uint8_t sel) {
        if (sel >= RAW) return word();
        return NUMBERS[(sel - SKIP) % (sizeof NUMBERS / sizeof NUMBERS[0])];
    }
};

std::string num(int64_t v) { return std::to_string(v); }

// One optional profile key.
void key(std::string &prof, Input &in, const char *name) {
    const uint8_t sel = in.byte();
    if (sel >= Input::SKIP) prof += std::string(name) + " = " + num(in.number(sel)) + "\n";
}
// A byte-sized key from 0 to `max`.
void flag(std::string &prof, Input &in, const char *name, int max = 255) {
    const uint8_t sel = in.byte();
    if (sel >= Input::SKIP) prof += std::string(name) + " = " + num((sel - Input::SKIP) % (max + 1)) + "\n";
}
// A width-height pair; either half left out takes the given default.
// Sizes the simulator only accepts positive (sheets) come at least 1.
std::pair<int64_t, int64_t> pair(std::string &prof, Input &in, const char *name, int64_t w_def, int64_t h_def,
                                 bool positive = false) {
    const uint8_t sw = in.byte(), sh = in.byte();
    if (sw < Input::SKIP && sh < Input::SKIP) return {w_def, h_def};
    int64_t w = sw >= Input::SKIP ? in.number(sw) : w_def;
    int64_t h = sh >= Input::SKIP ? in.number(sh) : h_def;
    if (positive) {
        w = std::max<int64_t>(w, 1);
        h = std::max<int64_t>(h, 1);
    }
    prof += std::string(name) + " = " + num(w) + " " + num(h) + "\n";
    return {w, h};
}

// A page image for page 1, sometimes malformed: magic, sides and maxval from short
// tables, then raw pixel bytes from the input.
void page_file(std::string &prof, Input &in) {
    const uint8_t sel = in.byte();
    if (sel < Input::SKIP) return;
    static const char *const MAGIC[] = {"P4", "P5", "P6", "P3"};
    static const int MAXVAL[] = {255, 1, 0, 256};
    const char *magic = MAGIC[sel % 4];
    const int32_t w = PNM_SIDES[in.byte() % 16], h = PNM_SIDES[in.byte() % 16];
    std::string text = std::string(magic) + "\n" + num(w) + " " + num(h) + "\n";
    if (strcmp(magic, "P4") != 0) text += num(MAXVAL[(sel >> 2) % 4]) + "\n";
    const size_t raw = static_cast<size_t>(in.byte()) * 16;
    for (size_t i = 0; i < raw && !in.empty(); ++i) text += static_cast<char>(in.byte());
    FILE *f = fopen(PAGE_FILE, "wb");
    if (f == nullptr) return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    prof += std::string("page.1.file = ") + PAGE_FILE + "\n";
}

// The sheet sizes size detection finds, to keep pages small (see small_enough).
using Sheets = std::vector<std::pair<int64_t, int64_t>>;

std::string make_profile(Input &in, Sheets &sheets) {
    std::string prof = "content = pattern\n";
    for (const char *k : {"cap.flatbed", "cap.adf", "cap.duplex", "cap.cardslot", "cap.color.bw", "cap.color.errdiff",
                          "cap.color.truegray", "cap.color.24bit"})
        flag(prof, in, k);
    for (const char *k : {"cap.adf.align", "cap.maxsize.unit", "cap.margin.left", "cap.margin.right", "cap.margin.top",
                          "cap.margin.bottom", "cap.margin.unit", "cap.category"})
        key(prof, in, k);
    pair(prof, in, "cap.maxsize.flatbed", 21590, 29700);
    pair(prof, in, "cap.maxsize.adf", 21590, 35560);
    pair(prof, in, "cap.maxsize.duplex", 21590, 35560);
    sheets.push_back(pair(prof, in, "sheet.size", 21000, 29700, true));
    sheets.push_back(pair(prof, in, "sheet.2.size", 21000, 29700, true));
    const uint8_t nreso = in.byte() % 16;
    if (nreso != 0 && nreso <= 11) {
        prof += "cap.resolutions =";
        for (int i = 0; i < nreso; ++i) prof += " " + num(DPIS[in.byte() % 16]);
        prof += "\n";
    }
    const uint8_t load = in.byte();
    if (load >= Input::SKIP) prof += "sheets = " + num((load - Input::SKIP) % 5) + "\n";
    flag(prof, in, "refill", 1);
    flag(prof, in, "pushscan.set");
    flag(prof, in, "pushscan.duplex");
    const uint8_t inserted = in.byte();
    if (inserted >= Input::SKIP) prof += "adf_inserted = " + num(static_cast<int>(inserted % 4) - 1) + "\n";
    for (int page = 1; page <= 2; ++page) {
        const uint8_t r = in.byte();
        if (r >= Input::SKIP) prof += "page." + num(page) + ".result = " + num(RESULTS[r % 8]) + "\n";
    }
    flag(prof, in, "page.1.data", 1);
    page_file(prof, in);
    return prof;
}

void write_file(const char *path, const std::string &text) {
    FILE *f = fopen(path, "w");
    if (f == nullptr) abort();
    fputs(text.c_str(), f);
    fclose(f);
}

SANE_Word get_word(SANE_Handle h, int option) {
    SANE_Word w = 0;
    if (sane_kavrin1_control_option(h, option, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD) return 0;
    return w;
}

void set_word(SANE_Handle h, int option, SANE_Word w) {
    SANE_Int info = 0;
    sane_kavrin1_control_option(h, option, SANE_ACTION_SET_VALUE, &w, &info);
}

void set_text(SANE_Handle h, int option, const char *text) {
    const SANE_Option_Descriptor *d = sane_kavrin1_get_option_descriptor(h, option);
    if (d == nullptr || d->size <= 0) return;
    std::vector<char> buf(static_cast<size_t>(d->size), '\0');
    strncpy(buf.data(), text, buf.size() - 1);
    SANE_Int info = 0;
    sane_kavrin1_control_option(h, option, SANE_ACTION_SET_VALUE, buf.data(), &info);
}

// Pixels of one side, in dots, of an extent in hundredths of a millimetre, at dpi,
// with room for the rounding to 16.
int64_t dots(int64_t hundredths, int64_t dpi) { return (hundredths < 0 ? -hundredths : hundredths) * dpi / 2540 + 16; }

// An area corner in hundredths of a millimetre, rounded up by one millimetre.
int64_t mm100(SANE_Handle h, int option) {
    const int64_t v = get_word(h, option);
    return (v < 0 ? -v : v) * 100 / 65536 + 100;
}

// Whether every page the simulator could render for a start now stays small: the area
// from the origin (the card slot and the feeder's paper size are measured so) and,
// with size detection on, the sheet sizes it finds.
bool small_enough(SANE_Handle h, const Sheets &sheets) {
    const int64_t dpi = get_word(h, optResolution);
    const int64_t w = std::max(mm100(h, optTLX), mm100(h, optBRX)), hh = std::max(mm100(h, optTLY), mm100(h, optBRY));
    if (dots(w, dpi) * 3 * dots(hh, dpi) > MAX_PAGE_BYTES) return false;
    if (static_cast<My_Scanner *>(h)->val[optSizeDetect].w == 0) return true;
    for (const auto &s : sheets)
        if (dots(s.first, dpi) * 3 * dots(s.second, dpi) > MAX_PAGE_BYTES) return false;
    return true;
}

// Makes a page too large to render quickly a strip of the same width (the width is
// where alignment and margins bite), or of a narrower width when even a strip is
// too large.
void shrink(SANE_Handle h) {
    const int64_t dpi = get_word(h, optResolution);
    if (dpi <= 0) return;
    constexpr int64_t STRIP_ROWS = 48;
    auto mm_word = [&](int64_t px) {
        return static_cast<SANE_Word>(std::max<int64_t>(px * 254 * 65536 / (dpi * 10), 65536));
    };
    const int64_t w = std::max(mm100(h, optTLX), mm100(h, optBRX));
    if (dots(w, dpi) * 3 * STRIP_ROWS > MAX_PAGE_BYTES) {
        set_word(h, optTLX, 0);
        set_word(h, optBRX, mm_word(MAX_PAGE_BYTES / (3 * STRIP_ROWS) - 64));
    }
    const int64_t rows = MAX_PAGE_BYTES / (dots(std::max(mm100(h, optTLX), mm100(h, optBRX)), dpi) * 3) - 32;
    set_word(h, optTLY, 0);
    set_word(h, optBRY, mm_word(rows));
}

// One batch: pages until the backend says otherwise, each read in pieces of a size
// the input picks.
void scan(SANE_Handle h, Input &in, const Sheets &sheets) {
    if (!small_enough(h, sheets)) shrink(h);
    if (!small_enough(h, sheets)) return;
    std::vector<SANE_Byte> buf(1 + static_cast<size_t>(in.byte()) * 257);
    const bool stop_early = (in.byte() & 3) == 0;
    for (int page = 0; page < MAX_PAGES_PER_JOB; ++page) {
        if (sane_kavrin1_start(h) != SANE_STATUS_GOOD) break;
        SANE_Parameters p;
        if (sane_kavrin1_get_parameters(h, &p) != SANE_STATUS_GOOD) break;
        // A page the estimate missed (size detection finds a sheet) is not read whole.
        const int64_t frame = int64_t{p.bytes_per_line} * p.lines;
        SANE_Int len = 0;
        int64_t total = 0;
        while (sane_kavrin1_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len) == SANE_STATUS_GOOD) {
            if (len < 0 || static_cast<size_t>(len) > buf.size()) abort();
            total += len;
            if (total > frame) abort();  // more than the frame announced for the page
            if ((stop_early && total > 1000) || total > MAX_PAGE_BYTES) break;
        }
        if (stop_early || frame > MAX_PAGE_BYTES) break;
    }
    sane_kavrin1_cancel(h);
}

// Option sets and batches in the order the input gives, at most a few dozen.
void drive(SANE_Handle h, Input &in, const Sheets &sheets) {
    bool scanned = false;
    for (int ops = 0; ops < 32 && !in.empty(); ++ops) {
        const uint8_t op = in.byte();
        switch (op % 6) {
        case 0: set_text(h, optScanSrc, catalogue::SOURCES[in.byte() % catalogue::NUM_SOURCES].label); break;
        case 1: set_text(h, optMode, catalogue::MODES[in.byte() % catalogue::NUM_MODES].label); break;
        case 2: set_word(h, optResolution, DPIS[in.byte() % 16]); break;
        case 3: {
            const int option = optTLX + in.byte() % 4;
            const uint8_t sel = in.byte();
            set_word(h, option, (sel & 0x80) != 0 ? in.word() : SANE_FIX(AREA_MM[sel % 16]));
            break;
        }
        case 4: {
            // Any option that holds one word, with any word.
            const int option = in.byte() % NUM_OPTIONS;
            const SANE_Option_Descriptor *d = sane_kavrin1_get_option_descriptor(h, option);
            if (d != nullptr && d->type != SANE_TYPE_STRING && d->size == sizeof(SANE_Word))
                set_word(h, option, in.word());
            break;
        }
        default: scan(h, in, sheets); scanned = true;
        }
    }
    if (!scanned) scan(h, in, sheets);
}

void session(Input &in, const Sheets &sheets) {
    SANE_Int version = 0;
    if (sane_kavrin1_init(&version, nullptr) != SANE_STATUS_GOOD) return;
    const SANE_Device **list = nullptr;
    SANE_Handle h = nullptr;
    if (sane_kavrin1_get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list != nullptr && list[0] != nullptr &&
        sane_kavrin1_open(list[0]->name, &h) == SANE_STATUS_GOOD) {
        drive(h, in, sheets);
        sane_kavrin1_close(h);
    }
    sane_kavrin1_exit();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *src = getenv("KAVRIN1_SOURCE_DIR");
    if (src == nullptr) {
        fprintf(stderr, "fuzz_scan_geometry: KAVRIN1_SOURCE_DIR is not set\n");
        exit(2);
    }
    namespace fs = std::filesystem;
    fs::create_directories(MODEL_DIR);
    fs::create_directories(REGISTRY_DIR);
    for (const char *m : {"kavrin1_net.ini", "kavrin1_usb.ini"})
        fs::copy_file(fs::path(src) / "packaging/models" / m, fs::path(MODEL_DIR) / m,
                      fs::copy_options::overwrite_existing);
    write_file((std::string(REGISTRY_DIR) + "/kvsanenetdevice.cfg").c_str(),
               "DEVICE=Office , \"SCN-100\" , 0x3b19:0x0100 , IP-ADDRESS=127.0.0.1 \n");
    setenv("KAVRIN1_SIMCORE_PROFILE", PROFILE, 1);
    unsetenv("KAVRIN1_SIMCORE_TRACE");
    // The reader thread polls the core every 200 ms; the simulator answers at once.
    scan_poll_sleep = [](unsigned int) { usleep(50); };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    Sheets sheets;
    write_file(PROFILE, make_profile(in, sheets));
    write_file(SETTINGS, (in.byte() & 1) != 0 ? "SKEYDSENABLE=1\n" : "");
    session(in, sheets);
    return 0;
}
