// Model lines and model files: the catalogue parser, its growth and queries, and the
// directory reader, fed with arbitrary text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "modelenum.h"

namespace {

void check(SD_LIST *list) {
    if (list == nullptr) return;
    if (list->count < 0 || list->count > list->capacity) std::abort();
    check_support_devices_list(list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Runs inside tests/sandbox: the model directory is a private tmpfs.
    std::system((std::string("mkdir -p ") + KAVRIN1_MODEL_DIR).c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);

    SD_LIST *list = init_support_devices_list();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        char name[SD_NAME_SIZE];
        uint16_t pid;
        if (parse_line(line.c_str(), name, sizeof name, &pid) &&
            (name[0] == '\0' || std::strlen(name) >= SD_NAME_SIZE)) {
            std::abort();
        }
        list = add_element(list, line.c_str());
        check(list);
        is_supported_scanner(line.c_str(), list, static_cast<int64_t>(line.size()) - 2);
        char buf[SD_NAME_SIZE];
        get_name_by_pid(list, static_cast<int>(line.size()), buf, sizeof buf);
        start = end + 1;
    }

    // The same bytes as a model file.
    const std::string path = std::string(KAVRIN1_MODEL_DIR) + "/fuzz.ini";
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    scan_model_directory(&list);
    check(list);
    is_supported_scanner("SCN-100", list, 0x0100);
    delete_support_devices_list(list);
    return 0;
}
