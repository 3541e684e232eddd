// SANE utility routines: status texts, option constraints, configuration files.
#pragma once

#include <cstdio>
#include <sane/sane.h>

extern "C" {

SANE_String_Const sane_strstatus(SANE_Status status);
SANE_Status sanei_constrain_value(const SANE_Option_Descriptor *opt, void *value, SANE_Word *info);
FILE *sanei_config_open(const char *filename);
char *sanei_config_read(char *str, int n, FILE *stream);
const char *sanei_config_skip_whitespace(const char *str);
const char *sanei_config_get_string(const char *str, char **string_const);

}  // extern "C"
