// The backend's side of the mDNS browse. The Avahi client library talks to the daemon
// over D-Bus with synchronous calls that take no timeout, and a forked copy of a
// multi-threaded frontend may run nothing but async-signal-safe code until it execs:
// so the browse runs in a program of its own (mdns_browse_main.cpp), started with
// posix_spawn and killed at the deadline. This process never loads Avahi or D-Bus.
#include "mdns_spawn.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include "bugchk.h"
#include "mdns_pipe.h"

extern char **environ;

namespace {
constexpr const char MODULE_NAME[] = "mdns_spawn";

constexpr char NULL_DEVICE[] = "/dev/null";

using Clock = std::chrono::steady_clock;

int milliseconds_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The program lies in the directory of the library this code is part of, so a build
// tree, the test sandbox and an installed system need no configuration.
bool browse_program_path(char (&path)[PATH_MAX]) {
    if (mdns_browse_directory != nullptr) {
        const int n = snprintf(path, sizeof path, "%s/%s", mdns_browse_directory, MDNS_BROWSE_PROGRAM);
        return n > 0 && static_cast<size_t>(n) < sizeof path;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&get_avahi_device_list), &info) == 0 || info.dli_fname == nullptr) return false;
    char library[PATH_MAX];
    if (realpath(info.dli_fname, library) == nullptr) return false;
    char *slash = strrchr(library, '/');
    if (slash == nullptr) return false;
    *slash = '\0';
    const int n = snprintf(path, sizeof path, "%s/%s", library, MDNS_BROWSE_PROGRAM);
    return n > 0 && static_cast<size_t>(n) < sizeof path;
}

// Starts the program with the pipe as its descriptor 3, standard input and output on
// /dev/null (a frontend such as scanimage writes the image to its own standard
// output), standard error shared for the trace, and no other descriptor of ours.
// The frontend's signal mask and ignored signals are not passed on. 0 or an errno.
int start_program(const char *program, const char *service_type, int report_fd, pid_t *pid) {
    char level[16];
    snprintf(level, sizeof level, "%d", nLogFile);
    char *const argv[] = {const_cast<char *>(program), const_cast<char *>(service_type), level, nullptr};
    static_assert(sizeof argv / sizeof argv[0] == MDNS_BROWSE_ARGC + 1);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) return rc;
    rc = posix_spawnattr_init(&attr);
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The pipe first: it may lie at 0 or 1 itself when the frontend closed those.
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, report_fd, MDNS_BROWSE_REPORT_FD);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, NULL_DEVICE, O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, NULL_DEVICE, O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, MDNS_BROWSE_REPORT_FD + 1);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawn(pid, program, &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Registers every entry the program sends until it is done or the deadline passes;
// true when it finished in time.
bool collect_entries(int fd, AVAHI_DEVICE_LIST *list, Clock::time_point deadline) {
    AVAHI_DEVICE_ENTRY entry;
    size_t have = 0;
    for (;;) {
        const int left = milliseconds_left(deadline);
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = read(fd, reinterpret_cast<char *>(&entry) + have, sizeof entry - have);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return n == 0;
        have += static_cast<size_t>(n);
        if (have < sizeof entry) continue;
        have = 0;
        entry.name[AVAHI_NAME_SIZE - 1] = '\0';
        entry.address[AVAHI_ADDRESS_SIZE - 1] = '\0';
        entry.model[AVAHI_MODEL_SIZE - 1] = '\0';
        LOG3("mDNS browse: found '%s' at %s\n", entry.name, entry.address);
        register_avahi_device_list(entry.model, entry.address, entry.name, list);
    }
}

// Waits until the program ends, at most until the deadline (it may still be releasing
// its objects in a daemon that hangs), then kills it. The wait status, or -1 when
// there is none: killed here, or reaped by a frontend that reaps its children itself.
int end_program(pid_t child, Clock::time_point deadline) {
    // Signals go through the pidfd, never to a PID that may have been reused.
    const int pidfd = pidfd_open(child, 0);
    bool ended = false;
    if (pidfd >= 0) {
        for (;;) {
            pollfd p{pidfd, POLLIN, 0};
            const int ready = poll(&p, 1, milliseconds_left(deadline));
            if (ready < 0 && errno == EINTR) continue;
            ended = ready > 0;
            break;
        }
        if (!ended) pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
        close(pidfd);
    } else if (waitpid(child, nullptr, WNOHANG) == 0) {
        kill(child, SIGKILL);
    }
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    return ended && reaped == child ? status : -1;
}

}  // namespace

const char *mdns_browse_directory = nullptr;

extern "C" {

AVAHI_DEVICE_LIST *get_avahi_device_list(const char *service_type) {
    const Clock::time_point deadline = Clock::now() + MDNS_DEADLINE;
    AVAHI_DEVICE_LIST *list = create_avahi_device_list();
    if (list == nullptr) {
        ERROR_DETECT();
        return nullptr;
    }
    char program[PATH_MAX];
    if (!browse_program_path(program)) {
        LOG3("mDNS browse: the directory of the backend is unknown, no %s to start\n", MDNS_BROWSE_PROGRAM);
        ERROR_DETECT();
        return list;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        LOG3("mDNS browse: no pipe: %s\n", strerror(errno));
        ERROR_DETECT();
        return list;
    }
    pid_t child = -1;
    const int rc = start_program(program, service_type != nullptr ? service_type : "", fds[1], &child);
    close(fds[1]);
    if (rc != 0) {
        LOG3("mDNS browse: cannot start %s: %s\n", program, strerror(rc));
        ERROR_DETECT();
        close(fds[0]);
        return list;
    }
    const bool finished = collect_entries(fds[0], list, deadline);
    close(fds[0]);
    if (!finished) {
        LOG3("mDNS browse: no end within %lld ms, using the %d services found\n",
             static_cast<long long>(MDNS_DEADLINE.count()), list->count);
    }
    const int status = end_program(child, finished ? deadline : Clock::now());
    if (!finished || status == -1) return list;
    if (WIFEXITED(status) && WEXITSTATUS(status) == MDNS_BROWSE_NOT_SET_UP) {
        free_avahi_device_list(list);
        return nullptr;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != MDNS_BROWSE_RAN) {
        LOG3("mDNS browse: %s ended with wait status 0x%x, using the %d services found\n", program, status,
             list->count);
    }
    return list;
}

}  // extern "C"
