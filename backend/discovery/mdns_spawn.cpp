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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include "bugchk.h"
#include "mdns_pipe.h"
#include "mdns_reasons.h"
#include "mdns_text.h"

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
// The owner of the library goes to owner.
bool browse_program_path(char (&path)[PATH_MAX], uid_t *owner) {
    const char *backend = mdns_backend_library;
    Dl_info info{};
    if (backend == nullptr) {
        if (dladdr(reinterpret_cast<void *>(&get_avahi_device_list), &info) == 0 || info.dli_fname == nullptr)
            return false;
        backend = info.dli_fname;
    }
    char library[PATH_MAX];
    if (realpath(backend, library) == nullptr) return false;
    struct stat st {};
    if (stat(library, &st) != 0) return false;
    *owner = st.st_uid;
    char *slash = strrchr(library, '/');
    if (slash == nullptr) return false;
    *slash = '\0';
    const int n = snprintf(path, sizeof path, "%s/%s", library, MDNS_BROWSE_PROGRAM);
    return n > 0 && static_cast<size_t>(n) < sizeof path;
}

}  // namespace

const char *mdns_backend_library = nullptr;

namespace {

bool trusted_owner(uid_t uid, uid_t backend_owner) { return uid == 0 || uid == backend_owner; }

// Why the program beside the backend must not be run (whoever could have put it there
// is not trusted by whoever loaded the backend), or null when it may. A program that
// is not there at all is left to posix_spawn to report. A directory that others may
// write is safe only when sticky and the backend's owner's: nobody else can then
// replace the program between this check and the start.
const char *untrusted_program(const char *program, uid_t backend_owner) {
    struct stat link {};
    struct stat file {};
    if (lstat(program, &link) != 0 || stat(program, &file) != 0) return nullptr;
    if (S_ISLNK(link.st_mode) && !trusted_owner(link.st_uid, backend_owner))
        return "it is a link that neither root nor the backend's owner made";
    if (!S_ISREG(file.st_mode)) return "it is not a regular file";
    if (!trusted_owner(file.st_uid, backend_owner)) return "it is owned by neither root nor the backend's owner";
    if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "it is writable by group or others";
    char dir[PATH_MAX];
    snprintf(dir, sizeof dir, "%s", program);
    char *slash = strrchr(dir, '/');
    if (slash == nullptr) return nullptr;
    *slash = '\0';
    struct stat d {};
    if (stat(dir[0] != '\0' ? dir : "/", &d) != 0) return "its directory cannot be examined";
    if ((d.st_mode & S_IWOTH) != 0 && ((d.st_mode & S_ISVTX) == 0 || d.st_uid != backend_owner))
        return "its directory is writable by others";
    return nullptr;
}

// Starts the program with the pipe as its descriptor 3, standard input on the read end
// of go_fd's pipe (the program waits there until the backend holds its pidfd), standard
// output on /dev/null (a frontend such as scanimage writes the image to its own
// standard output), standard error shared for the trace, and no other descriptor of
// ours. The frontend's signal mask and ignored signals are not passed on. 0 or an errno.
int start_program(const char *program, const char *service_type, int report_fd, int go_fd, pid_t *pid) {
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
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, go_fd, STDIN_FILENO);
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

// An entry as it came down the pipe: NUL-terminated, and no text from the network that
// the program should have checked slips through should it not have.
bool entry_is_text(AVAHI_DEVICE_ENTRY &entry) {
    entry.name[AVAHI_NAME_SIZE - 1] = '\0';
    entry.address[AVAHI_ADDRESS_SIZE - 1] = '\0';
    entry.model[AVAHI_MODEL_SIZE - 1] = '\0';
    return mdns_text::is_clean(entry.name) && mdns_text::is_clean(entry.address) && mdns_text::is_clean(entry.model);
}

bool same_service(const AVAHI_DEVICE_LIST *list, const AVAHI_DEVICE_ENTRY &entry) {
    for (int i = 0; i < list->count; ++i) {
        const AVAHI_DEVICE_ENTRY &e = list->entry[i];
        if (strcmp(e.address, entry.address) == 0) return strcmp(e.name, entry.name) == 0;
    }
    return false;
}

void register_offered(AVAHI_DEVICE_ENTRY &entry, AVAHI_DEVICE_LIST *list, MdnsOfferFilter offered, void *ctx) {
    using mdns_text::escaped;
    if (!entry_is_text(entry)) {
        LOG3(MDNS_NOT_OFFERED_FORMAT, escaped(entry.name).c_str(), mdns_reason_text(MdnsNotOffered::BAD_ENTRY));
        return;
    }
    LOG3("mDNS browse: found '%s' at %s\n", escaped(entry.name).c_str(), escaped(entry.address).c_str());
    MdnsNotOffered why{};
    // The model decides first: a service the backend does not offer takes no address.
    if (offered != nullptr && !offered(entry, ctx, &why)) {
        char reason[mdns_text::Escaped::SIZE + 64];
        LOG3(MDNS_NOT_OFFERED_FORMAT, escaped(entry.name).c_str(),
             mdns_reason_line(reason, sizeof reason, why, escaped(entry.model).c_str()));
        return;
    }
    if (!append_avahi_device_entry(entry.model, entry.address, entry.name, list, &why, true)) {
        // The same service seen again (on another interface, say) is no refusal.
        if (why == MdnsNotOffered::DUPLICATE_ADDRESS && same_service(list, entry)) return;
        char reason[mdns_text::Escaped::SIZE + 64];
        LOG3(MDNS_NOT_OFFERED_FORMAT, escaped(entry.name).c_str(),
             mdns_reason_line(reason, sizeof reason, why,
                              escaped(why == MdnsNotOffered::MODEL_TOO_LONG ? entry.model : entry.address).c_str()));
    }
}

// Registers every offered entry the program sends until it is done or the deadline
// passes; true when it finished in time.
bool collect_entries(int fd, AVAHI_DEVICE_LIST *list, Clock::time_point deadline, MdnsOfferFilter offered,
                     void *ctx) {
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
        register_offered(entry, list, offered, ctx);
    }
}

// The wait status of an ended child, built from what waitid reports.
int wait_status(const siginfo_t &info) {
    switch (info.si_code) {
    case CLD_EXITED: return (info.si_status & 0xff) << 8;
    case CLD_DUMPED: return info.si_status | 0x80;
    default: return info.si_status;
    }
}

// Waits until the program ends, at most until the deadline (it may still be releasing
// its objects in a daemon that hangs), then kills it. The wait status, or -1 when
// there is none: killed here, or reaped by a frontend that reaps its children itself.
// Everything goes through the pidfd taken at the start: a PID that the frontend reaped
// may already name another of its children.
int end_program(pid_t child, int pidfd, Clock::time_point deadline) {
    if (pidfd < 0) {
        // No pidfd (a kernel before 5.3): the PID is all there is.
        if (waitpid(child, nullptr, WNOHANG) == 0) kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    bool ended = false;
    for (;;) {
        pollfd p{pidfd, POLLIN, 0};
        const int ready = poll(&p, 1, milliseconds_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        ended = ready > 0;
        break;
    }
    if (!ended) pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
    siginfo_t info{};
    int rc;
    while ((rc = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED)) < 0 &&
           errno == EINTR) {
    }
    close(pidfd);
    return ended && rc == 0 && info.si_pid == child ? wait_status(info) : -1;
}

}  // namespace

extern "C" {

AVAHI_DEVICE_LIST *get_avahi_device_list(const char *service_type) {
    return get_offered_avahi_device_list(service_type, nullptr, nullptr);
}

}  // extern "C"

AVAHI_DEVICE_LIST *get_offered_avahi_device_list(const char *service_type, MdnsOfferFilter offered, void *ctx) {
    const Clock::time_point deadline = Clock::now() + MDNS_DEADLINE;
    AVAHI_DEVICE_LIST *list = create_avahi_device_list();
    if (list == nullptr) {
        ERROR_DETECT();
        return nullptr;
    }
    char program[PATH_MAX];
    uid_t owner = 0;
    if (!browse_program_path(program, &owner)) {
        LOG3("mDNS browse: the directory of the backend is unknown, no %s to start\n", MDNS_BROWSE_PROGRAM);
        ERROR_DETECT();
        return list;
    }
    if (const char *why = untrusted_program(program, owner)) {
        LOG3("mDNS browse: %s is not run: %s\n", mdns_text::escaped(program).c_str(), why);
        ERROR_DETECT();
        return list;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        LOG3("mDNS browse: no pipe: %s\n", strerror(errno));
        ERROR_DETECT();
        return list;
    }
    // The program waits on its standard input until the pidfd is taken: a program that
    // had already ended could be reaped by a frontend that reaps every child, and its
    // PID handed to a child of the frontend's own. Above descriptor 3, so that setting
    // up the report pipe there cannot overwrite it.
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        LOG3("mDNS browse: no pipe: %s\n", strerror(errno));
        ERROR_DETECT();
        close(fds[0]);
        close(fds[1]);
        return list;
    }
    if (go[0] <= MDNS_BROWSE_REPORT_FD) {
        const int moved = fcntl(go[0], F_DUPFD_CLOEXEC, MDNS_BROWSE_REPORT_FD + 1);
        close(go[0]);
        go[0] = moved;
    }
    pid_t child = -1;
    const int rc = go[0] < 0 ? errno
                             : start_program(program, service_type != nullptr ? service_type : "", fds[1], go[0],
                                             &child);
    const int pidfd = rc == 0 ? pidfd_open(child, 0) : -1;
    if (go[0] >= 0) close(go[0]);
    close(go[1]);  // the program's go
    close(fds[1]);
    if (rc != 0) {
        LOG3("mDNS browse: cannot start %s: %s\n", program, strerror(rc));
        ERROR_DETECT();
        close(fds[0]);
        return list;
    }
    const bool finished = collect_entries(fds[0], list, deadline, offered, ctx);
    close(fds[0]);
    if (!finished) {
        LOG3("mDNS browse: no end within %lld ms, using the %d services found\n",
             static_cast<long long>(MDNS_DEADLINE.count()), list->count);
    }
    const int status = end_program(child, pidfd, finished ? deadline : Clock::now());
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
