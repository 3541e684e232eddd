// Backend settings file: key=value lines, read afresh at every call.
#pragma once

extern "C" {

// Fixed location of the settings file; the backend never writes it.
extern const char *const KAVRIN1_INI_PATH;  // "/usr/local/etc/sane.d/kavrin1.ini"

char *get_inifile_string(const char *key, char *buffer, int size, const char *default_text);
int get_inifile_int(const char *key, int default_value);

}  // extern "C"
