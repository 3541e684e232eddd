// The recorder's profile: what the recording core kept, as profile text of the
// simulated core, with a header that says what it holds, what it lost and which
// of it is private.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "document.h"
#include "kavrin1.h"
#include "profile.h"
#include "record.h"
#include "record_args.h"
#include "record_output.h"
#include "scan.h"

namespace recorder {

namespace {

// Timing is measured through the backend's status poll, each delay within half a
// poll of the truth: a page keeps the job's delay within that, so that a replay
// recorded again stays within one poll of the recording.
constexpr double POLL_MS = POLL_INTERVAL_USEC / 1000.0;
constexpr double DELAY_TOLERANCE_MS = POLL_MS / 2;

// The statuses the timeline estimate tells apart.
constexpr int32_t ST_NEXT = VC_WAITINGNEXTPAGE, ST_RECEIVING = VC_RECEIVING, ST_READY = VC_XFERREADY,
                  ST_INSERT = VC_WAITINGDOCUMENTINSERTION;
constexpr int32_t ADF_LOADED = 2, ADF_EMPTY = 0;  // IsAdfInserted: paper in the feeder, none
constexpr int32_t ADF_FOLLOWS_SHEETS = -1;        // profile: the answer follows the feeder's load

uint32_t top_byte(uint32_t result) { return result >> RESULT_TOP_SHIFT; }
bool is_no_docs(uint32_t result) { return top_byte(result) != 0 && (result & 0xFF) == VC_ERRKIND_NO_DOCS; }
// A page condition that ends the job with sheets possibly left behind (jam, cover open).
bool is_fault(uint32_t result) { return top_byte(result) == DEVICE_CONDITION_TOP && !is_no_docs(result); }

bool is_feeder(const JobRecord &job) {
    return job.scan_param.paperSource == simcore::SOURCE_ADF || job.scan_param.paperSource == simcore::SOURCE_PUSH;
}

std::string plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// ---- The timeline ----

struct PageDelays {
    double wait, receiving;  // before the page: insertion (page 1) or wait-next, then receiving
};

// The replay's states begin where the core's calls return (StartScanning, then each
// ReadImageData) and last their delays on the same steady clock; the recording
// measures from the same points. Each state's end lies between the last poll that
// saw it and the first that saw what followed: the middle is within half a poll of
// the truth, and a replay polled the same way puts its change between the same two
// polls, so recording the replay gives the same delays. A state no poll saw counts
// as no wait at all.
std::vector<PageDelays> estimate_delays(const JobRecord &job) {
    const std::vector<StatusSample> &samples = job.samples;
    const std::vector<PageRecord> &pages = job.pages;
    std::vector<PageDelays> v;
    for (size_t k = 0; k < pages.size(); ++k) {
        const double begin = k == 0 ? job.start_end_ms : pages[k - 1].read_end_ms, end = pages[k].read_ms;
        const int32_t waiting = k == 0 ? ST_INSERT : ST_NEXT;
        double ready = end, last_w = -1, first_r = -1, last_r = -1;
        for (const auto &s : samples) {
            if (s.ms < begin || s.ms > end) continue;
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

// The pages of one job as profile keys (`prefix` is "" or "job.<j>."); `first_sheet`
// is the number of the job's first feeder sheet since Initialize.
void write_job(std::ostringstream &body, const JobRecord &job, const std::string &prefix, int first_sheet,
               std::vector<std::string> &notes) {
    const VC_SCAN_PARAM &sp = job.scan_param;
    const bool feeder = is_feeder(job);
    const int sides = sp.duplextype != 0 ? 2 : 1;
    const auto delays = estimate_delays(job);
    std::vector<double> recv, waitnext;
    for (size_t k = 0; k < delays.size(); ++k) {
        recv.push_back(delays[k].receiving);
        if (k > 0) waitnext.push_back(delays[k].wait);
    }
    const double wide_recv = median(recv), wide_next = median(waitnext);
    body << prefix << "delay.insert = " << (delays.empty() ? 0 : ms_of(delays[0].wait)) << "\n";
    body << prefix << "delay.receiving = " << ms_of(wide_recv) << "\n";
    body << prefix << "delay.waitnext = " << ms_of(wide_next) << "\n";
    const bool rounded = simcore::rounds_vertically(sp.colortype);
    for (size_t k = 0; k < job.pages.size(); ++k) {
        const PageRecord &p = job.pages[k];
        const std::string key = prefix + "page." + std::to_string(k + 1) + ".";
        char line[128];
        if (p.result != 0) {
            snprintf(line, sizeof line, "%sresult = 0x%08x\n", key.c_str(), p.result);
            body << line;
        }
        if (p.nodeliver != 0) body << key << "nodeliver = " << static_cast<unsigned>(p.nodeliver) << "\n";
        const bool data_by_rule = top_byte(p.result) == 0;
        if (p.has_data != data_by_rule) body << key << "data = " << (p.has_data ? 1 : 0) << "\n";
        if (k > 0 && std::abs(delays[k].wait - wide_next) > DELAY_TOLERANCE_MS) {
            body << key << "delay.waitnext = " << ms_of(delays[k].wait) << "\n";
        }
        if (std::abs(delays[k].receiving - wide_recv) > DELAY_TOLERANCE_MS) {
            body << key << "delay.receiving = " << ms_of(delays[k].receiving) << "\n";
        }
        if (p.core_page != static_cast<int32_t>(k + 1)) {
            notes.push_back(key + ": the core numbered it " + std::to_string(p.core_page) +
                            "; the replay numbers pages from 1");
        }
        if (!p.has_data) continue;
        if (!p.file.empty()) body << key << "file = " << p.file << "\n";
        // The geometry: where the simulated core would compute other pixels, say them.
        bool geometry_given = false;
        if (sp.areaSelected == 0 && sp.papertype == VC_PAPER_AUTO) {
            int32_t w = 0, hh = 0;
            if (sheet_size_for(p.pixels_per_line, sp.resolutionX, true, w) &&
                sheet_size_for(p.lines, sp.resolutionY, rounded, hh)) {
                const size_t sheet = feeder ? static_cast<size_t>(first_sheet) + k / static_cast<size_t>(sides) : 1;
                if (feeder && k % static_cast<size_t>(sides) != 0) {
                    // The back of a sheet has its front's size in the replay.
                    const PageRecord &front = job.pages[k - 1];
                    geometry_given = front.pixels_per_line == p.pixels_per_line && front.lines == p.lines;
                } else if (feeder) {
                    // Sheet sizes belong to the feeder load, whichever job takes the sheet.
                    body << "sheet." << sheet << ".size = " << w << " " << hh << "\n";
                    geometry_given = true;
                } else {
                    geometry_given = false;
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
            notes.push_back(key + ": row layout (bitDepth " + std::to_string(p.bit_depth) + ", bytesPerLine " +
                            std::to_string(p.bytes_per_line) + ", dataSize " + std::to_string(p.data_size) +
                            "): the replay delivers unpadded rows of the colour type");
        }
    }
}

// The sheets a feeder job took from the feeder: every page but an empty feeder's,
// a duplex sheet giving two (a sheet that faulted has left the feeder too).
int sheets_taken(const JobRecord &job) {
    if (!is_feeder(job)) return 0;
    int pages = 0;
    for (const auto &p : job.pages) pages += is_no_docs(p.result) ? 0 : 1;
    const int sides = job.scan_param.duplextype != 0 ? 2 : 1;
    return (pages + sides - 1) / sides;
}

std::string answers_text(const std::vector<int32_t> &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0 && v[i] == v[i - 1]) continue;
        s += (s.empty() ? "" : ", then ") + std::to_string(v[i]);
    }
    return s;
}

}  // namespace

std::string job_end_text(const JobRecord &job, SANE_Status end) {
    size_t scanned = 0;
    for (const auto &p : job.pages) scanned += top_byte(p.result) == 0 ? 1 : 0;
    const std::string pages = scanned == 0 ? "no page" : plural(scanned, "page", "pages");
    if (!job.pages.empty() && top_byte(job.pages.back().result) != 0) {
        const uint32_t r = job.pages.back().result;
        if (is_no_docs(r) && scanned == 0) return "no page, the feeder was empty";
        return pages + ", then \"" + sane_strstatus(end) + "\" on page " + std::to_string(job.pages.size());
    }
    if (end != SANE_STATUS_NO_DOCS && end != SANE_STATUS_EOF && end != SANE_STATUS_GOOD) {
        return pages + ", ended with \"" + sane_strstatus(end) + "\"";
    }
    switch (job.scan_param.paperSource) {
    case simcore::SOURCE_FLATBED: return pages + " from the flatbed";
    case simcore::SOURCE_CARD: return pages + " from the card slot";
    default: return pages + ", the feeder is empty";
    }
}

std::string effective_settings(SANE_Handle h) {
    std::string out;
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor *d = sane_kavrin1_get_option_descriptor(h, i);
        if (d == nullptr) break;
        if (d->name == nullptr || *d->name == '\0' || !SANE_OPTION_IS_ACTIVE(d->cap) || d->size <= 0 ||
            d->type == SANE_TYPE_GROUP || d->type == SANE_TYPE_BUTTON) {
            continue;
        }
        std::vector<SANE_Word> buf(static_cast<size_t>(d->size) / sizeof(SANE_Word) + 2, 0);
        if (sane_kavrin1_control_option(h, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD) continue;
        std::string value;
        if (d->type == SANE_TYPE_STRING) {
            const char *t = reinterpret_cast<const char *>(buf.data());
            value = "\"" + std::string(t, strnlen(t, static_cast<size_t>(d->size))) + "\"";
        } else {
            const size_t n = std::max<size_t>(1, static_cast<size_t>(d->size) / sizeof(SANE_Word));
            for (size_t k = 0; k < n; ++k) {
                char one[32];
                if (d->type == SANE_TYPE_BOOL)
                    snprintf(one, sizeof one, "%s", buf[k] != 0 ? "yes" : "no");
                else if (d->type == SANE_TYPE_FIXED)
                    snprintf(one, sizeof one, "%g", SANE_UNFIX(buf[k]));
                else
                    snprintf(one, sizeof one, "%d", buf[k]);
                value += (k > 0 ? "," : "") + std::string(one);
            }
        }
        out += (out.empty() ? "" : " ") + std::string(d->name) + "=" + value;
    }
    return out;
}

std::string build_profile(const ProfileSource &src, const std::vector<JobSummary> &sums) {
    std::vector<std::string> notes = rec.oddities;
    std::vector<std::string> privacy;
    std::ostringstream body;
    body << "base = empty\n";
    // Selection: the one the backend made for this scanner.
    const VC_DEVICE_SELECT &sel = rec.selection;
    const std::string name(sel.name, strnlen(sel.name, sizeof sel.name));
    const std::string address(sel.address, strnlen(sel.address, sizeof sel.address));
    char id[16];
    snprintf(id, sizeof id, "%04x:%04x", static_cast<unsigned>(sel.vendor_id), static_cast<unsigned>(sel.product_id));
    privacy.push_back("the device name in this header: " + src.device);
    if (src.usb) {
        body << "usb = " << id << "\nnet = none\n";
        privacy.push_back(std::string("the scanner's USB id (usb = ") + id + ")");
    } else {
        std::string names;
        for (const std::string &n : {name, address}) {
            if (plain_word(n)) names += (names.empty() ? "" : " ") + n;
        }
        if (names.empty()) {
            names = "*";
            notes.push_back(
                "the selection's name and address cannot be written as profile words: any network name answers");
        } else {
            privacy.push_back("the scanner's registered network name and address (net = " + names + ")");
        }
        body << "usb = none\nnet = " << names << "\n";
    }
    body << "connection = " << rec.connection << "\n";
    const std::string devinfo = hex_bytes(rec.info.raw, sizeof rec.info.raw);
    body << "devinfo = " << devinfo << "\n";
    if (!devinfo.empty()) {
        privacy.push_back("the device-information record (devinfo, as hex): it may hold the serial number");
    }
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

    // The feeder: the sheets every feeder job took, and its paper sensor.
    const int32_t adf_before = rec.adf_answers.empty() ? ADF_EMPTY : rec.adf_answers.front();
    const int32_t adf_after = rec.adf_answers.empty() ? ADF_EMPTY : rec.adf_answers.back();
    int sheets = 0;
    const JobRecord *last_feeder = nullptr;
    for (const auto &job : rec.jobs) {
        sheets += sheets_taken(job);
        if (is_feeder(job)) last_feeder = &job;
    }
    const bool sensor_follows = last_feeder != nullptr && adf_before == ADF_LOADED && adf_after != ADF_LOADED;
    const int32_t adf = sensor_follows ? ADF_FOLLOWS_SHEETS : adf_before;
    body << "adf_inserted = " << adf << "\n";
    if (!sensor_follows) {
        notes.push_back("how the paper sensor follows the feeder: IsAdfInserted answered " +
                        answers_text(rec.adf_answers) + "; the replay answers " + std::to_string(adf) +
                        " at every call, whatever its feeder holds");
    }
    if (last_feeder == nullptr) {
        notes.push_back("the feeder's load (no feeder job was recorded)");
    } else if (!last_feeder->pages.empty() && is_fault(last_feeder->pages.back().result) && adf_after != ADF_EMPTY) {
        // The core ends a job at a jam or an open cover: what stayed in the feeder was never scanned.
        const size_t j = static_cast<size_t>(last_feeder - rec.jobs.data());
        notes.push_back(
            "any sheets left in the feeder behind page " + std::to_string(last_feeder->pages.size()) +
            (rec.jobs.size() > 1 ? " of job " + std::to_string(j + 1) : std::string()) + " (" +
            sane_strstatus(j < sums.size() ? sums[j].end : SANE_STATUS_IO_ERROR) +
            "): the replay's feeder holds only the " + plural(static_cast<size_t>(sheets), "sheet", "sheets") +
            " recorded, so a further job finds it empty; clear the fault and record them with another --scan");
    }
    body << "sheets = " << sheets << "\n";

    const bool several = rec.jobs.size() > 1;
    int first_sheet = 1;
    bool images = false;
    for (size_t j = 0; j < rec.jobs.size(); ++j) {
        const JobRecord &job = rec.jobs[j];
        if (several) body << "# job " << (j + 1) << "\n";
        write_job(body, job, several ? "job." + std::to_string(j + 1) + "." : "", first_sheet, notes);
        first_sheet += sheets_taken(job);
        for (const auto &p : job.pages) images = images || !p.file.empty();
    }
    if (rec.jobs.empty()) {
        notes.push_back("no scan job (recorded without --scan)");
    } else {
        if (!src.images) notes.push_back("page images (recorded without --images): the replay shows generated pages");
        notes.push_back("timing finer than the backend's status poll: each delay is within half of its " +
                        std::to_string(ms_of(POLL_MS)) + " ms interval");
        notes.push_back("scans with other settings: the replay makes their pages from the capability record");
        privacy.push_back("each job's settings, page count, page sizes, page results (fault codes) and timing");
    }
    if (images) privacy.push_back("the page images beside this profile: whatever the scanned sheets show");

    std::ostringstream o;
    o << "# Recorded by " << PROGRAM << " from " << comment_text(src.device) << ".\n";
    for (size_t j = 0; j < rec.jobs.size(); ++j) {
        const JobSummary *s = j < sums.size() ? &sums[j] : nullptr;
        o << "# Job " << (j + 1) << ": " << (s != nullptr ? comment_text(s->settings) : std::string("settings unknown"))
          << "\n#   " << comment_text(job_end_text(rec.jobs[j], s != nullptr ? s->end : SANE_STATUS_IO_ERROR)) << ".\n";
    }
    if (several)
        o << "# The jobs replay in this order (job.<n>. keys); a later job scans as the profile-wide keys say.\n";
    o << "# Not recorded:\n";
    for (const auto &n : notes) o << "#   - " << comment_text(n) << "\n";
    o << "# Private data in this profile (look before you send it):\n";
    for (const auto &n : privacy) o << "#   - " << comment_text(n) << "\n";
    o << body.str();
    return o.str();
}

bool check_profile(const std::string &text, std::string &error) {
    simcore::Profile p;
    if (!simcore::parse_profile(text, PROFILE_NAME, p, error)) {
        error = "the profile does not read back: " + error;
        return false;
    }
    for (size_t i = 0; i < sizeof rec.cap; ++i) {
        if ((p.cap_mask[i] != 0) != (rec.cap_written[i] != 0) || (rec.cap_written[i] != 0 && p.cap[i] != rec.cap[i])) {
            error = "the profile's capability byte " + std::to_string(i) + " differs from the core's";
            return false;
        }
    }
    if (memcmp(p.devinfo.data(), rec.info.raw, sizeof rec.info.raw) != 0) {
        error = "the profile's device information differs from the core's";
        return false;
    }
    return true;
}

}  // namespace recorder
