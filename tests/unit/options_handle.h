// Builds a handle by hand from a capability profile, without the scan core, so the
// option module can be driven directly.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bugchk.h"
#include "capability.h"
#include "kavrin1.h"
#include "option.h"

namespace options_test {

// Builds the handle the option module works on from a short list of what a scanner offers, then
// reads and sets options on it through the SANE entry points. A profile function fills a Profile;
// Handle copies the catalogue template, marks the offered entries and calls InitOptions. The
// capability block must be complete and attached before that call, and clearOptions must run
// before the handle is deleted. An entry the catalogue lacks fails the test without stopping
// construction.
struct Profile {
    std::vector<int> resolutions;                      // offered dpi
    std::vector<std::string> sources;                  // offered source labels
    std::vector<std::string> modes;                    // offered colour-mode labels
    int32_t fb_w = 0, fb_h = 0, adf_w = 0, adf_h = 0;  // hundredths of a millimetre
    bool multifeed = false, size_detect = false, skew = false, blank = false;
    int32_t blank_def = 0, blank_min = 0, blank_max = 0;
};

// mark compares the whole text, so these must match the catalogue exactly, including the missing
// space after the comma in the duplex labels.
inline const char ADF_LEFT[] = "Automatic Document Feeder(left aligned)";
inline const char ADF_CENTER[] = "Automatic Document Feeder(center aligned)";
inline const char ADF_LEFT_DUPLEX[] = "Automatic Document Feeder(left aligned,Duplex)";
inline const char ADF_CENTER_DUPLEX[] = "Automatic Document Feeder(center aligned,Duplex)";

// Duplex feeder with flatbed, every feature, levels 10/30/90; A4-ish 216 x 356 mm.
inline Profile full_profile() {
    Profile p;
    p.resolutions = {100, 150, 200, 300, 600};
    p.sources = {"FlatBed", ADF_LEFT, ADF_CENTER, ADF_LEFT_DUPLEX, ADF_CENTER_DUPLEX};
    p.modes = {"24bit Color[Fast]", "Black & White", "True Gray", "Gray[Error Diffusion]"};
    p.fb_w = 21600;
    p.fb_h = 29700;
    p.adf_w = 21600;
    p.adf_h = 35600;
    p.multifeed = p.size_detect = p.skew = p.blank = true;
    p.blank_def = 30;
    p.blank_min = 10;
    p.blank_max = 90;
    return p;
}

// No feeder and no features: the feeder limits stay 0, and with blank unset Handle keeps the
// template's blank levels.
inline Profile flatbed_profile() {
    Profile p;
    p.resolutions = {200, 300, 600};
    p.sources = {"FlatBed"};
    p.modes = {"24bit Color[Fast]", "Black & White", "True Gray"};
    p.fb_w = 21600;
    p.fb_h = 35600;
    return p;
}

// Only line art and true gray; blank removal without levels; nothing else.
inline Profile gray_profile() {
    Profile p;
    p.resolutions = {150, 300};
    p.sources = {ADF_LEFT};
    p.modes = {"Black & White", "True Gray"};
    p.adf_w = 21600;
    p.adf_h = 35600;
    p.blank = true;
    // Because blank is set, Handle copies these -1 values over the template's levels.
    p.blank_def = p.blank_min = p.blank_max = -1;
    return p;
}

// Flags the first entry whose label equals the text. The caller must pass the table's real length,
// as nothing else ends the search.
inline void mark(DEVCAP_LABEL *table, int count, const std::string &label) {
    for (int i = 0; i < count; ++i) {
        if (label == table[i].label) {
            table[i].offered = 1;
            return;
        }
    }
    ADD_FAILURE() << "no catalogue entry " << label;
}

// Owns the My_Scanner, so copying is disabled: two owners would both clear and delete it.
class Handle {
public:
    explicit Handle(const Profile &p) : h_(new My_Scanner{}) {
        // The capability block is released by clearOptions through the tracker.
        auto *cap = static_cast<TDevCap *>(bugchk_malloc(sizeof(TDevCap), __LINE__, "test"));
        // Each handle gets its own copy, so flags set here never reach the shared template or
        // another test.
        memcpy(cap, &TEMPLATE_DEVCAP, sizeof(TDevCap));
        for (int dpi : p.resolutions) {
            bool found = false;
            for (auto &r : cap->reso)
                if (r.resolution == dpi) r.offered = 1, found = true;
            if (!found) ADD_FAILURE() << "no catalogue resolution " << dpi;
        }
        for (const auto &s : p.sources) mark(cap->src, DEVCAP_NUM_SRC, s);
        for (const auto &m : p.modes) mark(cap->mode, DEVCAP_NUM_MODE, m);
        cap->max_fb_width = p.fb_w;
        cap->max_fb_height = p.fb_h;
        // One feeder size serves both simplex and duplex, even when the profile offers no duplex
        // source.
        cap->max_adf_width = cap->max_adf_duplex_width = p.adf_w;
        cap->max_adf_height = cap->max_adf_duplex_height = p.adf_h;
        cap->feature[catalogue::FEATURE_MULTIFEED].offered = p.multifeed;
        cap->feature[catalogue::FEATURE_SIZE_DETECT].offered = p.size_detect;
        cap->feature[catalogue::FEATURE_SKEW_ADJUST].offered = p.skew;
        cap->feature[catalogue::FEATURE_BLANK_REMOVAL].offered = p.blank;
        cap->size_detect_link = p.size_detect ? 1 : 0;
        if (p.blank) {
            cap->blank_level_def = p.blank_def;
            cap->blank_level_min = p.blank_min;
            cap->blank_level_max = p.blank_max;
        }
        h_->devcap = cap;
        // Kept rather than asserted, so a test can check a failing initialisation itself.
        init_status_ = InitOptions(h_);
    }
    ~Handle() { close(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    // May be called early; the null pointer makes the destructor's later call do nothing. The
    // option accessors must not be used afterwards.
    void close() {
        if (h_ == nullptr) return;
        clearOptions(h_);
        delete h_;
        h_ = nullptr;
    }

    My_Scanner *get() const { return h_; }
    My_Scanner *operator->() const { return h_; }
    int init_status() const { return init_status_; }
    const SANE_Option_Descriptor &opt(int i) const { return h_->opt[i]; }

    // The backend gets the address of a local copy, so a value it adjusts is not seen here; read
    // it back with word().
    SANE_Status set_word(int index, SANE_Word w, SANE_Int *info = nullptr) {
        return sane_kavrin1_control_option(h_, index, SANE_ACTION_SET_VALUE, &w, info);
    }
    SANE_Status set_text(int index, const std::string &text, SANE_Int *info = nullptr) {
        std::vector<char> buf(static_cast<size_t>(h_->opt[index].size), '\0');
        // The zeroed buffer and the size - 1 limit keep the text terminated: an option of size 10
        // takes at most 9 characters.
        strncpy(buf.data(), text.c_str(), buf.size() - 1);
        return sane_kavrin1_control_option(h_, index, SANE_ACTION_SET_VALUE, buf.data(), info);
    }
    SANE_Word word(int index) const {
        // A marker that shows up in the result if the call leaves the word unwritten.
        SANE_Word w = -12345;
        EXPECT_EQ(SANE_STATUS_GOOD, sane_kavrin1_control_option(h_, index, SANE_ACTION_GET_VALUE, &w, nullptr));
        return w;
    }
    std::string text(int index) const {
        // Filled with 'x' so that the terminator has to come from the backend, not from the
        // buffer.
        std::vector<char> buf(static_cast<size_t>(h_->opt[index].size), 'x');
        EXPECT_EQ(SANE_STATUS_GOOD, sane_kavrin1_control_option(h_, index, SANE_ACTION_GET_VALUE, buf.data(), nullptr));
        return std::string(buf.data());
    }

private:
    My_Scanner *h_;
    int init_status_ = -1;
};

// The list ends at its null pointer; a null list gives an empty vector.
inline std::vector<std::string> string_list(const SANE_String_Const *list) {
    std::vector<std::string> out;
    for (; list != nullptr && *list != nullptr; ++list) out.emplace_back(*list);
    return out;
}

inline std::vector<int> word_list(const SANE_Word *list) {
    std::vector<int> out;
    if (list == nullptr) return out;
    // Element 0 of a SANE word list is its count and is kept in the result: {2, 200, 300} yields
    // three elements.
    for (int i = 0; i <= list[0]; ++i) out.push_back(list[i]);
    return out;
}

}  // namespace options_test
