// The backend's registry step (the shared registry reader and the backend's
// admission of its lines) with arbitrary file contents.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "enumdev.h"

namespace {

// The search stops at size bytes, so a field with no NUL gives false instead of a read beyond it.
bool terminated(const char *field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Runs inside tests/sandbox: the registry's directory is a private tmpfs.
    const std::string path = KAVRIN1_REGISTRY_PATH;
    std::system(("mkdir -p " + path.substr(0, path.rfind('/'))).c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (FILE *f = std::fopen(KAVRIN1_REGISTRY_PATH, "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // The list is global and outlives a call, so it is zeroed to let the result depend on this
    // input alone.
    std::memset(&available_scanner_list, 0, sizeof available_scanner_list);
    SD_LIST *list = init_support_devices_list();
    list = add_element(list, "0x0100,105,1,\"SCN-100\",600,600");
    list = add_element(list, "0x0001,1,1,\"*\",0,0");
    // The same first byte also opens the registry file. A leading 'D' (68) gives 68 % 3 = 2, and
    // empty input gives 0.
    const int other = size > 0 ? data[0] % 3 : 0;
    const int added = enum_my_net_scanner_from_ini(list, other);
    delete_support_devices_list(list);

    const int n = get_available_scanner_num();
    // The list began zeroed, so the number reported as added can't exceed the total held.
    if (n < 0 || n > MAX_AVAILABLE_SCANNERS || added > n) std::abort();
    for (int i = 0; i < n; ++i) {
        const AVAILABLE_SCANNER &e = *select_available_scanner(i);
        // Termination is proved first because the strchr below would run past a name that lacks
        // its NUL.
        if (!terminated(e.name, sizeof e.name) || !terminated(e.model, sizeof e.model) ||
            !terminated(reinterpret_cast<const char *>(e.address), sizeof e.address) || e.type != CONNECTION_NET) {
            std::abort();
        }
        if (std::strchr(e.name, ' ') != nullptr) std::abort();
    }
    return 0;
}
