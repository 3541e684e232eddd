// Whole-file reading, the lock of the writing runs and crash-safe replacement:
// a rewrite never leaves a half-written registry or saved configuration behind,
// and two rewrites never overlap.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "regular_file.h"
#include "tool.h"

namespace {

constexpr int MAX_LINK_DEPTH = 40;          // the kernel's own limit on nested links
constexpr mode_t DEFAULT_FILE_MODE = 0666;  // what fopen(..., "w") creates, before the umask
constexpr size_t READ_CHUNK = 65536;
constexpr mode_t LOCK_FILE_MODE = 0600;
constexpr const char LOCK_SUFFIX[] = ".lock";
constexpr const char TEMP_SUFFIX[] = ".new";
constexpr mode_t TEMP_FILE_MODE = 0600;  // until the final mode is set
constexpr int EXIT_WRITE_FAILED = 1;
constexpr const char NOT_REGULAR_REASON[] = "Not a regular file";

int exit_status = 0;

WriteFailure failure_of(const char *action, const std::string &file, int error) {
    return WriteFailure{action, file, strerror(error)};
}

std::string directory_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash + 1);
}

// Follows symbolic links to the file that is finally meant, so that the link
// itself survives the rename; a dangling link names the file to create.
std::string resolve_links(const char *path) {
    std::string p = path;
    for (int depth = 0; depth < MAX_LINK_DEPTH; ++depth) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char target[PATH_MAX];
        const ssize_t n = readlink(p.c_str(), target, sizeof target - 1);
        if (n <= 0) return p;
        target[n] = '\0';
        p = target[0] == '/' ? std::string(target) : directory_of(p) + target;
    }
    return p;
}

bool write_all(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Gives the new file the target's owner and permissions, or, for a new target,
// what an ordinary create would have given it.
bool copy_attributes(int fd, bool exists, const struct stat &st) {
    if (!exists) {
        const mode_t mask = umask(0);
        umask(mask);
        return fchmod(fd, DEFAULT_FILE_MODE & ~mask) == 0;
    }
    struct stat now;
    if (fstat(fd, &now) != 0) return false;
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && fchown(fd, st.st_uid, st.st_gid) != 0) return false;
    return fchmod(fd, st.st_mode & 07777) == 0;
}

// "dir/.name" followed by suffix, for the file that path finally means.
std::string beside(const char *path, const char *suffix) {
    const std::string target = resolve_links(path);
    const size_t slash = target.find_last_of('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return directory_of(target) + "." + base + suffix;
}

void report_not_regular(const char *path) {
    static std::set<std::string> reported;
    if (reported.insert(path).second) printf("%s is not a regular file: ignored\n", path);
}

void sync_directory(const std::string &dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // the rename is done; a failure here cannot be undone anyway
    close(fd);
}

}  // namespace

void report_write_failure(const WriteFailure &f) {
    printf("Cannot %s %s: %s\n", f.action.c_str(), f.file.c_str(), f.reason.c_str());
    exit_status = EXIT_WRITE_FAILED;
}

void report_unwritten(const char *path, int why, const char *target) {
    if (why == NOT_REGULAR_FILE) {
        report_not_regular(path);
        exit_status = EXIT_WRITE_FAILED;
        return;
    }
    report_write_failure(failure_of("write", resolve_links(target), why));
}

int tool_exit_status() { return exit_status; }

FILE *open_input(const char *path, int *why) {
    int reason = 0;
    FILE *f = open_regular_file(path, &reason);
    if (reason == NOT_REGULAR_FILE) report_not_regular(path);
    if (reason != 0) errno = reason == NOT_REGULAR_FILE ? EINVAL : reason;
    if (why != nullptr) *why = reason;
    return f;
}

RegistryLock::RegistryLock() {
    const std::string path = beside(TOOL_REGISTRY_FILE, LOCK_SUFFIX);
    // No link is followed and nothing but a regular file is used, so the lock
    // can neither be pointed elsewhere nor hold the tool up.
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, LOCK_FILE_MODE);
    if (fd >= 0) {
        fchmod(fd, LOCK_FILE_MODE);  // whatever the umask
    } else if (errno == EEXIST) {
        fd = open(path.c_str(), flags);
    }
    if (fd < 0) {
        failure_ = failure_of("lock", path, errno);
        return;
    }
    struct stat st;
    int rc = fstat(fd, &st);
    if (rc != 0) {
        failure_ = failure_of("lock", path, errno);
    } else if (!S_ISREG(st.st_mode)) {
        failure_ = WriteFailure{"lock", path, NOT_REGULAR_REASON};
        rc = -1;
    } else {
        while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) failure_ = failure_of("lock", path, errno);
    }
    if (rc != 0) {
        close(fd);
        return;
    }
    fd_ = fd;
}

RegistryLock::~RegistryLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
}

bool read_file(const char *path, std::string &contents, bool &missing, int *why) {
    contents.clear();
    missing = false;
    int reason = 0;
    FILE *f = open_input(path, &reason);
    if (f == nullptr) {
        missing = reason == ENOENT;
        if (why != nullptr) *why = missing ? 0 : reason;
        return missing;
    }
    char buf[READ_CHUNK];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) contents.append(buf, n);
    const bool ok = ferror(f) == 0;
    if (why != nullptr) *why = ok ? 0 : errno;
    fclose(f);
    return ok;
}

bool replace_file(const RegistryLock &lock, const char *path, const std::string &contents, WriteFailure *why) {
    if (!lock.held()) {
        if (why != nullptr) *why = lock.failure();
        return false;
    }
    const std::string target = resolve_links(path);
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        report_unwritten(path, NOT_REGULAR_FILE, path);
        return false;
    }

    // Under the lock nobody else uses the name: what is there was left by a
    // killed run, so the temporary files never pile up.
    const std::string temp = beside(target.c_str(), TEMP_SUFFIX);
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, TEMP_FILE_MODE);
    if (fd < 0) {
        if (why != nullptr) *why = failure_of("write", target, errno);
        return false;
    }

    bool ok = write_all(fd, contents) && copy_attributes(fd, exists, st) && fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        if (why != nullptr) *why = failure_of("write", target, error);
        return false;
    }
    sync_directory(directory_of(target));
    return true;
}

std::vector<std::string> split_lines(const std::string &contents) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        if (end == std::string::npos) end = contents.size();
        lines.emplace_back(contents, start, end - start);
        start = end + 1;
    }
    return lines;
}

std::string join_collapsed(const std::vector<std::string> &lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 && lines[i] == lines[i - 1]) continue;
        out += lines[i];
        out += '\n';
    }
    return out;
}
