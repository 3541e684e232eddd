// Diagnostic trace log, SANE debug channels and the tracked allocator.
#include "bugchk.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "ini.h"

namespace {

constexpr const char MODULE_NAME[] = "bugchk";

// ---- trace log -------------------------------------------------------------

constexpr const char LOG_PATH[] = "/tmp/kavrin1.log";
// /tmp is world-writable and the backend may run as root or saned: never follow a
// planted link, never block on a planted FIFO, keep the trace private when created.
constexpr int LOG_OPEN_FLAGS = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
constexpr mode_t LOG_MODE = 0600;
// One formatted message; longer ones are cut.
constexpr size_t LOG_MESSAGE_BUFFER = 1024;
// A whole line: the indentation and origin in front of a full message.
constexpr size_t LOG_LINE_BUFFER = 2 * LOG_MESSAGE_BUFFER;

enum class LogRoute { None, Stderr, File };

// A log file planted by another user would receive our scan activity and addresses
// while its owner reads along: such a file gets no line, and the user is told once.
std::atomic<bool> foreign_log_reported{false};

bool log_file_is_ours(const struct stat &st) {
    if (st.st_uid == geteuid()) return true;
    if (!foreign_log_reported.exchange(true)) {
        fprintf(stderr, "kavrin1: %s belongs to another user (uid %u); no trace is written\n", LOG_PATH,
                static_cast<unsigned>(st.st_uid));
        fflush(stderr);
    }
    return false;
}

LogRoute log_route(int level) {
    switch (level) {
    case 1:
    case 2: return LogRoute::Stderr;
    case 3:
    case 4: return LogRoute::File;
    default: return LogRoute::None;
    }
}

// Writes one finished line to where the level sends it. The file is opened and
// closed for every line so that no descriptor outlives the call.
void emit_line(int indent, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void emit_line(int indent, const char *fmt, ...) {
    const LogRoute route = log_route(nLogFile);
    if (route == LogRoute::None) return;
    const int pad = indent > 0 ? indent : 0;

    // One buffer, one write: lines of two threads may interleave but not mix.
    char line[LOG_LINE_BUFFER];
    va_list ap;
    va_start(ap, fmt);
    const int n = snprintf(line, sizeof line, "%*s", pad, "");
    int m = -1;
    if (n >= 0 && static_cast<size_t>(n) < sizeof line)
        m = vsnprintf(line + n, sizeof line - static_cast<size_t>(n), fmt, ap);
    va_end(ap);
    const bool whole = m >= 0 && static_cast<size_t>(n) + static_cast<size_t>(m) < sizeof line;
    const size_t len = whole ? static_cast<size_t>(n + m) : 0;

    int fd = STDERR_FILENO;
    if (route == LogRoute::File) {
        fd = open(LOG_PATH, LOG_OPEN_FLAGS, LOG_MODE);
        if (fd < 0) return;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !log_file_is_ours(st)) {
            close(fd);
            return;
        }
    } else {
        fflush(stderr);
    }
    if (whole) {
        const ssize_t w = write(fd, line, len);
        (void)w;  // a line that cannot be written is dropped
    } else {
        // Only a huge indentation or file name gets here; write it in pieces.
        va_start(ap, fmt);
        dprintf(fd, "%*s", pad, "");
        vdprintf(fd, fmt, ap);
        va_end(ap);
    }
    if (route == LogRoute::File) close(fd);
}

const char *or_empty(const char *s) { return s != nullptr ? s : ""; }

// ---- debug channels --------------------------------------------------------

// SANE_DEBUG_ plus the upper-cased channel name, cut to this many characters.
constexpr size_t DEBUG_ENV_NAME_MAX = 255;
constexpr int SYSLOG_PRIORITY_DEBUG = LOG_DEBUG;

void debug_sanei_debug(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void debug_sanei_debug(int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    sanei_debug_msg(level, sanei_debug_sanei_debug, "sanei_debug", fmt, ap);
    va_end(ap);
}

bool stderr_is_socket() {
    struct stat st;
    return fstat(STDERR_FILENO, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The same decimal reading as atoi, without its undefined behaviour on overflow.
int decimal_value(const char *text) { return static_cast<int>(strtol(text, nullptr, 10)); }

// Whole-value match against "0" .. "<highest>"; -1 for anything else.
int small_level(const char *text, int highest) {
    if (text == nullptr) return -1;
    for (int i = 0; i <= highest; ++i) {
        const char want[2] = {static_cast<char>('0' + i), '\0'};
        if (strcmp(text, want) == 0) return i;
    }
    return -1;
}

// ---- allocation tracking ---------------------------------------------------

// Written before and after every guarded block: "STRD" read as a little-endian word.
constexpr uint64_t GUARD_MARK = 0x53545244;
// Begin mark and size in front of the caller's bytes, end mark behind them.
constexpr size_t GUARD_HEAD = 16;
constexpr size_t GUARD_OVERHEAD = 24;
// Pointers below this are taken for a stray integer rather than a block.
constexpr uintptr_t SMALLEST_BLOCK_ADDRESS = 100;
// The table keeps at most this many characters of a file name.
constexpr size_t TBL_FILE_KEEP = 30;

// Guards the counters, the table and its count: the reader thread allocates while
// the frontend's thread frees.
std::mutex tracker_lock;

bool table_in_use() { return memchk >= 2 && malloc_tbl != nullptr && malloc_tbl_count < MALLOC_TBL_MAX; }

uint64_t read_word(const unsigned char *at) {
    uint64_t w;
    memcpy(&w, at, sizeof w);  // the end mark has no alignment
    return w;
}

void write_word(unsigned char *at, uint64_t w) { memcpy(at, &w, sizeof w); }

// The end report; the caller holds the tracker's lock.
void report_leaks() {
    if (nMallocCnt != nFreeCnt) {
        fprintf(stderr, "!! Memory leak malloc=%d free=%d remain=%d\n", nMallocCnt, nFreeCnt, malloc_tbl_count);
        fflush(stderr);
    }
    if (table_in_use()) {
        for (int i = 0; i < malloc_tbl_count; ++i) {
            fprintf(stderr, "bugchk_malloc  memory leak@%s(%d) %lx\n", malloc_tbl[i].file, malloc_tbl[i].line,
                    reinterpret_cast<unsigned long>(malloc_tbl[i].block));
        }
        fflush(stderr);
    }
}

}  // namespace

extern "C" {

int nLogFile = 0;
int debug_margin = 0;

int sanei_debug_kavrin1 = 0;
int sanei_debug_sanei_config = 0;
int sanei_debug_sanei_debug = 0;

int memchk = 0;
int nMallocCnt = 0;
int nFreeCnt = 0;
MALLOC_TBL_ENTRY *malloc_tbl = nullptr;
int malloc_tbl_count = 0;

// ---- trace log -------------------------------------------------------------

int loging_start(void) {
    nLogFile = get_inifile_int(settings_key::LOG, 0);
    // A level from the settings file wins, and stays even when it means "off".
    if (nLogFile != 0) return 0;

    const char *env = getenv("kvscan5_debuglog");
    if (env == nullptr) return 0;
    constexpr int HIGHEST_ENV_LEVEL = 4;
    const int level = small_level(env, HIGHEST_ENV_LEVEL);
    if (level > 0) nLogFile = level;
    WRITELOG(1, "compiled at %s in %s", __TIME__, __DATE__);
    return 0;
}

void writelog(const char *file, int line, int indent, const char *fmt, ...) {
    if (nLogFile == 0) return;
    if (log_route(nLogFile) == LogRoute::None) return;
    char msg[LOG_MESSAGE_BUFFER];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, or_empty(fmt), ap);
    va_end(ap);
    emit_line(indent, "%s(%d):%s\n", or_empty(file), line, msg);
}

int error_detect(const char *file, int line) {
    if (log_route(nLogFile) == LogRoute::None) return 0;
    emit_line(0, "DETECT ERROR @%s(%d)\n", or_empty(file), line);
    return 0;
}

// ---- debug channels --------------------------------------------------------

void sanei_debug_msg(int level, int channel_level, const char *channel, const char *fmt, va_list args) {
    if (level > channel_level) return;
    channel = or_empty(channel);
    fmt = or_empty(fmt);

    if (stderr_is_socket()) {
        // The channel name goes into a format: double any '%' so it stays text.
        size_t extra = 0;
        for (const char *c = channel; *c != '\0'; ++c) extra += (*c == '%');
        const size_t len = strlen(channel) + extra + strlen(fmt) + sizeof "[] ";
        char *msg = static_cast<char *>(BUGCHK_MALLOC(len));
        if (msg == nullptr) {
            syslog(SYSLOG_PRIORITY_DEBUG, "[sanei_debug] malloc() failed\n");
            vsyslog(SYSLOG_PRIORITY_DEBUG, fmt, args);
            return;
        }
        char *p = msg;
        *p++ = '[';
        for (const char *c = channel; *c != '\0'; ++c) {
            *p++ = *c;
            if (*c == '%') *p++ = '%';
        }
        *p++ = ']';
        *p++ = ' ';
        strcpy(p, fmt);
        vsyslog(SYSLOG_PRIORITY_DEBUG, msg, args);
        BUGCHK_FREE(msg);
    } else {
        fprintf(stderr, "[%s] ", channel);
        vfprintf(stderr, fmt, args);
    }
}

void sanei_init_debug(const char *channel, int *level_variable) {
    if (level_variable == nullptr) return;
    *level_variable = 0;
    if (channel == nullptr) return;

    char name[DEBUG_ENV_NAME_MAX + 1];
    constexpr char PREFIX[] = "SANE_DEBUG_";
    size_t n = 0;
    for (const char *c = PREFIX; *c != '\0' && n < DEBUG_ENV_NAME_MAX; ++c) name[n++] = *c;
    for (const char *c = channel; *c != '\0' && n < DEBUG_ENV_NAME_MAX; ++c)
        name[n++] = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
    name[n] = '\0';

    const char *value = getenv(name);
    if (value == nullptr) return;
    *level_variable = decimal_value(value);
    debug_sanei_debug(0, "Setting debug level of %s to %d.\n", channel, *level_variable);
}

void backend_debug(int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    sanei_debug_msg(level, sanei_debug_kavrin1, "kavrin1", fmt, ap);
    va_end(ap);
}

// ---- allocation tracking ---------------------------------------------------

int bugchk_start(void) {
    memchk = get_inifile_int(settings_key::MEMCHK, 0);
    if (memchk == 0) {
        constexpr int HIGHEST_ENV_LEVEL = 2;
        const int level = small_level(getenv("kvscan5_memchk"), HIGHEST_ENV_LEVEL);
        if (level > 0) memchk = level;
    }
    LOG3("bugchk_start MEMCHK=%d\n", memchk);

    // A second init keeps the table and its count: blocks still live from before
    // stay known, so their frees find them and the report stays true.
    if (memchk >= 2 && malloc_tbl == nullptr) {
        malloc_tbl = static_cast<MALLOC_TBL_ENTRY *>(calloc(MALLOC_TBL_MAX, sizeof(MALLOC_TBL_ENTRY)));
    }
    return 0;
}

void *bugchk_malloc(size_t size, int line, const char *file) {
    if (memchk == 0) return calloc(1, size);

    unsigned char *base = nullptr;
    if (size <= SIZE_MAX - GUARD_OVERHEAD) base = static_cast<unsigned char *>(calloc(1, size + GUARD_OVERHEAD));
    if (base == nullptr) {
        fprintf(stderr, "bugchk_malloc(size=%d), can't allocate@%s(%d)\n", static_cast<int>(size), or_empty(file),
                line);
        return nullptr;
    }
    unsigned char *user = base + GUARD_HEAD;
    write_word(base, GUARD_MARK);
    write_word(base + sizeof(uint64_t), static_cast<uint64_t>(size));
    write_word(user + size, GUARD_MARK);

    {
        std::lock_guard<std::mutex> hold(tracker_lock);
        ++nMallocCnt;
        if (table_in_use()) {
            MALLOC_TBL_ENTRY &e = malloc_tbl[malloc_tbl_count++];
            e.block = user;
            strncpy(e.file, or_empty(file), TBL_FILE_KEEP);
            e.file[TBL_FILE_KEEP] = '\0';
            e.line = line;
        }
    }
    LOG3("MALLOC ptr=%lx   @%s(%d)\n", reinterpret_cast<unsigned long>(user), or_empty(file), line);
    return user;
}

void *bugchk_calloc(size_t count, size_t size, int line, const char *file) {
    if (memchk == 0) return calloc(count, size);
    size_t bytes;
    // An overflowing product fails like an exhausted allocation.
    if (__builtin_mul_overflow(count, size, &bytes)) bytes = SIZE_MAX;
    return bugchk_malloc(bytes, line, file);
}

char *bugchk_strdup(const char *text, int line, const char *file) {
    if (text == nullptr) return nullptr;
    if (memchk == 0) return strdup(text);
    const size_t len = strlen(text);
    char *copy = static_cast<char *>(bugchk_malloc(len + 1, line, file));
    if (copy == nullptr) {
        fprintf(stderr, "bugchk_strdup(string=%s), can't allocate@%s(%d)\n", text, or_empty(file), line);
        return nullptr;
    }
    memcpy(copy, text, len + 1);
    return copy;
}

void bugchk_free(void *block, int line, const char *file) {
    if (memchk == 0) {
        free(block);
        return;
    }
    {
        // Counted before any check, so a bad free shows in the end report.
        std::lock_guard<std::mutex> hold(tracker_lock);
        ++nFreeCnt;
    }
    file = or_empty(file);
    if (reinterpret_cast<uintptr_t>(block) < SMALLEST_BLOCK_ADDRESS) {
        fprintf(stderr, "bugchk_free(ptr=%p)@%s(%d)\n", block, file, line);
        fflush(stderr);
        return;
    }
    unsigned char *user = static_cast<unsigned char *>(block);
    unsigned char *base = user - GUARD_HEAD;
    const uint64_t begin = read_word(base);
    if (begin != GUARD_MARK) {
        fprintf(stderr, "bugchk_free(ptr=%p), invalid begin-mark=0x%lx@%s(%d)\n", block,
                static_cast<unsigned long>(begin), file, line);
        fflush(stderr);
        return;
    }
    const uint64_t size = read_word(base + sizeof(uint64_t));
    const uint64_t end = read_word(user + size);
    if (end != GUARD_MARK) {
        fprintf(stderr, "bugchk_free(ptr=%p), invalid end-mark=0x%lx,size=%d@%s(%d)\n", block,
                static_cast<unsigned long>(end), static_cast<int>(size), file, line);
        fflush(stderr);
        return;
    }

    // Forget the block before the system can hand its address out again.
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(tracker_lock);
        if (table_in_use()) {
            for (int i = 0; i < malloc_tbl_count; ++i) {
                if (malloc_tbl[i].block != block) continue;
                memmove(&malloc_tbl[i], &malloc_tbl[i + 1],
                        static_cast<size_t>(malloc_tbl_count - i - 1) * sizeof(MALLOC_TBL_ENTRY));
                --malloc_tbl_count;
                memset(&malloc_tbl[malloc_tbl_count], 0, sizeof(MALLOC_TBL_ENTRY));
                found = true;
                break;
            }
        }
    }
    free(base);
    if (found) LOG3("FREE %lx @%s(%d) \n", reinterpret_cast<unsigned long>(block), file, line);
}

int bugchk_end(void) {
    std::lock_guard<std::mutex> hold(tracker_lock);
    if (memchk != 0) report_leaks();
    // After the report: the dll meta-backend unloads the library at exit, and the
    // table's pointer would go with it. The next init starts a fresh, empty table;
    // blocks still live from before are no longer matched, the counts stay exact.
    free(malloc_tbl);
    malloc_tbl = nullptr;
    malloc_tbl_count = 0;
    return 0;
}

}  // extern "C"
