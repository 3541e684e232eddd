// kavrin1-record's output directory, used only through descriptors it checked.
#include "record_output.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recorder {

namespace {

constexpr mode_t PRIVATE_DIR = 0700;  // the pages may show confidential documents
constexpr mode_t PRIVATE_FILE = 0600;
constexpr mode_t GROUP_OTHER_BITS = 077;
constexpr mode_t MODE_BITS = 07777;
constexpr char MARKER_TEXT[] = "An unfinished recording of kavrin1-record; a rerun with the same --output removes it.\n";

bool write_all(int fd, const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The names in the directory fd, or false when it cannot be read.
bool entries(int fd, std::vector<std::string> &names) {
    const int dup_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup_fd < 0) return false;
    DIR *d = fdopendir(dup_fd);
    if (d == nullptr) {
        close(dup_fd);
        return false;
    }
    while (const dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    closedir(d);
    return true;
}

// Digits from `at` up to `end` (at least one).
bool digits(const std::string &s, size_t at, size_t end) {
    if (at >= end) return false;
    for (size_t i = at; i < end; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// "page-<n>.pnm" or "job-<j>-page-<n>.pnm", as page_file_name makes them.
bool is_page_file(const std::string &name) {
    constexpr size_t JOB = 4, PAGE = 5, SUFFIX = 4;  // "job-", "page-", ".pnm"
    size_t at = 0;
    if (name.compare(0, JOB, "job-") == 0) {
        const size_t dash = name.find('-', JOB);
        if (dash == std::string::npos || !digits(name, JOB, dash)) return false;
        at = dash + 1;
    }
    return name.size() > at + PAGE + SUFFIX && name.compare(at, PAGE, "page-") == 0 &&
           name.compare(name.size() - SUFFIX, SUFFIX, ".pnm") == 0 && digits(name, at + PAGE, name.size() - SUFFIX);
}

// A file this program writes in its directory, by name.
bool own_file_name(const std::string &name) {
    return name == UNFINISHED_MARKER || name == std::string(PROFILE_NAME) + PART_SUFFIX || is_page_file(name);
}

bool same_file(const struct stat &a, dev_t dev, ino_t ino) { return a.st_dev == dev && a.st_ino == ino; }

// Removes DIR when it is an unfinished recording of a run that is no longer
// alive: a private directory of ours that holds the unlocked marker and nothing
// but files the recorder writes (a complete profile is never among them).
bool remove_unfinished(int parent_fd, const std::string &base) {
    const int fd = openat(parent_fd, base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = false;
    struct stat st;
    int marker = -1;
    std::vector<std::string> names;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & GROUP_OTHER_BITS) == 0) {
        marker = openat(fd, UNFINISHED_MARKER, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat ms;
        // The lock is held by a run still recording there, or released by the kernel when it died.
        ok = marker >= 0 && fstat(marker, &ms) == 0 && S_ISREG(ms.st_mode) && ms.st_uid == geteuid() &&
             flock(marker, LOCK_EX | LOCK_NB) == 0 && entries(fd, names);
    }
    for (const auto &n : names) {
        struct stat fs;
        ok = ok && own_file_name(n) && fstatat(fd, n.c_str(), &fs, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(fs.st_mode) &&
             fs.st_uid == geteuid();
    }
    if (ok) {
        for (const auto &n : names) {
            if (n != UNFINISHED_MARKER) unlinkat(fd, n.c_str(), 0);
        }
        unlinkat(fd, UNFINISHED_MARKER, 0);
        struct stat now;
        ok = fstatat(parent_fd, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, st.st_dev, st.st_ino) &&
             unlinkat(parent_fd, base.c_str(), AT_REMOVEDIR) == 0;
    }
    if (marker >= 0) close(marker);
    close(fd);
    return ok;
}

}  // namespace

std::string page_file_name(size_t job, size_t page, size_t jobs) {
    const std::string name = "page-" + std::to_string(page + 1) + ".pnm";
    return jobs > 1 ? "job-" + std::to_string(job + 1) + "-" + name : name;
}

bool OutputDir::create(const std::string &dir, bool &replaced, std::string &why) {
    std::lock_guard<std::mutex> lock(mu_);
    replaced = false;
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    const size_t slash = d.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : d.substr(0, slash);
    base_ = slash == std::string::npos ? d : d.substr(slash + 1);
    dir_ = d;
    if (base_.empty() || base_ == "." || base_ == ".." || base_ == "/") {
        why = "cannot create " + dir + ": not a new directory name";
        return false;
    }
    parent_fd_ = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd_ < 0) {
        why = "cannot create " + dir + ": " + strerror(errno);
        return false;
    }
    int err = mkdirat(parent_fd_, base_.c_str(), PRIVATE_DIR) == 0 ? 0 : errno;
    if (err == EEXIST && remove_unfinished(parent_fd_, base_)) {
        replaced = true;
        err = mkdirat(parent_fd_, base_.c_str(), PRIVATE_DIR) == 0 ? 0 : errno;
    }
    if (err != 0) {
        why = err == EEXIST ? dir + " already exists; give a new directory" : "cannot create " + dir + ": " + strerror(err);
        close_locked();
        return false;
    }
    // umask only takes bits away: the directory we made has exactly these.
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t created_mode = PRIVATE_DIR & ~mask;
    fd_ = openat(parent_fd_, base_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    std::vector<std::string> names;
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & MODE_BITS) != created_mode || !entries(fd_, names) || !names.empty()) {
        // Whatever is there now is not ours to remove, and ours is wherever it was moved.
        why = dir + " was replaced right after it was created; nothing written";
        close_locked();
        return false;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    marker_fd_ = openat(fd_, UNFINISHED_MARKER, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PRIVATE_FILE);
    if (marker_fd_ < 0 || flock(marker_fd_, LOCK_EX | LOCK_NB) != 0 ||
        !write_all(marker_fd_, MARKER_TEXT, sizeof MARKER_TEXT - 1)) {
        why = "cannot write in " + dir + ": " + strerror(errno);
        unlinkat(fd_, UNFINISHED_MARKER, 0);
        if (in_place_locked()) unlinkat(parent_fd_, base_.c_str(), AT_REMOVEDIR);
        close_locked();
        return false;
    }
    return true;
}

bool OutputDir::write_new(const std::string &name, const void *data, size_t size, std::string &why) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ < 0 || complete_) {
        why = "the recording was abandoned";
        return false;
    }
    const int fd = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PRIVATE_FILE);
    if (fd < 0) {
        why = strerror(errno);
        return false;
    }
    files_.push_back(name);
    if (!write_all(fd, data, size) || fsync(fd) != 0) {
        why = errno != 0 ? strerror(errno) : "short write";
        close(fd);
        return false;
    }
    if (close(fd) != 0) {
        why = strerror(errno);
        return false;
    }
    return true;
}

bool OutputDir::complete(const std::string &from, const std::string &to, std::string &why) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ < 0) {
        why = "the recording was abandoned";
        return false;
    }
    // A profile in a directory someone moved away is not where the user will look.
    if (!in_place_locked()) {
        why = dir_ + " was moved or replaced during the recording";
        return false;
    }
    if (renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) {
        why = strerror(errno);
        return false;
    }
    for (auto &f : files_) {
        if (f == from) f = to;
    }
    complete_ = true;
    unlinkat(fd_, UNFINISHED_MARKER, 0);
    close_locked();
    return true;
}

void OutputDir::discard() {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ < 0 || complete_) return;
    for (const auto &f : files_) unlinkat(fd_, f.c_str(), 0);
    files_.clear();
    unlinkat(fd_, UNFINISHED_MARKER, 0);
    // Only the directory we made; one moved away stays (empty) where it was put.
    if (in_place_locked()) unlinkat(parent_fd_, base_.c_str(), AT_REMOVEDIR);
    close_locked();
}

bool OutputDir::in_place_locked() const {
    struct stat st;
    return parent_fd_ >= 0 && fstatat(parent_fd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode) && same_file(st, dev_, ino_);
}

void OutputDir::close_locked() {
    for (int *fd : {&marker_fd_, &fd_, &parent_fd_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

}  // namespace recorder
