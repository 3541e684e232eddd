// Option values a frontend sets: arbitrary words and texts through
// sane_control_option on a handle built from one of a few capability profiles,
// with the frame parameters read after every call.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_bytes.h"
#include "bugchk.h"
#include "capability.h"
#include "kavrin1.h"
#include "option.h"

namespace {

struct Caps {
    std::vector<int> reso;
    std::vector<int> src;   // source identifiers
    std::vector<int> mode;  // positions in the colour-mode table
    int32_t width, height;  // 1/100 mm
    bool features;
    int32_t levels[3];
};

const Caps PROFILES[] = {
    {{100, 150, 200, 300, 600}, {0, 4, 6, 7, 9}, {1, 2, 3, 4}, 21600, 35600, true, {30, 10, 90}},
    {{200, 300, 600}, {0}, {1, 2, 3}, 21600, 29700, false, {0, 0, 0}},
    {{150, 300}, {4}, {2, 3}, 21600, 35600, false, {-1, -1, -1}},
    {{}, {}, {}, 0, 0, false, {0, 0, 0}},
};

My_Scanner *make_handle(const Caps &c) {
    auto *h = new My_Scanner{};
    auto *cap = static_cast<TDevCap *>(bugchk_malloc(sizeof(TDevCap), __LINE__, "fuzz"));
    memcpy(cap, &TEMPLATE_DEVCAP, sizeof(TDevCap));
    for (int dpi : c.reso)
        for (auto &r : cap->reso)
            if (r.resolution == dpi) r.offered = 1;
    for (int s : c.src) cap->src[s].offered = 1;
    for (int m : c.mode) cap->mode[m].offered = 1;
    cap->max_fb_width = cap->max_adf_width = c.width;
    cap->max_fb_height = cap->max_adf_height = c.height;
    for (auto &f : cap->feature) f.offered = c.features;
    cap->size_detect_link = c.features;
    cap->blank_level_def = c.levels[0];
    cap->blank_level_min = c.levels[1];
    cap->blank_level_max = c.levels[2];
    h->devcap = cap;
    if (InitOptions(h) != 0) {
        clearOptions(h);
        delete h;
        return nullptr;
    }
    return h;
}

class Reader : public FuzzBytes {
public:
    using FuzzBytes::FuzzBytes;
    // Up to `room` bytes, stopping after a NUL; the rest of the buffer is filled with 'A'
    // so a text without terminator reaches the end of the buffer.
    void text(char *buf, size_t room) {
        memset(buf, 'A', room);
        const size_t len = byte() % (room + 1);
        for (size_t i = 0; i < len; ++i) buf[i] = static_cast<char>(byte());
        if (len < room && (byte() & 1) != 0) buf[len] = '\0';
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in(data, size);
    const Caps &caps = PROFILES[in.byte() % (sizeof PROFILES / sizeof PROFILES[0])];
    My_Scanner *h = make_handle(caps);
    if (h == nullptr) return 0;

    while (!in.empty()) {
        const int option = static_cast<int8_t>(in.byte()) % (NUM_OPTIONS + 3);
        const auto action = static_cast<SANE_Action>(in.byte() % 4);
        SANE_Int info = 0;
        const SANE_Option_Descriptor *d = sane_kavrin1_get_option_descriptor(h, option);
        // The buffer a frontend sizes from the descriptor.
        std::vector<char> buf(d != nullptr && d->size > 0 ? static_cast<size_t>(d->size) : sizeof(SANE_Word));
        if (d != nullptr && d->type == SANE_TYPE_STRING) {
            in.text(buf.data(), buf.size());
        } else {
            const SANE_Word w = in.word();
            memcpy(buf.data(), &w, sizeof w);
        }
        sane_kavrin1_control_option(h, option, action, buf.data(), &info);

        SANE_Parameters p;
        sane_kavrin1_get_parameters(h, &p);
        for (int i = 0; i < NUM_OPTIONS; ++i) {
            const SANE_Option_Descriptor *o = sane_kavrin1_get_option_descriptor(h, i);
            std::vector<char> out(static_cast<size_t>(o->size));
            sane_kavrin1_control_option(h, i, SANE_ACTION_GET_VALUE, out.data(), nullptr);
        }
    }
    clearOptions(h);
    delete h;
    return 0;
}
