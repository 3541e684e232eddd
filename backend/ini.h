// Backend settings file: key=value lines, read afresh at every call.
#pragma once

#include <cstdio>

extern "C" {

// Fixed location of the settings file; the backend never writes it.
extern const char *const KAVRIN1_INI_PATH;  // "/usr/local/etc/sane.d/kavrin1.ini"

char *get_inifile_string(const char *key, char *buffer, int size, const char *default_text);
int get_inifile_int(const char *key, int default_value);

}  // extern "C"

// Every file the backend reads is opened here: only a regular file is used,
// anything else counts as missing and is named in the trace log.
FILE *open_input_file(const char *path);
