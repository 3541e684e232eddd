// Whole-file reading and crash-safe replacement: a rewrite never leaves a
// half-written registry or saved configuration behind.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"

namespace {

constexpr int MAX_LINK_DEPTH = 40;          // the kernel's own limit on nested links
constexpr mode_t DEFAULT_FILE_MODE = 0666;  // what fopen(..., "w") creates, before the umask
constexpr size_t READ_CHUNK = 65536;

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

void sync_directory(const std::string &dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // the rename is done; a failure here cannot be undone anyway
    close(fd);
}

}  // namespace

bool read_file(const char *path, std::string &contents, bool &missing) {
    contents.clear();
    missing = false;
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        missing = errno == ENOENT;
        return missing;
    }
    char buf[READ_CHUNK];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) contents.append(buf, n);
    const bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

bool replace_file(const char *path, const std::string &contents) {
    const std::string target = resolve_links(path);
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return false;

    const size_t slash = target.find_last_of('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = directory_of(target) + "." + base + ".XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return false;

    bool ok = write_all(fd, contents) && copy_attributes(fd, exists, st) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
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
