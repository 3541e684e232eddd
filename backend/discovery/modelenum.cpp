// Supported-model catalogue: the (model name, USB product id) pairs of the maker's
// model files, consulted while the available-scanner list is built.
// The guard check ends the process in release builds too, through the C library's
// assertion failure; keep its declaration visible whatever NDEBUG says.
#undef NDEBUG
#include <assert.h>

#include "modelenum.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <strings.h>

#include "bugchk.h"
#include "copy_cut.h"
#include "discovery_observer.h"
#include "ini.h"
#include "regular_file.h"
#include "scramble.h"

namespace {

constexpr const char MODULE_NAME[] = "modelenum";

constexpr char MARK_TEXT[4] = {'L', 'A', 'S', 'T'};  // guard word behind the last slot
constexpr int INITIAL_SLOTS = 2;
constexpr int GROWTH_SLOTS = 2;
constexpr size_t ENTRY_OFFSET = offsetof(SD_LIST, entry);
// Keeps every guard offset within the 32-bit `size` field.
constexpr int32_t MAX_SLOTS = (INT32_MAX - ENTRY_OFFSET) / sizeof(SD_ENTRY) - GROWTH_SLOTS;

constexpr int READ_CHUNK = 240;   // a line is read 239 characters at a time
constexpr int FIELD_SIZE = 128;   // each field keeps at most 127 characters
constexpr int PARSED_FIELDS = 6;  // fields beyond the sixth are not read
constexpr int FIELD_ID = 0;
constexpr int FIELD_TYPE = 1;
constexpr int FIELD_MODEL = 3;
constexpr long long MAX_PRODUCT_ID = 0xffff;
constexpr long long NO_NUMBER = -1;

constexpr char HEADER[] = "[Support Model]";
constexpr char MAKER_PREFIX[] = "kavrin ";  // maker word and a space, any letter case
constexpr size_t MAKER_PREFIX_LENGTH = sizeof MAKER_PREFIX - 1;
constexpr char WILDCARD[] = "*";
constexpr char MODEL_SUFFIX[] = ".ini";

SD_ENTRY *slots(SD_LIST *list) {
    // Addressed from the header's start: the slots run past the declared array.
    return reinterpret_cast<SD_ENTRY *>(reinterpret_cast<char *>(list) + ENTRY_OFFSET);
}

int32_t storage_size(int32_t capacity) {
    return static_cast<int32_t>(ENTRY_OFFSET + static_cast<size_t>(capacity) * sizeof(SD_ENTRY));
}

void put_mark(SD_LIST *list) { std::memcpy(reinterpret_cast<char *>(list) + list->size, MARK_TEXT, sizeof MARK_TEXT); }

// A broken guard is damaged memory, not bad input: end the process even when
// assertions are compiled out.
void check_mark(SD_LIST *sd_list) {
    // A damaged header would send the guard read anywhere: it fails the same way.
    const bool header_ok = sd_list->capacity >= 0 && sd_list->capacity <= MAX_SLOTS && sd_list->count >= 0 &&
                           sd_list->count <= sd_list->capacity && sd_list->size == storage_size(sd_list->capacity);
    if (!header_ok ||
        std::memcmp(reinterpret_cast<char *>(sd_list) + sd_list->size, MARK_TEXT, sizeof MARK_TEXT) != 0) {
        __assert_fail("*(int *)((char *)sd_list + sd_list->size) == MARK", __FILE__, __LINE__, __func__);
    }
}

long long read_hex(const char *field) {
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(field, &end, 16);
    if (end == field) return NO_NUMBER;
    // Out-of-range values (strtoull also turns "-1" into a huge one) are kept above
    // the product-id range so that the caller rejects them.
    if (errno == ERANGE || v > static_cast<unsigned long long>(LLONG_MAX)) return LLONG_MAX;
    return static_cast<long long>(v);
}

// A model file passed over, in the trace and to the observer.
void note_model_file(const char *path, int models, SkipReason why) {
    LOG3("model file %s skipped: %s\n", path, skip_reason_text(why));
    if (discovery_observer != nullptr) discovery_observer->model_file(path, models, &why);
}

void note_model_line(const char *path, int number, SkipReason why) {
    LOG3("model file %s:%d refused: %s\n", path, number, skip_reason_text(why));
    if (discovery_observer != nullptr) discovery_observer->model_line(path, number, &why);
}

}  // namespace

extern "C" {

const char *const KAVRIN1_MODEL_DIR = "/opt/kavrin/scanner/kavrin1/models";

SD_LIST *init_support_devices_list(void) {
    const int32_t size = storage_size(INITIAL_SLOTS);
    // Owned by initialize_available_scanners until delete_support_devices_list.
    auto *list = static_cast<SD_LIST *>(BUGCHK_CALLOC(1, size + sizeof MARK_TEXT));
    if (list == nullptr) {
        LOG3("no memory for the model catalogue\n");
        ERROR_DETECT();
        return nullptr;
    }
    list->count = 0;
    list->capacity = INITIAL_SLOTS;
    list->size = size;
    put_mark(list);
    return list;
}

int check_support_devices_list(SD_LIST *list) {
    if (list == nullptr) return -1;
    check_mark(list);
    return 0;
}

void delete_support_devices_list(SD_LIST *list) {
    if (list == nullptr) return;
    check_mark(list);
    BUGCHK_FREE(list);
}

int check_inifile_name(const char *name) {
    if (name == nullptr || name[0] == '.') return -1;
    const size_t n = std::strlen(name);
    const size_t suffix = sizeof MODEL_SUFFIX - 1;
    if (n < suffix || std::strcmp(name + n - suffix, MODEL_SUFFIX) != 0) return -1;
    return 0;
}

bool parse_line(const char *line, char *name, int name_size, uint16_t *pid) {
    SkipReason why;
    return parse_model_line(line, name, name_size, pid, &why);
}

}  // extern "C"

bool parse_model_line(const char *line, char *name, int name_size, uint16_t *pid, SkipReason *why) {
    *why = SkipReason::ModelLineNoProductId;
    if (line == nullptr || name == nullptr || name_size <= 0 || pid == nullptr) return false;
    char field[PARSED_FIELDS][FIELD_SIZE] = {};
    const char *p = line;
    for (int f = 0; f < PARSED_FIELDS && *p != '\0'; ++f) {
        size_t n = 0;
        // A field longer than 127 characters keeps its first 127; the rest is skipped.
        for (; *p != '\0' && *p != ','; ++p) {
            if (n + 1 < FIELD_SIZE) field[f][n++] = *p;
        }
        if (*p == ',') ++p;
    }

    const long long value = read_hex(field[FIELD_ID]);

    const char *model = field[FIELD_MODEL];
    size_t length;
    if (model[0] == '"') {
        ++model;
        const char *close = std::strchr(model, '"');
        length = close != nullptr ? static_cast<size_t>(close - model) : std::strlen(model);
    } else {
        length = std::strlen(model);
    }
    char parsed[FIELD_SIZE];
    std::memcpy(parsed, model, length);
    parsed[length] = '\0';
    copy_cut(name, parsed, static_cast<size_t>(name_size));

    LOG3("parsed %x %s %s %s\n", static_cast<unsigned>(value), field[FIELD_ID], field[FIELD_TYPE], name);
    if (value < 0) return false;
    if (value > MAX_PRODUCT_ID) {
        *why = SkipReason::ModelLineProductIdRange;
        return false;
    }
    if (name[0] == '\0') {
        *why = SkipReason::ModelLineNoName;
        return false;
    }
    *pid = static_cast<uint16_t>(value);
    return true;
}

extern "C" {

SD_LIST *add_element(SD_LIST *list, const char *line) {
    SkipReason why;
    return add_model_line(list, line, &why);
}

}  // extern "C"

SD_LIST *add_model_line(SD_LIST *list, const char *line, SkipReason *why) {
    if (list == nullptr) return nullptr;
    check_mark(list);
    if (list->count >= list->capacity) {
        if (list->capacity >= MAX_SLOTS) return list;
        const int32_t capacity = list->capacity + GROWTH_SLOTS;
        const int32_t size = storage_size(capacity);
        auto *grown = static_cast<SD_LIST *>(BUGCHK_CALLOC(1, size + sizeof MARK_TEXT));
        if (grown == nullptr) {
            // Keep what was read so far; only this line is lost.
            LOG3("no memory to grow the model catalogue\n");
            ERROR_DETECT();
            return list;
        }
        std::memcpy(grown, list, static_cast<size_t>(list->size));
        grown->capacity = capacity;
        grown->size = size;
        put_mark(grown);
        BUGCHK_FREE(list);
        list = grown;
    }
    SD_ENTRY *slot = &slots(list)[list->count];
    if (line != nullptr && parse_model_line(line, slot->name, SD_NAME_SIZE, &slot->pid, why)) ++list->count;
    check_mark(list);
    return list;
}

extern "C" {

int scan_model_directory(SD_LIST **list) {
    if (list == nullptr) return 0;
    SD_LIST *current = *list;
    DIR *dir = opendir(KAVRIN1_MODEL_DIR);
    if (discovery_observer != nullptr) discovery_observer->model_directory(KAVRIN1_MODEL_DIR, dir != nullptr);
    if (dir == nullptr) {
        LOG3("no model directory %s\n", KAVRIN1_MODEL_DIR);
        return 0;
    }
    while (const dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        char path[PATH_MAX];
        if (std::snprintf(path, sizeof path, "%s/%s", KAVRIN1_MODEL_DIR, e->d_name) >= static_cast<int>(sizeof path)) {
            continue;
        }
        if (check_inifile_name(e->d_name) != 0) {
            note_model_file(path, 0, SkipReason::ModelFileName);
            continue;
        }
        int error = 0;
        FILE *file = open_input_file(path, &error);
        if (file == nullptr) {
            if (error == NOT_REGULAR_FILE) note_model_file(path, 0, SkipReason::ModelFileNotRegular);
            continue;
        }
        const int before = current != nullptr ? current->count : 0;
        char line[READ_CHUNK];
        bool header = false;
        if (std::fgets(line, sizeof line, file) != nullptr) {
            decode(line);
            LOG3("inifile=%s  : %s\n", path, line);
            header = std::strncmp(line, HEADER, sizeof HEADER - 1) == 0;
            // Lines are counted as the reader sees them: a piece of a long line counts as one.
            for (int number = 2; header && std::fgets(line, sizeof line, file) != nullptr; ++number) {
                decode(line);
                LOG3("inifile=%s  : %s\n", path, line);
                if (line[0] == '#' || line[0] == '\n') continue;
                line[std::strcspn(line, "\n")] = '\0';
                line[std::strcspn(line, "\r")] = '\0';
                const int had = current != nullptr ? current->count : 0;
                SkipReason why = SkipReason::ModelLineNoProductId;
                current = add_model_line(current, line, &why);
                if (current != nullptr && current->count == had) note_model_line(path, number, why);
            }
        }
        std::fclose(file);
        if (!header) {
            note_model_file(path, 0, SkipReason::ModelFileNoHeader);
        } else if (discovery_observer != nullptr) {
            discovery_observer->model_file(path, (current != nullptr ? current->count : 0) - before, nullptr);
        }
    }
    closedir(dir);
    *list = current;
    return 0;
}

int is_in_blacklist(const char *) { return 0; }

int is_supported_scanner(const char *name, SD_LIST *list, int64_t pid) {
    if (name == nullptr || list == nullptr) return SUPPORT_NONE;
    check_mark(list);
    const char *text = strncasecmp(name, MAKER_PREFIX, MAKER_PREFIX_LENGTH) == 0 ? name + MAKER_PREFIX_LENGTH : name;
    bool wildcard = false;
    const SD_ENTRY *entry = slots(list);
    for (int i = 0; i < list->count; ++i) {
        const char *model = entry[i].name;
        if (std::strcmp(model, WILDCARD) == 0) wildcard = true;
        const size_t n = strnlen(model, SD_NAME_SIZE);
        if (std::strncmp(text, model, n) != 0) continue;
        const char next = text[n];
        if (next != '\0' && next != ' ' && next != '\t') continue;
        if (pid == NO_PRODUCT_ID) return SUPPORT_MATCH;
        if (pid > MAX_PRODUCT_ID) return SUPPORT_PID_DIFFERS;
        return static_cast<uint16_t>(pid & MAX_PRODUCT_ID) == entry[i].pid ? SUPPORT_MATCH : SUPPORT_PID_DIFFERS;
    }
    return wildcard && is_in_blacklist(name) == 0 ? SUPPORT_WILDCARD_ONLY : SUPPORT_NONE;
}

int get_name_by_pid(SD_LIST *list, int pid, char *buffer, int size) {
    if (list == nullptr || buffer == nullptr || size <= 0) return 0;
    check_mark(list);
    const SD_ENTRY *entry = slots(list);
    for (int i = 0; i < list->count; ++i) {
        if (entry[i].pid == pid) {
            copy_cut(buffer, entry[i].name, static_cast<size_t>(size));
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
