// A frontend whose SIGCHLD handler reaps every child, and which at once starts a child
// of its own under the very PID it reaped (run in a PID namespace of its own, where
// ns_last_pid says which PID comes next). Lists the scanners through libsane and
// prints "SECONDS DEVICES REUSED ALIVE": how long sane_init and sane_get_devices took,
// the devices listed, whether the browse program's PID went to the frontend's child,
// and whether that child still runs afterwards.
//   avahi_reaper CHILD-SECONDS
#include <sane/sane.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t own_child = 0;  // the frontend's child, once started
volatile sig_atomic_t reused = 0;     // it has the PID of a child reaped before it
const char *child_seconds = "8";

// Only async-signal-safe calls: waitpid, open, write, close, fork, execl, _exit.
void reap_all(int) {
    const int saved = errno;
    pid_t pid;
    while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0) {
        if (own_child != 0) continue;
        const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
        if (fd >= 0) {
            char text[16];
            int n = 0;
            char digits[16];
            for (long v = pid - 1; v > 0 || n == 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
            for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
            if (write(fd, text, static_cast<size_t>(n)) < 0) {
            }
            close(fd);
        }
        const pid_t child = fork();
        if (child == 0) {
            execl("/bin/sleep", "sleep", child_seconds, static_cast<char *>(nullptr));
            _exit(127);
        }
        own_child = child;
        reused = child == pid;
    }
    errno = saved;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: avahi_reaper CHILD-SECONDS\n");
        return 2;
    }
    child_seconds = argv[1];
    struct sigaction sa {};
    sa.sa_handler = reap_all;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);

    const auto start = std::chrono::steady_clock::now();
    SANE_Int version = 0;
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) return 1;
    const SANE_Device **devices = nullptr;
    int n = 0;
    if (sane_get_devices(&devices, SANE_FALSE) == SANE_STATUS_GOOD) {
        while (devices[n] != nullptr) ++n;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool alive = own_child != 0 && kill(own_child, 0) == 0;
    sane_exit();
    printf("%.3f %d %d %d\n", seconds, n, reused ? 1 : 0, alive ? 1 : 0);
    if (own_child != 0) kill(own_child, SIGKILL);
    return 0;
}
