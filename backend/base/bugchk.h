// Diagnostic trace log, SANE debug channels and the tracked allocator.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

// Trace log: 0 off, 1/2 standard error, 3/4 "/tmp/kavrin1.log", anything else off.
extern int nLogFile;
// Set by a host or debugger only; switches the scan-area trace of a scan job on.
extern int debug_margin;

int loging_start(void);
void writelog(const char *file, int line, int indent, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
int error_detect(const char *file, int line);

// SANE debug channels.
extern int sanei_debug_kavrin1;
extern int sanei_debug_sanei_config;
extern int sanei_debug_sanei_debug;
void sanei_debug_msg(int level, int channel_level, const char *channel, const char *fmt, va_list args);
void sanei_init_debug(const char *channel, int *level_variable);
void backend_debug(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Allocation tracking: 0 off, 1 guard marks and counts, 2 also a table of live blocks.
extern int memchk;
extern int nMallocCnt;
extern int nFreeCnt;

struct MALLOC_TBL_ENTRY {
    void *block;
    char file[32];
    int line;
};
constexpr int MALLOC_TBL_MAX = 512;
extern MALLOC_TBL_ENTRY *malloc_tbl;
extern int malloc_tbl_count;

int bugchk_start(void);
void *bugchk_malloc(size_t size, int line, const char *file);
void *bugchk_calloc(size_t count, size_t size, int line, const char *file);
char *bugchk_strdup(const char *text, int line, const char *file);
void bugchk_free(void *block, int line, const char *file);
int bugchk_end(void);

}  // extern "C"

// Each source file defines `constexpr const char MODULE_NAME[] = "<file>";`, its own
// name without the suffix, before using these, so every trace line and every
// tracked block names the one file it came from; the files of the device module
// all name that module (device_module.h).
#define WRITELOG(indent, ...) writelog(MODULE_NAME, __LINE__, (indent), __VA_ARGS__)
#define LOG3(...) writelog(MODULE_NAME, __LINE__, 3, __VA_ARGS__)
#define ERROR_DETECT() error_detect(MODULE_NAME, __LINE__)
#define BUGCHK_MALLOC(size) bugchk_malloc((size), __LINE__, MODULE_NAME)
#define BUGCHK_CALLOC(count, size) bugchk_calloc((count), (size), __LINE__, MODULE_NAME)
#define BUGCHK_STRDUP(text) bugchk_strdup((text), __LINE__, MODULE_NAME)
#define BUGCHK_FREE(block) bugchk_free((block), __LINE__, MODULE_NAME)
