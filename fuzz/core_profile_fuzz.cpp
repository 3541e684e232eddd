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
        // Every job's pages resolve, keys of their own over the profile-wide ones.
        for (const auto &job : p.jobs) {
            for (const auto &page : job.second.pages) {
                const simcore::PagePlan plan = p.page_plan(job.first, page.first);
                if (plan.delay_receiving < 0 || plan.delay_waitnext < 0) abort();
            }
            if (p.job_delay_insert(job.first) < 0) abort();
        }
    }
    return 0;
}
