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

// Saves the registry under a label, or restores it from one, under the lock.
// A copy that was not written is reported as every write is (status 1), and so
// is a registry to be saved that cannot be read. The dispatcher adds "Invalid
// parameter" for what is not reported here: a refused label, a missing
// registry to save, a saved configuration that is missing or no regular file.
int copy_config(const char *first_argument, bool save) {
    const std::string path = saved_path(first_argument);
    if (path.empty()) return 0;
    const char *from = save ? TOOL_REGISTRY_FILE : path.c_str();
    const char *to = save ? path.c_str() : TOOL_REGISTRY_FILE;
    const RegistryLock lock;
    if (!lock.held()) {
        report_write_failure(lock.failure());
        return 0;
    }
    std::string contents;
    bool missing = false;
    int unread = 0;
    if (!read_file(from, contents, missing, &unread)) {
        if (save) report_unwritten(from, unread, to);
        return 0;
    }
    if (missing) return 0;
    WriteFailure why;
    const bool ok = replace_file(lock, to, contents, &why);
    if (!ok && why.happened()) report_write_failure(why);
    if (!save) forget_net_scanners();
    return ok;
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

extern "C" int save_config(const char *first_argument) { return copy_config(first_argument, true); }

extern "C" int load_config(const char *first_argument) { return copy_config(first_argument, false); }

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
