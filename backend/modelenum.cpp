// Supported-model catalogue (being written).
#include "modelenum.h"

extern "C" {

// Gives fixed answers to the model-catalogue calls: the list is always null, directory scans and
// support checks come back as 0, the file-name check as -1 and parse_line as false, while
// add_element returns the list it was handed.
const char *const KAVRIN1_MODEL_DIR = "/opt/kavrin/scanner/kavrin1/models";

SD_LIST *init_support_devices_list(void) { return nullptr; }
int scan_model_directory(SD_LIST **) { return 0; }
void delete_support_devices_list(SD_LIST *) {}
int check_support_devices_list(SD_LIST *) { return 0; }
int check_inifile_name(const char *) { return -1; }
SD_LIST *add_element(SD_LIST *list, const char *) { return list; }
bool parse_line(const char *, char *, int, uint16_t *) { return false; }
int is_supported_scanner(const char *, SD_LIST *, int64_t) { return 0; }
int is_in_blacklist(const char *) { return 0; }
int get_name_by_pid(SD_LIST *, int, char *, int) { return 0; }

}  // extern "C"
