// Saved configurations (byte copies of the registry under a label), the log
// line switch, and the launcher of the maker's network set-up programs.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

#include "tool.h"

extern char **environ;

namespace {

constexpr size_t LABEL_OFFSET = 3;  // the label follows "-s:" or "-l:"
constexpr const char LOG_KEY[] = "log=";

// The saved file of a label, or an empty text when the label is refused.
std::string saved_path(const char *first_argument) {
    if (strlen(first_argument) < LABEL_OFFSET) return std::string();
    const char *label = first_argument + LABEL_OFFSET;
    if (strchr(label, '/') != nullptr) return std::string();  // keeps every saved file in its directory
    std::string path = std::string(TOOL_CONFIG_DIR) + label + SAVED_CONFIG_SUFFIX;
    if (path.size() > MAX_PATH_TEXT) return std::string();
    return path;
}

bool copy_file(const char *from, const char *to, WriteFailure *why) {
    const RegistryLock lock;
    if (!lock.held()) {
        *why = lock.failure();
        return false;
    }
    std::string contents;
    bool missing = false;
    if (!read_file(from, contents, missing) || missing) return false;
    return replace_file(lock, to, contents, why);
}

bool readable(const char *path) {
    FILE *f = open_input(path);
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

// Starts the program itself, with the standard streams of the tool, and
// returns its exit status, or -1 when it could not run.
int run_program(const char *path, const char *argument) {
    std::string program = path, arg = argument ? argument : "";
    char *args[] = {&program[0], argument ? &arg[0] : nullptr, nullptr};
    fflush(stdout);
    pid_t pid;
    if (posix_spawn(&pid, path, nullptr, nullptr, args, environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A saved configuration that cannot be written is told as an invalid parameter.
extern "C" int save_config(const char *first_argument) {
    const std::string path = saved_path(first_argument);
    WriteFailure why;
    return !path.empty() && copy_file(TOOL_REGISTRY_FILE, path.c_str(), &why);
}

// A registry that cannot be written is reported as every registry write is;
// dispatch then adds no "Invalid parameter".
extern "C" int load_config(const char *first_argument) {
    const std::string path = saved_path(first_argument);
    WriteFailure why;
    const int ok = !path.empty() && copy_file(path.c_str(), TOOL_REGISTRY_FILE, &why);
    if (why.happened()) report_write_failure(why);
    forget_net_scanners();
    return ok;
}

extern "C" void log_line_on() {
    const RegistryLock lock;
    rewrite_registry(lock, [](std::vector<std::string> &lines) { lines.insert(lines.begin(), LOG_LINE); });
    forget_net_scanners();
}

extern "C" void log_line_off() {
    const RegistryLock lock;
    rewrite_registry(lock, [](std::vector<std::string> &lines) {
        for (std::string &l : lines) {
            const size_t at = l.find(LOG_KEY);
            if (at != std::string::npos) l.resize(at);
        }
    });
    forget_net_scanners();
}

extern "C" void launch_netconfig(const char *argument) {
    if (readable(GRAPHICAL_NETCONFIG) && run_program(GRAPHICAL_NETCONFIG, argument) == 0) return;
    if (readable(CONSOLE_NETCONFIG)) run_program(CONSOLE_NETCONFIG, argument);
}
