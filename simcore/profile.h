// Device profile of the simulated core: what the device offers, which selections
// it answers, and how its scans behave. Format and keys: README.md.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "document.h"

namespace simcore {

constexpr size_t CAP_RECORD_SIZE = 1096;
constexpr size_t DEVINFO_RECORD_SIZE = 272;  // the device-information record
constexpr int64_t DELAY_NONE = 0;

// Named fields of the capability record: the profile's cap.* keys (without a
// field here, a byte is written through cap.raw8 / cap.raw32).
enum class FieldType { I32, U32, U8 };
struct CapField {
    const char *key;
    size_t offset;
    FieldType type;
    int count;
    size_t stride;
};
extern const CapField CAP_FIELDS[];
extern const size_t NUM_CAP_FIELDS;
inline size_t type_size(FieldType t) { return t == FieldType::U8 ? 1 : 4; }

struct UsbId {
    uint16_t vendor, product;
};

// Per-page behaviour of a scan job (pages numbered from 1 within each job).
struct PagePlan {
    bool has_result = false;
    uint32_t result = 0;
    bool has_nodeliver = false;
    uint8_t nodeliver = 0;
    int data = -1;  // -1: pixel data unless the result is an error; 0 none; 1 always
    std::string file;
    int64_t delay_receiving = -1;  // -1: the profile-wide value
    int64_t delay_waitnext = -1;
    int32_t pixels_w = -1, lines = -1;  // -1: the geometry follows from the scan area
    bool has_number = false;            // the number ReadImageData reports, when not n
    int32_t number = 0;
};

// The `job.<j>.` keys: what differs in the j-th scan job since Initialize. Each
// value left unset (-1, or a page key not given) is the profile-wide one.
struct JobPlan {
    int64_t delay_insert = -1, delay_receiving = -1, delay_waitnext = -1;
    std::map<int, PagePlan> pages;
};

// What AbortScanning does: end the job (a device that stops), answer as if it had and
// go on (ignore), or answer 0 and go on (fail).
enum class AbortBehaviour { Stop, Ignore, Fail };

struct Profile {
    // The capability record as the device writes it: bytes with mask 1 are written,
    // the others keep whatever the caller put there.
    std::array<uint8_t, CAP_RECORD_SIZE> cap{};
    std::array<uint8_t, CAP_RECORD_SIZE> cap_mask{};

    std::vector<UsbId> usb;
    bool net_any = false;
    std::vector<std::string> net;  // registered names or address texts
    int connection = 1;            // CheckConnection answer for a selected device
    int adf_inserted = -1;         // -1: 2 while sheets remain, else 0

    std::map<std::string, uint32_t> results;  // forced results by operation name

    uint8_t pushscan_set = 0;
    int32_t pushscan_duplex = 0;

    Content content = Content::Document;  // what pages without a file show
    int sheets = 0;
    bool refill = false;
    int32_t sheet_w = 21000, sheet_h = 29700;                // what size detection finds, 1/100 mm
    std::map<int, std::pair<int32_t, int32_t>> sheet_sizes;  // per sheet (from 1)

    int64_t delay_receiving = DELAY_NONE;  // ms
    int64_t delay_waitnext = DELAY_NONE;
    int64_t delay_insert = DELAY_NONE;

    std::map<int, PagePlan> pages;
    std::map<int, JobPlan> jobs;  // by job number, from 1

    // Misbehaviours: the abort, and operations that block for ms before they act
    // (block.<Op>), without holding the core, so that other operations answer meanwhile.
    AbortBehaviour abort = AbortBehaviour::Stop;
    std::map<std::string, int64_t> blocks;

    // GetSelectedDevInfo's record; without `devinfo` the simulator's model text.
    bool has_devinfo = false;
    std::array<uint8_t, DEVINFO_RECORD_SIZE> devinfo{};

    // Page n of job j: the job's own page keys over the profile-wide ones.
    PagePlan page_plan(int job, int n) const;
    int64_t job_delay_insert(int job) const;

    int32_t cap_i32(size_t off) const;
    uint8_t cap_u8(size_t off) const;
    bool cap_written(size_t off) const { return off < CAP_RECORD_SIZE && cap_mask[off] != 0; }
};

// The built-in default profile, as profile text.
extern const char DEFAULT_PROFILE[];

// Parses profile text on top of `p`. Returns false and sets `error` on the first bad line.
bool parse_profile(const std::string &text, const std::string &origin, Profile &p, std::string &error);
// The capability record's fields, "name=value[,value...]" separated by blanks.
std::string describe_capabilities(const uint8_t *rec);
// Page files named relative to a profile file are found beside it.
void resolve_page_files(Profile &p, const std::string &profile_path);
// Builds the profile named by KAVRIN1_SIMCORE_PROFILE, or the default.
bool load_profile(Profile &p, std::string &error);

}  // namespace simcore
