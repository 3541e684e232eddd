// Diagnosis: a fixed series of system commands, the lists, and a ping of every
// registered scanner. Registry texts never reach a command interpreter.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tool.h"

extern char **environ;

namespace {

constexpr const char SEPARATOR[] = "-----------------------------";
constexpr int LISTS_LEVEL = 2;                // levels above this add the model and scanner lists
constexpr const char PING_DEADLINE[] = "10";  // seconds ping may wait for an answer

// Fixed texts only: nothing from input is ever added to them.
constexpr const char *DIAGNOSIS_COMMANDS[] = {
    "cat /etc/fstab", "sane-find-scanner", "ls -R -all /proc/bus/usb", "cat /proc/bus/usb/devices", "scanimage -L",
};

void wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void separator() {
    printf("%s\n", SEPARATOR);
    fflush(stdout);
}

}  // namespace

extern "C" void run_command(const char *command_line) {
    printf("%s\n", command_line);
    fflush(stdout);
    const int status = system(command_line);
    (void)status;  // a failing command only shows in its own output
}

extern "C" void run_diagnosis(int level) {
    for (const char *command : DIAGNOSIS_COMMANDS) {
        separator();
        run_command(command);
    }
    separator();
    if (level > LISTS_LEVEL) {
        load_model_list();
        print_model_list();
    }
    separator();
    if (level > LISTS_LEVEL) list_net_scanners();
    printf("ping\n");
    ping_net_scanners();
}

extern "C" void ping_net_scanners() {
    const int count = net_scanner_count();
    for (int i = count - 1; i >= 0; --i) {
        char name[FIELD_BUFFER], host[FIELD_BUFFER];
        net_scanner_field(i, FIELD_NAME, name);
        printf("test %s\n", printable(name).c_str());
        if (!net_scanner_field(i, FIELD_NODE, host) && !net_scanner_field(i, FIELD_IP, host)) continue;
        // A hand-edited host such as "-f" would reach ping as an option.
        if (host[0] == '-') continue;
        printf("ping %s -w %s\n\n", printable(host).c_str(), PING_DEADLINE);
        fflush(stdout);
        char ping[] = "ping", wflag[] = "-w", deadline[sizeof PING_DEADLINE];
        snprintf(deadline, sizeof deadline, "%s", PING_DEADLINE);
        char *args[] = {ping, host, wflag, deadline, nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, ping, nullptr, nullptr, args, environ) == 0) wait_for(pid);
    }
    fflush(stdout);
}
