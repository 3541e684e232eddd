// Command line of kavrinscan1config: one operation per run, chosen by the first
// argument. Failures are told on standard output; the exit status is 0, or 1
// when a change of the registry or a saved configuration was not written.
#include <cstdio>
#include <cstring>
#include <string>

#include "tool.h"

namespace {

// Options are recognised by their first characters: exactly two, or the first three.
constexpr size_t SHORT_OPTION = 2;
constexpr size_t LONG_OPTION = 3;

constexpr const char *USAGE_LINES[] = {
    "   OPTION:",
    "       -a name=FRIENDLY-NAME model=MODEL-NAME ip=xx.xx.xx.xx    ",
    "       -a name=FRIENDLY-NAME model=MODEL-NAME nodename=KVN_xxxxx ",
    "                   : Add network scanner",
    "       -r FRIENDLY-NAME [FRIENDLY-NAME ...]",
    "                   : Remove network scanner",
    "       -q          : Query network scanners",
    "       -d          : Diagnosis",
    "       -p          : Ping (for network scanners)  ",
    "       -s:[LABEL]  : Save current configuration",
    "       -l:[LABEL]  : Load saved configuration",
};

std::string option_code(const char *arg) {
    const size_t n = strlen(arg);
    if (n < SHORT_OPTION) return std::string();
    return std::string(arg, n == SHORT_OPTION ? SHORT_OPTION : LONG_OPTION);
}

void dispatch_add(int argc, char **argv) {
    if (argc < 3) {
        launch_netconfig(nullptr);
        return;
    }
    if (strchr(argv[2], '=') != nullptr) {
        add_net_scanner(argc, argv);
        return;
    }
    const std::string argument(argv[2], strnlen(argv[2], MAX_PATH_TEXT));
    launch_netconfig(argument.c_str());
}

void dispatch(int argc, char **argv) {
    if (argc < 2) {
        print_usage();
        return;
    }
    const std::string code = option_code(argv[1]);
    if (code == "-a") {
        dispatch_add(argc, argv);
    } else if (code == "-r") {
        remove_net_scanners(argc, argv);
    } else if (code == "-d") {
        run_diagnosis(0);
    } else if (code == "-D3") {
        run_diagnosis(3);
    } else if (code == "-p") {
        ping_net_scanners();
    } else if (code == "-q") {
        // The usage text promises a query: the same list the full diagnosis prints.
        list_net_scanners();
    } else if (code == "-s:" || code == "-l:") {
        const int ok = code == "-s:" ? save_config(argv[1]) : load_config(argv[1]);
        if (!ok && tool_exit_status() == 0) printf("Invalid parameter\n");
    } else if (code == "-LI") {
        log_line_on();
    } else if (code == "-LO") {
        log_line_off();
    } else if (code == "-i") {
        // Nothing to do: the tool only proves that it starts.
    } else {
        print_usage();
    }
}

}  // namespace

extern "C" void print_usage() {
    fputs("USAGE: kavrinscan1config [-OPTION]", stdout);
    for (const char *line : USAGE_LINES) printf("%s\n", line);
}

int main(int argc, char **argv) {
    dispatch(argc, argv);
    fflush(stdout);
    return tool_exit_status();
}
