// Profiles of the simulated core as test authors write them: any text either
// parses into a profile or is refused with a reason, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    simcore::Profile p;
    std::string error;
    const bool ok = simcore::parse_profile(text, "fuzz", p, error);
    if (!ok && error.empty()) abort();
    if (ok) {
        // Whatever was written stays inside the record.
        (void)simcore::describe_capabilities(p.cap.data());
    }
    return 0;
}
