// The settings file as found on disk: every key the backend reads, at the buffer
// sizes it uses and at the edges of the length rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bugchk.h"
#include "ini.h"

namespace {

constexpr const char *KEYS[] = {"LOG",     "MEMCHK",       "name_type", "Other", "Browse",
                                "SKEYAPP", "SKEYDSENABLE", "NOABORT",   ""};
constexpr int SIZES[] = {1, 2, 16, 119, 120, 256};

void check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fopen(KAVRIN1_INI_PATH, "wb");
    if (f == nullptr) return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    for (const char *key : KEYS) {
        (void)get_inifile_int(key, 0);
        for (int n : SIZES) {
            char buf[257];
            memset(buf, 'Z', sizeof buf);
            const char *r = get_inifile_string(key, buf, n, nullptr);
            check(r == buf);
            // Terminated inside the buffer, zero-filled behind the value, untouched beyond.
            const size_t len = strnlen(buf, static_cast<size_t>(n));
            check(len < static_cast<size_t>(n));
            for (int i = static_cast<int>(len); i < n; ++i) check(buf[i] == '\0');
            check(buf[n] == 'Z');
        }
    }
    // The level readers of sane_init on the same file, with the log itself kept quiet.
    loging_start();
    nLogFile = 0;
    bugchk_start();
    memchk = 0;
    return 0;
}
