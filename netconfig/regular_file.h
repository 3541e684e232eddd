// Opening the files the backend and the tool only read (registry, settings,
// model files, saved configurations). A FIFO, a device node or a directory put
// in place of one must neither block the reader nor feed it: only a regular
// file is used, anything else counts as absent.
#pragma once
#include <cstdio>

// The reason given when the path exists but names no regular file.
constexpr int NOT_REGULAR_FILE = -1;

// A stream open for reading, or null. *why (when given) receives 0, the errno
// of the failed call, or NOT_REGULAR_FILE.
FILE *open_regular_file(const char *path, int *why);
