// Helpers of the foundation tests: the settings file, captured standard error,
// and forked children for cases that need a fresh process.
#pragma once

#include "file_util.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "ini.h"

namespace foundation {

inline const char *const LOG_FILE = "/tmp/kavrin1.log";

using testfs::read_file;
using testfs::write_file;

// Writes the settings file; nullptr removes it.
inline void settings(const char *text) {
    if (text == nullptr) {
        unlink(KAVRIN1_INI_PATH);
        return;
    }
    write_file(KAVRIN1_INI_PATH, text);
}

inline void set_env(const char *name, const char *value) {
    if (value == nullptr)
        unsetenv(name);
    else
        setenv(name, value, 1);
}

// Redirects one descriptor (standard error by default) into a file until text().
class Capture {
public:
    explicit Capture(int fd = STDERR_FILENO) : fd_(fd) {
        fflush(nullptr);
        char name[] = "/tmp/capture.XXXXXX";
        file_ = mkstemp(name);
        path_ = name;
        saved_ = dup(fd_);
        dup2(file_, fd_);
    }
    ~Capture() { restore(); }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    std::string text() {
        restore();
        std::string t = read_file(path_);
        unlink(path_.c_str());
        return t;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        close(file_);
        saved_ = -1;
    }
    int fd_;
    int file_ = -1;
    int saved_ = -1;
    std::string path_;
};

struct ChildResult {
    int exit_code = -1;  // -1 when the child did not exit normally
    std::string out;     // its standard output
    std::string err;     // its standard error
};

// Runs body in a forked child (fresh copy of the process-wide state as it is now)
// and returns its exit code and what it printed. _exit skips the leak checker: the
// cases here leak on purpose.
inline ChildResult in_child(const std::function<int()> &body) {
    fflush(nullptr);
    char out_name[] = "/tmp/child-out.XXXXXX";
    char err_name[] = "/tmp/child-err.XXXXXX";
    const int out_fd = mkstemp(out_name);
    const int err_fd = mkstemp(err_name);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        const int rc = body();
        fflush(nullptr);
        _exit(rc);
    }
    close(out_fd);
    close(err_fd);
    ChildResult r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.out = read_file(out_name);
    r.err = read_file(err_name);
    unlink(out_name);
    unlink(err_name);
    return r;
}

}  // namespace foundation
