// The simulated scan core: answers selections and capability queries from its
// profile and scans generated (or PNM) pages on a wall-clock timeline.
#include "simcore.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <sys/mman.h>
#include <thread>

#include <sanitizer/asan_interface.h>

#include "document.h"

namespace simcore {

namespace {

// The records are read and written by byte offset: an independent description
// of the layout the backend pins in its own header.
int32_t rd32(const void *rec, size_t off) {
    // The copy goes through memcpy because the record is plain caller memory: an offset need not
    // suit the alignment of the type, and reading through a cast pointer would break the aliasing
    // rules. Values are in the machine's own byte order.
    int32_t v;
    memcpy(&v, static_cast<const uint8_t *>(rec) + off, sizeof v);
    return v;
}
uint16_t rd16(const void *rec, size_t off) {
    uint16_t v;
    memcpy(&v, static_cast<const uint8_t *>(rec) + off, sizeof v);
    return v;
}
uint8_t rd8(const void *rec, size_t off) { return static_cast<const uint8_t *>(rec)[off]; }
void wr32(void *rec, size_t off, int32_t v) { memcpy(static_cast<uint8_t *>(rec) + off, &v, sizeof v); }
void wr8(void *rec, size_t off, uint8_t v) { static_cast<uint8_t *>(rec)[off] = v; }
void wrptr(void *rec, size_t off, void *p) { memcpy(static_cast<uint8_t *>(rec) + off, &p, sizeof p); }
// strnlen bounds the search to the field, so a text that fills all its bytes without a terminator
// is still read correctly and does not run on into the next field.
std::string text_field(const void *rec, size_t off, size_t size) {
    const char *t = static_cast<const char *>(rec) + off;
    return std::string(t, strnlen(t, size));
}

// A page of 2 MiB or more gets a mapping of its own at a 2 MiB boundary, asked
// for huge pages: a fresh buffer otherwise faults in 4 KiB at a time, and those
// faults took 3 ms of a 100 dpi colour page and some 100 ms of a 600 dpi one,
// longer than drawing the page and handing it out. Smaller pages stay on the heap.
constexpr size_t HUGE_PAGE = size_t{2} << 20;
// Rounds up to whole huge pages: exactly 2 MiB stays 2 MiB, one byte more becomes 4 MiB.
// alloc_pixels and free_pixels both derive the length of the mapping from this, so a change here
// has to hold for both.
size_t mapped_size(size_t want) { return (want + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }

// Large buffers are mapped with one huge page to spare, so that an aligned start lies somewhere
// inside, and the surplus at both ends is given back. For want = 3 MiB, size is 4 MiB and 6 MiB
// are mapped; if the kernel answers 1 MiB past a boundary, 1 MiB is cut off in front and 1 MiB
// behind. Null means failure on both paths.
uint8_t *alloc_pixels(size_t want) {
    if (want < HUGE_PAGE) return static_cast<uint8_t *>(malloc(want));
    const size_t size = mapped_size(want);
    void *raw = mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto at = reinterpret_cast<uintptr_t>(raw);
    // Rounding up with the mask relies on HUGE_PAGE being a power of two. An address already on a
    // boundary stays as it is, and the whole spare huge page is then cut off at the end.
    const uintptr_t start = (at + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1), end = start + size;
    if (start > at) munmap(raw, start - at);
    if (at + size + HUGE_PAGE > end) munmap(reinterpret_cast<void *>(end), at + size + HUGE_PAGE - end);
    auto *p = reinterpret_cast<uint8_t *>(start);
    madvise(p, size, MADV_HUGEPAGE);                   // a hint: without huge pages the buffer works all the same
    ASAN_POISON_MEMORY_REGION(p + want, size - want);  // past the page, as past a heap block
    return p;
}

// `want` must be the size given to alloc_pixels: it decides between free and munmap and gives the
// length to unmap. Callers may pass 0 for a one-byte buffer, since both sizes lie on the heap
// side.
void free_pixels(uint8_t *p, size_t want) {
    if (p == nullptr) return;
    if (want < HUGE_PAGE) {
        free(p);
        return;
    }
    // Poison marks belong to addresses, not to the mapping, so they are lifted over its whole
    // length, tail included. Otherwise a later mapping at the same place could be reported as
    // poisoned.
    ASAN_UNPOISON_MEMORY_REGION(p, mapped_size(want));
    munmap(p, mapped_size(want));
}

// Device-selection record.
constexpr size_t SEL_KIND = 0, SEL_CODE = 4, SEL_NAME = 8, SEL_ADDRESS = 136, SEL_VENDOR = 264, SEL_PRODUCT = 266,
                 SEL_RESERVED = 268, SEL_TEXT = 128;
constexpr int32_t SEL_KIND_USB = 1, SEL_CODE_USB = 2, SEL_KIND_NET = 2, SEL_CODE_NET = 3;
constexpr size_t DEVINFO_SIZE = 272;
// Capability-record bytes the simulator itself consults.
constexpr size_t CAP_RESOLUTIONS = 180, CAP_BW = 224, CAP_ERRDIFF = 225, CAP_TRUEGRAY = 226, CAP_COLOR = 228,
                 CAP_FLATBED = 436, CAP_ADF = 437, CAP_DUPLEX = 438, CAP_CARD = 439;
// The resolutions are consecutive 32-bit values from CAP_RESOLUTIONS on: 180 + 11 * 4 = 224, which
// is where CAP_BW begins.
constexpr int CAP_NUM_RESOLUTIONS = 11;
// Push-scan record.
constexpr size_t PUSH_SET = 16, PUSH_DUPLEX = 20;
// Scan-parameter record.
constexpr size_t SP_RES_X = 0, SP_RES_Y = 4, SP_COLORTYPE = 8, SP_PAPERTYPE = 12, SP_CUSTOM_X = 16, SP_CUSTOM_Y = 20,
                 SP_CUSTOM_UNIT = 24, SP_AREA_SELECTED = 28, SP_OFFSET_X = 32, SP_OFFSET_Y = 36, SP_WIDTH = 40,
                 SP_HEIGHT = 44, SP_AREA_UNIT = 48, SP_BRIGHTNESS = 52, SP_CONTRAST = 56, SP_DUPLEX = 60,
                 SP_PAPER_SOURCE = 64, SP_LANDSCAPE = 68, SP_AUTOCROP = 72, SP_DESKEW = 73, SP_IMAGE_MERGE = 224,
                 SP_BLANK_REMOVE = 324, SP_BLANK_LEVEL = 328, SP_MULTIFEED = 340;
constexpr int32_t PAPERTYPE_AUTO = 0;
constexpr int32_t MAX_DPI = 9600;
// Largest page the simulator renders, so that a wild area fails instead of exhausting memory.
constexpr int64_t MAX_PAGE_BYTES = int64_t{1} << 30;
// Image-data record.
constexpr size_t BMP_PTR = 0, BMP_SIZE = 8, BMP_DEPTH = 20, BMP_PPL = 24, BMP_LINES = 28, BMP_BPL = 32,
                 BMP_NODELIVER = 36, BMP_RECORD = 48;
// IsAdfInserted: 2 = paper in the feeder.
constexpr int32_t ADF_LOADED = 2, ADF_EMPTY = 0;

// Only the top byte makes a result an error. 0x01000000 is one; 0x00000005 is not, so a page with
// that result still carries pixels by default and the job goes on after it.
bool is_error(uint32_t rc) { return (rc >> 24) != 0; }
bool flag_on(uint8_t b) { return b != 0; }

const char *ptr_text(const void *p) { return p != nullptr ? "set" : "null"; }

// A PNM image (P4, P5 or P6, maxval up to 255) as RGB.
struct Pnm {
    // px holds w * h entries row by row from the top, so pixel (x, y) is px[y * w + x].
    int w = 0, h = 0;
    std::vector<Rgb> px;
};

// Reads one header token. The single blank that ends a token is consumed with it, which is what
// leaves the stream on the first raster byte after the last header token. A comment runs to its
// newline and does not end a token already begun. Tokens over 16 characters are refused, so a
// binary file is given up early.
bool pnm_token(std::istream &in, std::string &tok) {
    tok.clear();
    int c;
    while ((c = in.get()) != EOF) {
        if (c == '#') {
            while ((c = in.get()) != EOF && c != '\n') {
            }
            continue;
        }
        if (isspace(c)) {
            if (!tok.empty()) return true;
            continue;
        }
        tok += static_cast<char>(c);
        if (tok.size() > 16) return false;
    }
    return !tok.empty();
}

bool load_pnm(const std::string &path, Pnm &img, std::string &why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot open";
        return false;
    }
    std::string magic, ws, hs, ms;
    if (!pnm_token(in, magic) || (magic != "P4" && magic != "P5" && magic != "P6") || !pnm_token(in, ws) ||
        !pnm_token(in, hs)) {
        why = "not a P4, P5 or P6 image";
        return false;
    }
    int maxval = 1;
    if (magic != "P4") {
        if (!pnm_token(in, ms)) {
            why = "no maxval";
            return false;
        }
        maxval = atoi(ms.c_str());
    }
    const long w = atol(ws.c_str()), h = atol(hs.c_str());
    constexpr long MAX_SIDE = 65535;
    constexpr long MAX_PIXELS = 1L << 27;  // a 600 dpi A3 page is well below
    // The sides are tested before the product, so w * h is at most 65535 * 65535 when it is
    // computed and fits a 64-bit long. atol and atoi give 0 for text that is not a number, which
    // is refused here too.
    if (w <= 0 || h <= 0 || w > MAX_SIDE || h > MAX_SIDE || w * h > MAX_PIXELS || maxval <= 0 || maxval > 255) {
        why = "unsupported size or maxval";
        return false;
    }
    // Bytes per raster row. P4 packs eight pixels to a byte and pads each row to a whole byte, so
    // 10 pixels take 2 bytes; with maxval up to 255 the other two use one byte per sample.
    const size_t row = magic == "P6" ? w * 3 : magic == "P5" ? w : (w + 7) / 8;
    // A header may promise far more than the file holds: look before allocating for it.
    const std::streampos data_start = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streamoff available = in.tellg() - data_start;
    in.seekg(data_start);
    // A failed tellg gives -1, which the first test catches. Bytes beyond the raster are allowed;
    // only too few are refused.
    if (data_start < 0 || available < static_cast<std::streamoff>(row * static_cast<size_t>(h))) {
        why = "truncated";
        return false;
    }
    img.w = static_cast<int>(w);
    img.h = static_cast<int>(h);
    img.px.assign(static_cast<size_t>(w) * static_cast<size_t>(h), Rgb{255, 255, 255});
    std::vector<uint8_t> buf(row);
    for (long y = 0; y < h; ++y) {
        if (!in.read(reinterpret_cast<char *>(buf.data()), static_cast<std::streamsize>(row))) {
            why = "truncated";
            return false;
        }
        for (long x = 0; x < w; ++x) {
            Rgb &p = img.px[y * w + x];
            if (magic == "P6") {
                // Samples are stretched to 0..255 in int arithmetic before they are narrowed: with
                // maxval 15, 15 becomes 255 and 7 becomes 119.
                p = {static_cast<uint8_t>(buf[3 * x] * 255 / maxval),
                     static_cast<uint8_t>(buf[3 * x + 1] * 255 / maxval),
                     static_cast<uint8_t>(buf[3 * x + 2] * 255 / maxval)};
            } else if (magic == "P5") {
                const auto g = static_cast<uint8_t>(buf[x] * 255 / maxval);
                p = {g, g, g};
            } else {
                // P4: a set bit is black.
                const uint8_t v = (buf[x / 8] & (0x80u >> (x % 8))) ? 0 : 255;
                p = {v, v, v};
            }
        }
    }
    return true;
}

}  // namespace

// The trace path is taken here already, so that operations called before Initialize are traced as
// well. Initialize reads the variable again and may change or clear it.
SimCore::SimCore() {
    const char *t = getenv("KAVRIN1_SIMCORE_TRACE");
    if (t != nullptr) trace_path_ = t;
}

// Pages the caller still holds are freed without the report that UnInitialize gives. Held and
// spare buffers are separate lists, as a buffer moves from one to the other, so nothing is freed
// twice.
SimCore::~SimCore() {
    for (auto &h : held_) free_pixels(h.pixels, h.size);
    drop_spares();
}

// Pages of a job mostly have one size: a freed page's buffer is kept for the next
// page, which then writes over memory already mapped instead of faulting in fresh
// pages, and *was tells which page it still holds, so that only what differs is
// drawn again (pages are the caller's to read, not to write). A kept buffer is
// poisoned for the address sanitiser, so that reading a freed page is still caught.
uint8_t *SimCore::page_buffer(size_t size, Drawn *was) {
    // An empty page still gets one byte, so that a null pointer can only mean that allocation
    // failed. keep_spare applies the same rule, otherwise the sizes compared below would not
    // match.
    const size_t want = size > 0 ? size : 1;
    *was = Drawn{};
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
        // Only an exact match is reused: the size also tells free_pixels how to release the
        // buffer, and what was drawn in it is laid out for that size.
        if (it->size != want) continue;
        uint8_t *p = it->pixels;
        *was = it->was;
        // The pointer and the description are copied out first, because erase invalidates the
        // iterator. From here on the buffer belongs to the caller and no longer to spare_.
        spare_.erase(it);
        ASAN_UNPOISON_MEMORY_REGION(p, want);
        return p;
    }
    // A fresh buffer leaves *was at its default, which tells ReadImageData to draw the page in
    // full.
    return alloc_pixels(want);
}

// Takes over the buffer. Pages handed out without pixels arrive here with a null pointer and are
// simply ignored. When the list is full, the spare kept longest makes room for the new one.
void SimCore::keep_spare(uint8_t *pixels, size_t size, const Drawn &was) {
    if (pixels == nullptr) return;
    const size_t have = size > 0 ? size : 1;
    if (spare_.size() == MAX_SPARES) {
        free_pixels(spare_.front().pixels, spare_.front().size);
        spare_.erase(spare_.begin());
    }
    ASAN_POISON_MEMORY_REGION(pixels, have);
    spare_.push_back({pixels, have, was});
}

void SimCore::drop_spares() {
    for (auto &s : spare_) {
        // The poison set by keep_spare is lifted first, so that the buffer goes back to the heap
        // or the system in its normal state.
        ASAN_UNPOISON_MEMORY_REGION(s.pixels, s.size);
        free_pixels(s.pixels, s.size);
    }
    spare_.clear();
}

// Callers hold mu_, so lines of different threads do not mix. The file is opened and closed for
// every line, which puts the line into the file before the operation returns. If it cannot be
// opened the line is dropped and the operation is unaffected.
void SimCore::trace(const char *fmt, ...) {
    if (trace_path_.empty()) return;
    FILE *f = fopen(trace_path_.c_str(), "a");
    if (f == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

// rc is written only when the profile forces a result. Callers rely on that: SelectDevice enters
// with SIM_ERR_NO_DEVICE and StartScanning with SIM_OK, and both keep that value when nothing is
// forced. True is returned for a forced success as well, so in an else-if chain it also skips the
// checks that follow.
bool SimCore::forced(const char *op, uint32_t &rc) const {
    const auto it = prof_.results.find(op);
    if (it == prof_.results.end()) return false;
    rc = it->second;
    return true;
}

// A misbehaving device: the operation takes this long before it acts. The core is
// not held meanwhile, so the caller's other threads get their answers.
void SimCore::block(const char *op) {
    // Must be called without mu_, which is not recursive: StartScanning, ReadImageData and
    // AbortScanning call it before they take the lock themselves. The delay is copied out under
    // the lock, because Initialize may replace the profile during the sleep.
    int64_t ms = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        const auto it = prof_.blocks.find(op);
        if (it == prof_.blocks.end() || it->second <= 0) return;
        ms = it->second;
        trace("# %s blocks for %lld ms", op, static_cast<long long>(ms));
        // Counted while mu_ is still held, since the mutex is free during the sleep and idle()
        // could not tell otherwise that a thread is inside an operation.
        blocked_.fetch_add(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    blocked_.fetch_sub(1);
}

// Answers for this moment only. try_lock keeps the check from waiting, so that CoreHolder's
// destructor does not hang behind a thread that is stuck with the lock.
bool SimCore::idle() {
    if (blocked_.load() != 0 || !mu_.try_lock()) return false;
    mu_.unlock();
    return true;
}

int32_t SimCore::Initialize(void *pointer, unsigned char flag) {
    std::lock_guard<std::mutex> lock(mu_);
    const char *t = getenv("KAVRIN1_SIMCORE_TRACE");
    trace_path_ = t != nullptr ? t : "";
    std::string error;
    uint32_t rc = SIM_OK;
    // Loaded into a separate object, so that a bad profile leaves the old one, the selection and
    // any running job as they were; only the trace path has changed by then.
    Profile fresh;
    if (!load_profile(fresh, error)) {
        fprintf(stderr, "simcore: %s\n", error.c_str());
        trace("# profile error: %s", error.c_str());
        rc = SIM_ERR_PROFILE;
    } else {
        prof_ = fresh;
        if (!forced("Initialize", rc)) rc = SIM_OK;
        // A forced failure still installs the new profile but leaves the core uninitialised. Job
        // numbers restart, so the profile's `job.` keys count from this call. held_ is left alone:
        // pages read earlier can still be freed by number.
        initialized_ = rc == SIM_OK;
        selected_ = false;
        sheets_left_ = prof_.sheets;
        job_ = 0;
        phase_ = Phase::Idle;
        pages_.clear();
        next_ = 0;
    }
    trace("Initialize(pointer=%s flag=%u) -> 0x%08x", ptr_text(pointer), flag, rc);
    return static_cast<int32_t>(rc);
}

// Ends the life of every page handed out, so their pixel pointers are invalid afterwards. Pages
// held without pixels are dropped silently, as there was no buffer to free.
int32_t SimCore::UnInitialize() {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto &h : held_) {
        if (h.pixels != nullptr) {
            fprintf(stderr, "simcore: page %d of scan job %d never freed (%zu bytes)\n", h.page, h.job, h.size);
            trace("# page %d of scan job %d never freed (%zu bytes)", h.page, h.job, h.size);
        }
        free_pixels(h.pixels, h.size);
    }
    held_.clear();
    drop_spares();
    glyphs_ = GlyphCache{};
    initialized_ = false;
    selected_ = false;
    phase_ = Phase::Idle;
    pages_.clear();
    next_ = 0;
    trace("UnInitialize() -> 0x%08x", SIM_OK);
    return SIM_OK;
}

#define SIM_UNUSED_SLOT(n)                        \
    int32_t SimCore::Unused##n() {                \
        std::lock_guard<std::mutex> lock(mu_);    \
        trace("Unused%d() -> 0x%08x", n, SIM_OK); \
        return SIM_OK;                            \
    }
SIM_UNUSED_SLOT(4)
SIM_UNUSED_SLOT(5)
SIM_UNUSED_SLOT(14)
SIM_UNUSED_SLOT(18)
SIM_UNUSED_SLOT(21)
SIM_UNUSED_SLOT(22)
SIM_UNUSED_SLOT(23)
#undef SIM_UNUSED_SLOT

int32_t SimCore::EnumerateDevice(void *p1, void *p2) {
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t rc = SIM_OK;
    // A forced result takes precedence over the initialisation check here, unlike in SelectDevice
    // and StartScanning, which test initialized_ first.
    if (!forced("EnumerateDevice", rc)) rc = initialized_ ? SIM_OK : SIM_ERR_NOT_INITIALIZED;
    trace("EnumerateDevice(p1=%s p2=%s) -> 0x%08x", ptr_text(p1), ptr_text(p2), rc);
    return static_cast<int32_t>(rc);
}

int32_t SimCore::SelectDevice(void *sel) {
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t rc = SIM_ERR_NO_DEVICE;
    std::string name, address;
    int32_t kind = 0, code = 0, reserved = 0;
    uint16_t vendor = 0, product = 0;
    // The record is read before any check, so that the trace line shows what was asked for even
    // when the selection is refused. Without a record the fields stay zero and empty.
    if (sel != nullptr) {
        kind = rd32(sel, SEL_KIND);
        code = rd32(sel, SEL_CODE);
        name = text_field(sel, SEL_NAME, SEL_TEXT);
        address = text_field(sel, SEL_ADDRESS, SEL_TEXT);
        vendor = rd16(sel, SEL_VENDOR);
        product = rd16(sel, SEL_PRODUCT);
        reserved = rd32(sel, SEL_RESERVED);
    }
    if (!initialized_) {
        rc = SIM_ERR_NOT_INITIALIZED;
    } else if (forced("SelectDevice", rc)) {
    } else if (sel == nullptr) {
        rc = SIM_ERR_PARAM;
    } else if (kind == SEL_KIND_USB && code == SEL_CODE_USB) {
        for (const auto &id : prof_.usb) {
            // No match leaves rc at SIM_ERR_NO_DEVICE, its starting value; the network branch
            // below works the same way.
            if (id.vendor == vendor && id.product == product) rc = SIM_OK;
        }
    } else if (kind == SEL_KIND_NET && code == SEL_CODE_NET) {
        if (prof_.net_any && (!name.empty() || !address.empty())) rc = SIM_OK;
        for (const auto &n : prof_.net) {
            // Either text may match, because an entry of the profile can be a registered name or
            // an address.
            if (n == name || n == address) rc = SIM_OK;
        }
    }
    // Follows the latest attempt: a failed selection also gives up the device selected before, and
    // operations that need one then answer SIM_ERR_NOT_SELECTED.
    selected_ = rc == SIM_OK;
    trace("SelectDevice(kind=%d code=%d name=\"%s\" address=\"%s\" vendor_id=0x%04x product_id=0x%04x reserved=%d) "
          "-> 0x%08x",
          kind, code, name.c_str(), address.c_str(), vendor, product, reserved, rc);
    return static_cast<int32_t>(rc);
}

int32_t SimCore::GetSelectedDevInfo(void *info) {
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t rc = SIM_OK;
    if (!selected_) {
        rc = SIM_ERR_NOT_SELECTED;
    } else if (!forced("GetSelectedDevInfo", rc) && info != nullptr) {
        // Reached only when no result is forced, so a forced success leaves the caller's record
        // untouched. A null record is accepted and just not filled.
        write_devinfo(info);
    }
    trace("GetSelectedDevInfo(info=%s) -> 0x%08x", ptr_text(info), rc);
    return static_cast<int32_t>(rc);
}

// A recorded device answers with its own record; otherwise the simulator's model text.
void SimCore::write_devinfo(void *info) const {
    static_assert(DEVINFO_SIZE == DEVINFO_RECORD_SIZE, "one record size");
    if (prof_.has_devinfo) {
        memcpy(info, prof_.devinfo.data(), DEVINFO_SIZE);
        return;
    }
    static const char MODEL[] = "Kavrin simulated scanner";
    // The record is cleared first, so every byte after the text is zero; sizeof MODEL includes the
    // terminator.
    memset(info, 0, DEVINFO_SIZE);
    memcpy(info, MODEL, sizeof MODEL);
}

unsigned char SimCore::CheckConnection() {
    std::lock_guard<std::mutex> lock(mu_);
    // Without a selected device the answer is 0, whatever the profile says.
    const auto v = static_cast<unsigned char>(selected_ ? prof_.connection : 0);
    trace("CheckConnection() -> %u", v);
    return v;
}

int32_t SimCore::QueryDeviceCapabilities(int32_t version, void *cap) {
    std::lock_guard<std::mutex> lock(mu_);
    constexpr int32_t CAP_VERSION = 1;
    uint32_t rc = SIM_OK;
    if (!selected_) {
        rc = SIM_ERR_NOT_SELECTED;
    } else if (forced("QueryDeviceCapabilities", rc)) {
    } else if (version != CAP_VERSION || cap == nullptr) {
        rc = SIM_ERR_PARAM;
    } else {
        auto *rec = static_cast<uint8_t *>(cap);
        // Only masked bytes are copied. The others keep the caller's contents, so a caller that
        // did not clear its record finds its own old bytes there, and the trace line below shows
        // them too.
        for (size_t i = 0; i < CAP_RECORD_SIZE; ++i) {
            if (prof_.cap_mask[i] != 0) rec[i] = prof_.cap[i];
        }
    }
    if (rc == SIM_OK) {
        trace("QueryDeviceCapabilities(version=%d) -> 0x%08x %s", version, rc,
              describe_capabilities(static_cast<const uint8_t *>(cap)).c_str());
    } else {
        trace("QueryDeviceCapabilities(version=%d) -> 0x%08x", version, rc);
    }
    return static_cast<int32_t>(rc);
}

int32_t SimCore::GetIccProfile(void *p1, void *p2) {
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t rc = SIM_OK;
    if (!forced("GetIccProfile", rc)) rc = SIM_OK;
    trace("GetIccProfile(p1=%s p2=%s) -> 0x%08x", ptr_text(p1), ptr_text(p2), rc);
    return static_cast<int32_t>(rc);
}

int32_t SimCore::GetPushScanParameter(int32_t version, void *param) {
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t rc = SIM_OK;
    if (!selected_) {
        rc = SIM_ERR_NOT_SELECTED;
    } else if (forced("GetPushScanParameter", rc)) {
    } else if (param == nullptr) {
        rc = SIM_ERR_PARAM;
    } else {
        // Only these two fields are written, and only when no result is forced; the rest of the
        // record stays the caller's.
        wr8(param, PUSH_SET, prof_.pushscan_set);
        wr32(param, PUSH_DUPLEX, prof_.pushscan_duplex);
    }
    if (rc == SIM_OK) {
        trace("GetPushScanParameter(version=%d) -> 0x%08x paramSet=%u duplextype=%d", version, rc, prof_.pushscan_set,
              prof_.pushscan_duplex);
    } else {
        trace("GetPushScanParameter(version=%d) -> 0x%08x", version, rc);
    }
    return static_cast<int32_t>(rc);
}

int32_t SimCore::IsAdfInserted() {
    std::lock_guard<std::mutex> lock(mu_);
    // A profile value of 0 or more is answered as it stands. Otherwise the answer follows
    // sheets_left_, which ReadImageData and AbortScanning count down, so it turns to empty during
    // a job, once the last sheet is through.
    const int32_t v = prof_.adf_inserted >= 0 ? prof_.adf_inserted : (sheets_left_ > 0 ? ADF_LOADED : ADF_EMPTY);
    trace("IsAdfInserted() -> %d", v);
    return v;
}

bool SimCore::has_source(int paper_source) const {
    // A capability counts only if the profile writes the byte and it is not zero. The duplex byte
    // alone is enough for the feeder sources, since two-sided scanning implies a feeder here.
    auto on = [&](size_t off) { return prof_.cap_written(off) && flag_on(prof_.cap_u8(off)); };
    switch (paper_source) {
    case SOURCE_FLATBED: return on(CAP_FLATBED);
    case SOURCE_ADF:
    case SOURCE_PUSH: return on(CAP_ADF) || on(CAP_DUPLEX);
    case SOURCE_CARD: return on(CAP_CARD);
    default: return false;
    }
}

// For changes caused by an operation: the new phase starts now. advance() sets phase_start_
// itself, because its changes belong to the moment they fell due.
void SimCore::enter(Phase ph) {
    phase_ = ph;
    phase_start_ = Clock::now();
}

int32_t SimCore::StartScanning(void *param) {
    block("StartScanning");
    std::lock_guard<std::mutex> lock(mu_);
    if (param == nullptr) {
        trace("StartScanning(param=null) -> 0x%08x", SIM_ERR_PARAM);
        return static_cast<int32_t>(SIM_ERR_PARAM);
    }
    const int32_t rx = rd32(param, SP_RES_X), ry = rd32(param, SP_RES_Y), ct = rd32(param, SP_COLORTYPE);
    const int32_t papertype = rd32(param, SP_PAPERTYPE), cx = rd32(param, SP_CUSTOM_X), cy = rd32(param, SP_CUSTOM_Y);
    const uint8_t area_sel = rd8(param, SP_AREA_SELECTED);
    const int32_t ox = rd32(param, SP_OFFSET_X), oy = rd32(param, SP_OFFSET_Y), w = rd32(param, SP_WIDTH),
                  h = rd32(param, SP_HEIGHT);
    const int32_t duplex = rd32(param, SP_DUPLEX), source = rd32(param, SP_PAPER_SOURCE);

    uint32_t rc = SIM_OK;
    const char *why = "";
    auto mode_offered = [&](int32_t colortype) {
        size_t off = 0;
        switch (colortype) {
        case COLORTYPE_BW: off = CAP_BW; break;
        case COLORTYPE_ERRDIFF: off = CAP_ERRDIFF; break;
        case COLORTYPE_TRUEGRAY: off = CAP_TRUEGRAY; break;
        case COLORTYPE_COLOR: off = CAP_COLOR; break;
        default: return false;
        }
        return prof_.cap_written(off) && flag_on(prof_.cap_u8(off));
    };
    // A profile that writes none of the resolution entries accepts any value from 1 to MAX_DPI. As
    // soon as one entry is written, only listed values pass.
    auto reso_offered = [&](int32_t dpi) {
        if (dpi <= 0 || dpi > MAX_DPI) return false;
        bool any = false;
        for (int i = 0; i < CAP_NUM_RESOLUTIONS; ++i) {
            const size_t off = CAP_RESOLUTIONS + 4 * i;
            if (!prof_.cap_written(off)) continue;
            any = true;
            if (prof_.cap_i32(off) == dpi) return true;
        }
        return !any;
    };

    // The scan area comes from one of three places, in this order: the selected area, the detected
    // sheet size when the paper type is automatic, or the custom size. The last two start at
    // offset 0.
    int32_t ax = 0, ay = 0, aw = 0, ah = 0;
    bool from_sheet = false;
    if (!initialized_) {
        rc = SIM_ERR_NOT_INITIALIZED;
    } else if (!selected_) {
        rc = SIM_ERR_NOT_SELECTED;
    } else if (forced("StartScanning", rc)) {
    } else if (!reso_offered(rx) || !reso_offered(ry)) {
        rc = SIM_ERR_PARAM;
        why = "resolution";
    } else if (!mode_offered(ct)) {
        rc = SIM_ERR_PARAM;
        why = "colortype";
    } else if (!has_source(source)) {
        rc = SIM_ERR_PARAM;
        why = "paperSource";
    } else if (duplex != 0 &&
               (source == SOURCE_FLATBED || !(prof_.cap_written(CAP_DUPLEX) && flag_on(prof_.cap_u8(CAP_DUPLEX))))) {
        // Two-sided scanning needs the duplex byte itself. has_source is also satisfied by the
        // plain feeder byte, so it cannot answer this.
        rc = SIM_ERR_PARAM;
        why = "duplextype";
    } else if (area_sel != 0) {
        ax = ox;
        ay = oy;
        aw = w;
        ah = h;
        if (ox < 0 || oy < 0 || w <= 0 || h <= 0) {
            rc = SIM_ERR_PARAM;
            why = "selectArea";
        }
    } else if (papertype == PAPERTYPE_AUTO) {
        from_sheet = true;
    } else {
        aw = cx;
        ah = cy;
        if (cx <= 0 || cy <= 0) {
            rc = SIM_ERR_PARAM;
            why = "customPaperSize";
        }
    }

    // Job state changes only from here on: a request refused by the checks above leaves a running
    // job and its pages as they were.
    if (rc == SIM_OK) {
        // The pages of this job, from the feeder's sheets or the one on the glass.
        pages_.clear();
        next_ = 0;
        colortype_ = ct;
        dpi_x_ = rx;
        dpi_y_ = ry;
        source_ = source;
        duplex_ = duplex;
        const bool feeder = source == SOURCE_ADF || source == SOURCE_PUSH;
        if (feeder && prof_.refill) sheets_left_ = prof_.sheets;
        const int sides = feeder && duplex != 0 ? 2 : 1;
        const int sheets = feeder ? sheets_left_ : 1;
        // Sheets are numbered on across jobs: with 5 sheets in the profile and 3 left, taken is 2
        // and the first sheet of this job is number 3. It is computed after the refill, which
        // brings it back to 0.
        const int taken = prof_.sheets - sheets_left_;
        auto make_page = [&](int number, int sheet, bool back) {
            JobPage pg{};
            pg.number = number;
            pg.sheet = sheet;
            pg.sheets = feeder ? prof_.sheets : 1;
            pg.back = back;
            pg.area_x = ax;
            pg.area_y = ay;
            pg.area_w = aw;
            pg.area_h = ah;
            if (from_sheet) {
                // Sizes are looked up by feeder sheet, from 1. The page on the glass has sheet 0
                // and normally falls back to sheet_w and sheet_h.
                const auto it = prof_.sheet_sizes.find(sheet);
                pg.area_w = it != prof_.sheet_sizes.end() ? it->second.first : prof_.sheet_w;
                pg.area_h = it != prof_.sheet_sizes.end() ? it->second.second : prof_.sheet_h;
            }
            // job_ is counted up only once the job is accepted, so the job being built is job_ +
            // 1.
            const PagePlan plan = prof_.page_plan(job_ + 1, number);
            pg.result = plan.has_result ? plan.result : SIM_OK;
            pg.nodeliver = plan.has_nodeliver ? plan.nodeliver : 0;
            pg.data = plan.data < 0 ? !is_error(pg.result) : plan.data != 0;
            pg.file = plan.file;
            pg.pixels_w = plan.pixels_w;
            pg.lines = plan.lines;
            // The caller sees this number and has to free the page by it, as held_ stores the
            // reported number and not the position in the job.
            pg.reported = plan.has_number ? plan.number : number;
            pg.delay_receiving = plan.delay_receiving;
            pg.delay_waitnext = plan.delay_waitnext;
            return pg;
        };
        if (feeder && sheets == 0) {
            // An empty feeder does not fail StartScanning: the job gets a single page without
            // data, whose result tells the caller when it is read. A result the profile gives for
            // page 1 takes precedence. Sheet 0 keeps this page from being counted off the feeder.
            JobPage pg = make_page(1, 0, false);
            if (!prof_.page_plan(job_ + 1, 1).has_result) pg.result = SIM_RESULT_NO_DOCS;
            pg.data = false;
            pages_.push_back(pg);
        } else {
            for (int s = 1; s <= sheets; ++s) {
                // Front and back of a sheet follow each other: two duplex sheets give pages 1 and
                // 2 for the first and 3 and 4 for the second. The sheet counts in ReadImageData
                // and AbortScanning depend on this order, since they compare neighbouring pages.
                for (int side = 0; side < sides; ++side) {
                    pages_.push_back(make_page(static_cast<int>(pages_.size()) + 1, feeder ? taken + s : 0, side == 1));
                }
            }
        }
        // Refuse pages too large to render before the scan starts.
        for (const auto &pg : pages_) {
            int64_t ppl, lines;
            page_geometry(pg, rx, ry, ct, ppl, lines);
            // Exactly 2^30 bytes still pass. The limit also keeps the size within the signed
            // 32-bit field that ReadImageData writes it to.
            if (bytes_per_line(ct, ppl) * lines > MAX_PAGE_BYTES) {
                rc = SIM_ERR_PARAM;
                why = "page too large";
                // The phase is not changed, so an earlier job may have left it at any value. The
                // empty list is what stops that job: advance() and ReadImageData compare next_
                // with its size before they index it.
                pages_.clear();
                break;
            }
        }
    }
    if (rc == SIM_OK) {
        ++job_;
        delay_insert_ = prof_.job_delay_insert(job_);
        // Without an insertion delay the WaitInsert phase is skipped, so a polling caller does not
        // see its status.
        enter(delay_insert_ > 0 ? Phase::WaitInsert : Phase::Receiving);
    }

    trace("StartScanning(resolutionX=%d resolutionY=%d colortype=%d papertype=%d customSizeX=%d customSizeY=%d "
          "customSizeUnit=%d areaSelected=%u offsetX=%d offsetY=%d width=%d height=%d areaUnit=%d brightness=%d "
          "contrast=%d duplextype=%d paperSource=%d landscapeMode=%u autoCrop=%u deskew=%u imageMerge=%d "
          "blankRemove=%u blankLevel=%d multifeedDetect=%u) -> 0x%08x%s%s",
          rx, ry, ct, papertype, cx, cy, rd32(param, SP_CUSTOM_UNIT), area_sel, ox, oy, w, h, rd32(param, SP_AREA_UNIT),
          rd32(param, SP_BRIGHTNESS), rd32(param, SP_CONTRAST), duplex, source, rd8(param, SP_LANDSCAPE),
          rd8(param, SP_AUTOCROP), rd8(param, SP_DESKEW), rd32(param, SP_IMAGE_MERGE), rd8(param, SP_BLANK_REMOVE),
          rd32(param, SP_BLANK_LEVEL), rd8(param, SP_MULTIFEED), rc, *why != '\0' ? " refused: " : "", why);
    if (rc == SIM_OK) trace("# scan job %d: %zu page(s)", job_, pages_.size());
    return static_cast<int32_t>(rc);
}

// Pixels per line and lines of a page: from its area, unless the profile gives them
// (a recorded device whose pages do not follow the area rule).
void SimCore::page_geometry(const JobPage &pg, int32_t dpi_x, int32_t dpi_y, int32_t colortype, int64_t &ppl,
                            int64_t &lines) {
    // Both edges are passed rather than a length. The sum is widened first because offset and
    // width come from the caller as 32-bit values: 2000000000 + 2000000000 would overflow. Each
    // axis can be overridden by the profile on its own.
    ppl = pg.pixels_w >= 0 ? pg.pixels_w : span_dots(pg.area_x, int64_t{pg.area_x} + pg.area_w, dpi_x, true);
    lines = pg.lines >= 0 ? pg.lines
                          : span_dots(pg.area_y, int64_t{pg.area_y} + pg.area_h, dpi_y, rounds_vertically(colortype));
}

// Moves the job along by the clock. There is no timer thread: phases change only when
// GetScanStatus or ReadImageData gets here, with mu_ held. The loop passes through every phase
// whose time has run out; Idle, Ready and AllEnd end it, as only an operation leaves them.
void SimCore::advance() {
    const auto now = Clock::now();
    for (;;) {
        int64_t delay = -1;
        Phase next = phase_;
        switch (phase_) {
        case Phase::WaitInsert:
            delay = delay_insert_;
            next = Phase::Receiving;
            break;
        case Phase::Receiving:
            // next_ is the page now on its way, since ReadImageData has already moved past the one
            // it handed out.
            delay = next_ < pages_.size() ? pages_[next_].delay_receiving : 0;
            next = Phase::Ready;
            break;
        case Phase::WaitNext:
            delay = next_ < pages_.size() ? pages_[next_].delay_waitnext : 0;
            next = Phase::Receiving;
            break;
        default: return;
        }
        const auto due = phase_start_ + std::chrono::milliseconds(delay);
        if (now < due) return;
        phase_ = next;
        // The next phase starts when this one fell due, not when somebody asked, so slow polling
        // does not stretch the job. With 100 ms in WaitNext and 200 ms in Receiving, a first poll
        // after 350 ms finds the page Ready since 300 ms.
        phase_start_ = due;
    }
}

int32_t SimCore::status_of_phase() const {
    switch (phase_) {
    case Phase::Idle: return ST_STANDBY;
    case Phase::WaitInsert: return ST_WAITINGDOCUMENTINSERTION;
    case Phase::Receiving: return ST_RECEIVING;
    case Phase::Ready: return ST_XFERREADY;
    case Phase::WaitNext: return ST_WAITINGNEXTPAGE;
    case Phase::AllEnd: return ST_ALLEND;
    }
    return ST_STANDBY;
}

int32_t SimCore::GetScanStatus() {
    std::lock_guard<std::mutex> lock(mu_);
    advance();
    const int32_t st = status_of_phase();
    trace("GetScanStatus() -> %d", st);
    return st;
}

int32_t SimCore::ReadImageData(void *data, int32_t *page) {
    block("ReadImageData");
    std::lock_guard<std::mutex> lock(mu_);
    advance();
    // A refused call consumes nothing: the page stays ready, and neither the caller's record nor
    // the page number is written.
    if (phase_ != Phase::Ready || next_ >= pages_.size() || data == nullptr) {
        trace("ReadImageData() -> 0x%08x", SIM_ERR_NOT_READY);
        return static_cast<int32_t>(SIM_ERR_NOT_READY);
    }
    // next_ moves on before the page is produced, so a page that fails to load or allocate is used
    // up all the same. The tests further down therefore see the following page at pages_[next_].
    const JobPage pg = pages_[next_++];
    uint32_t rc = pg.result;
    uint8_t *pixels = nullptr;
    size_t size = 0;
    Drawn drawn;
    int64_t ppl = 0, lines = 0, bpl = 0;
    if (pg.data) {
        page_geometry(pg, dpi_x_, dpi_y_, colortype_, ppl, lines);
        bpl = bytes_per_line(colortype_, ppl);
        size = static_cast<size_t>(bpl * lines);
        Pnm img;
        std::string why;
        const bool from_file = !pg.file.empty();
        if (from_file && !load_pnm(pg.file, img, why)) {
            fprintf(stderr, "simcore: page %d: %s: %s\n", pg.number, pg.file.c_str(), why.c_str());
            trace("# page %d: %s: %s", pg.number, pg.file.c_str(), why.c_str());
            rc = SIM_ERR_PARAM;
            // pixels is still null here, so the geometry is set to 0 below and the caller gets a
            // record without data together with the error.
            size = 0;
        } else if ((pixels = page_buffer(size, &drawn)) == nullptr) {
            rc = SIM_ERR_NO_MEMORY;
            size = 0;
        } else {
            const int iw = static_cast<int>(ppl), ih = static_cast<int>(lines);
            PageSpec desc;
            desc.content = prof_.content;
            desc.page = pg.number;
            // The sheet on the glass has number 0 in the job but is drawn as sheet 1.
            desc.sheet = pg.sheet > 0 ? pg.sheet : 1;
            desc.sheets = pg.sheets;
            desc.back = pg.back;
            desc.duplex = duplex_ != 0;
            desc.source = source_;
            desc.dpi_x = dpi_x_;
            desc.dpi_y = dpi_y_;
            desc.colortype = colortype_;
            desc.w = iw;
            desc.h = ih;
            if (from_file) {
                // The buffer will hold the file's pixels, so it must not be taken later for a
                // drawn page that can be updated in part.
                drawn.drawn = false;
                for (int y = 0; y < ih; ++y) {
                    // The file's pixels from the top-left corner; white beyond its edges.
                    render_row_from(
                        [&](int x, int yy) {
                            // The image is not scaled: the page keeps the size that follows from
                            // the scan area or the profile, and the file is cropped or padded to
                            // it.
                            return x < img.w && yy < img.h ? img.px[static_cast<size_t>(yy) * img.w + x]
                                                           : Rgb{255, 255, 255};
                        },
                        colortype_, iw, y, pixels + static_cast<size_t>(y) * static_cast<size_t>(bpl));
                }
            } else {
                const PageRenderer page(desc);
                const auto stride = static_cast<size_t>(bpl);
                // When the reused buffer still holds a drawn page, its old description lets
                // redraw_over change only what differs. A fresh buffer, one that held a file, or a
                // false answer leads to drawing every row.
                if (!drawn.drawn || !page.redraw_over(PageRenderer(drawn.desc), pixels, stride, &glyphs_)) {
                    page.rows(0, ih, pixels, stride, &glyphs_);
                }
                // The description travels with the buffer: held_ keeps it, FreeImageData passes it
                // to keep_spare, and page_buffer returns it for the next page. It has to match
                // what is really in the buffer, or the partial redraw leaves old pixels behind.
                drawn = {true, desc};
            }
        }
        // The geometry is worked out before the buffer is known to exist; without pixels the
        // record must not describe any.
        if (pixels == nullptr) ppl = lines = bpl = 0;
    }
    wrptr(data, BMP_PTR, pixels);
    wr32(data, BMP_SIZE, static_cast<int32_t>(size));
    wr32(data, BMP_DEPTH, pixels != nullptr ? bit_depth(colortype_) : 0);
    wr32(data, BMP_PPL, static_cast<int32_t>(ppl));
    wr32(data, BMP_LINES, static_cast<int32_t>(lines));
    wr32(data, BMP_BPL, static_cast<int32_t>(bpl));
    wr8(data, BMP_NODELIVER, pg.nodeliver);
    (void)BMP_RECORD;
    if (page != nullptr) *page = pg.reported;
    // Kept for GetCurrentReceivedLines and GetScanBitmapImageInfo, which then report zeros after a
    // page without pixels.
    last_ppl_ = static_cast<int32_t>(ppl);
    last_lines_ = static_cast<int32_t>(lines);
    last_bpl_ = static_cast<int32_t>(bpl);
    last_depth_ = pixels != nullptr ? bit_depth(colortype_) : 0;
    // The core keeps ownership of the pixels until FreeImageData or UnInitialize. Pages without
    // pixels are listed too, so that freeing them by number succeeds like any other.
    held_.push_back({job_, pg.reported, pixels, size, drawn});

    // The sheet leaves the feeder with its last side, or stays stuck with a fault.
    const bool last_side = next_ >= pages_.size() || pages_[next_].sheet != pg.sheet;
    // With duplex the front leaves the count alone, because the next page is on the same sheet;
    // the back counts the sheet off. An error on a front counts it off at once, as the job ends
    // there and the back is not read. Pages with sheet 0 do not touch the feeder.
    if (pg.sheet > 0 && (last_side || is_error(rc)) && sheets_left_ > 0) --sheets_left_;
    // An error ends the job even with pages left. Their sheets stay in sheets_left_ and are there
    // for the next job.
    if (is_error(rc) || next_ >= pages_.size()) {
        enter(Phase::AllEnd);
    } else {
        enter(Phase::WaitNext);
    }
    trace("ReadImageData(page=%d pDataPtr=%s dataSize=%zu bitDepth=%d pixelsPerLine=%lld lines=%lld "
          "bytesPerLine=%lld noDeliver=%u) -> 0x%08x",
          pg.reported, ptr_text(pixels), size, pixels != nullptr ? bit_depth(colortype_) : 0, static_cast<long long>(ppl),
          static_cast<long long>(lines), static_cast<long long>(bpl), pg.nodeliver, rc);
    return static_cast<int32_t>(rc);
}

unsigned char SimCore::AbortScanning() {
    block("AbortScanning");
    std::lock_guard<std::mutex> lock(mu_);
    constexpr unsigned char ABORTED = 1, NOT_ABORTED = 0;
    if (prof_.abort != AbortBehaviour::Stop) {
        // A device that does not stop: the job goes on as if nobody had asked.
        const unsigned char answer = prof_.abort == AbortBehaviour::Ignore ? ABORTED : NOT_ABORTED;
        trace("AbortScanning() -> %u", answer);
        trace("# scan job %d not stopped (abort = %s)", job_, prof_.abort == AbortBehaviour::Ignore ? "ignore" : "fail");
        return answer;
    }
    const bool running = phase_ != Phase::Idle && phase_ != Phase::AllEnd;
    // The sheets not yet handed out stay in the feeder, as on a device that stops
    // feeding; a duplex sheet whose front was handed out has passed through.
    if (running && next_ > 0 && next_ < pages_.size()) {
        const JobPage &last = pages_[next_ - 1];
        // True only between the two sides of a sheet. After a back, ReadImageData has already
        // counted the sheet off, and counting again here would lose one.
        if (last.sheet > 0 && pages_[next_].sheet == last.sheet && sheets_left_ > 0) --sheets_left_;
    }
    // Aborting without a job leaves the phase Idle, so the status stays standby. Pages already
    // handed out remain in held_ and still have to be freed by the caller.
    if (phase_ != Phase::Idle) enter(Phase::AllEnd);
    trace("AbortScanning() -> %u", ABORTED);
    if (running)
        trace("# scan job %d stopped after %zu of %zu page(s); %d sheet(s) left", job_, next_, pages_.size(),
              sheets_left_);
    return ABORTED;
}

int32_t SimCore::FreeImageData(int32_t page) {
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t rc = SIM_ERR_UNKNOWN_PAGE;
    // Page numbers restart with every job: the newest page of that number is meant.
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
        if (it->page == page) {
            // The buffer is not released but goes to the spares, along with the note of what is
            // drawn in it.
            keep_spare(it->pixels, it->size, it->was);
            // erase needs a forward iterator, and base() of a reverse iterator points one element
            // further on; stepping once more before base() gives the element found.
            held_.erase(std::next(it).base());
            rc = SIM_OK;
            break;
        }
    }
    uint32_t f;
    // A forced result replaces only the answer: the page has been given back by then, so the
    // caller must not use it even if an error is returned.
    if (forced("FreeImageData", f)) rc = f;
    trace("FreeImageData(page=%d) -> 0x%08x", page, rc);
    return static_cast<int32_t>(rc);
}

int32_t SimCore::GetCurrentReceivedLines(int32_t arg) {
    std::lock_guard<std::mutex> lock(mu_);
    // Pages arrive whole: the lines of the last page read.
    trace("GetCurrentReceivedLines(arg=%d) -> %d", arg, last_lines_);
    return last_lines_;
}

BitmapInfo SimCore::GetScanBitmapImageInfo() {
    std::lock_guard<std::mutex> lock(mu_);
    // Geometry of the last page read: pixels per line, lines, bytes per line, bit depth.
    BitmapInfo info{};
    // These four values fill the first 16 bytes of the record in this order; the rest stays zero
    // from the initialiser.
    const int32_t v[] = {last_ppl_, last_lines_, last_bpl_, last_depth_};
    memcpy(info.raw, v, sizeof v);
    trace("GetScanBitmapImageInfo() -> pixelsPerLine=%d lines=%d bytesPerLine=%d bitDepth=%d", v[0], v[1], v[2], v[3]);
    return info;
}

}  // namespace simcore

namespace {

// The one core object. A frontend may exit while a caller's thread is still inside
// an operation (a misbehaving device, a page file that never opens): the object is
// then left as it is rather than destroyed under that thread at the library's end.
class CoreHolder {
public:
    // The core is built inside storage_ by placement new, so that its destructor runs only where
    // it is called explicitly. As a plain member it would be destroyed along with the holder in
    // any case.
    CoreHolder() : core_(new (storage_) simcore::SimCore) {}
    ~CoreHolder() {
        // If a thread is still inside, the core with its mutex and buffers is left to the end of
        // the process.
        if (core_->idle()) core_->~SimCore();
    }
    // A copy's core_ would point into the other holder's storage_, and both destructors would then
    // destroy the same core.
    CoreHolder(const CoreHolder &) = delete;
    CoreHolder &operator=(const CoreHolder &) = delete;
    simcore::SimCore *get() { return core_; }

private:
    alignas(simcore::SimCore) unsigned char storage_[sizeof(simcore::SimCore)];
    simcore::SimCore *core_;
};

}  // namespace

// The core's factory: one object per loaded library.
extern "C" __attribute__((visibility("default"))) simcore::SimCore *CreateInstance() {
    // Built on the first call, and once only even if threads call at the same time, as the
    // language guarantees for local statics. All callers share this object and must not delete it,
    // since it does not come from the heap.
    static CoreHolder holder;
    return holder.get();
}
