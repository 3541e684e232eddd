// Supported-model catalogue read from the maker's model files.
#pragma once

#include <cstdint>

#include "skip_reasons.h"

constexpr int SD_NAME_SIZE = 32;  // at most 31 characters and the NUL

// Results of is_supported_scanner.
constexpr int SUPPORT_NONE = 0;
constexpr int SUPPORT_MATCH = 1;
constexpr int SUPPORT_WILDCARD_ONLY = 2;  // only the catalogue's "*" entry takes it
constexpr int SUPPORT_PID_DIFFERS = 3;
constexpr int64_t NO_PRODUCT_ID = -1;  // network scanners carry no USB product id

struct SD_ENTRY {
    char name[SD_NAME_SIZE];
    uint16_t pid;
};

// One allocation: this header, `capacity` entry slots, then the 32-bit guard "LAST"
// at byte offset `size` from the start.
struct SD_LIST {
    int32_t count;
    int32_t capacity;
    int32_t size;
    SD_ENTRY entry[1];  // really `capacity` slots
};

extern "C" {

extern const char *const KAVRIN1_MODEL_DIR;  // "/opt/kavrin/scanner/kavrin1/models"

SD_LIST *init_support_devices_list(void);
int scan_model_directory(SD_LIST **list);
void delete_support_devices_list(SD_LIST *list);
int check_support_devices_list(SD_LIST *list);
int check_inifile_name(const char *name);
SD_LIST *add_element(SD_LIST *list, const char *line);
bool parse_line(const char *line, char *name, int name_size, uint16_t *pid);
// One of the SUPPORT_ results; pid NO_PRODUCT_ID matches any product id.
int is_supported_scanner(const char *name, SD_LIST *list, int64_t pid);
int is_in_blacklist(const char *name);
int get_name_by_pid(SD_LIST *list, int pid, char *buffer, int size);

}  // extern "C"

// parse_line and add_element, telling why a line is refused.
bool parse_model_line(const char *line, char *name, int name_size, uint16_t *pid, SkipReason *why);
SD_LIST *add_model_line(SD_LIST *list, const char *line, SkipReason *why);
