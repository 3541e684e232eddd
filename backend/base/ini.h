// Backend settings file: key=value lines, read afresh at every call.
#pragma once

#include <cstdio>

extern "C" {

// Fixed location of the settings file; the backend never writes it.
extern const char *const KAVRIN1_INI_PATH;  // "/usr/local/etc/sane.d/kavrin1.ini"

}  // extern "C"

// Every key the backend reads, by the name the lookups pass; the setup checker
// calls any other key in the file unknown.
namespace settings_key {
constexpr char LOG[] = "LOG";
constexpr char MEMCHK[] = "MEMCHK";
constexpr char NAME_TYPE[] = "name_type";
constexpr char OTHER[] = "Other";
constexpr char BROWSE[] = "Browse";
constexpr char SKEYAPP[] = "SKEYAPP";
constexpr char SKEYDSENABLE[] = "SKEYDSENABLE";
constexpr char NOABORT[] = "NOABORT";
}  // namespace settings_key
constexpr const char *const SETTINGS_KEYS[] = {
    settings_key::LOG,     settings_key::MEMCHK,  settings_key::NAME_TYPE,    settings_key::OTHER,
    settings_key::BROWSE,  settings_key::SKEYAPP, settings_key::SKEYDSENABLE, settings_key::NOABORT,
};

extern "C" {

char *get_inifile_string(const char *key, char *buffer, int size, const char *default_text);
int get_inifile_int(const char *key, int default_value);

}  // extern "C"

// Every file the backend reads is opened here: only a regular file is used,
// anything else counts as missing and is named in the trace log.
FILE *open_input_file(const char *path, int *why = nullptr);
