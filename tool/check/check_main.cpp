// kavrin1-check [--json] [--open]: why is my scanner not listed? Runs as the user who
// asks, changes nothing, and exits 0 when a scanner is usable, 1 when none is, 2 for
// a usage error.
#include <cstdio>
#include <getopt.h>
#include <unistd.h>

#include "check.h"

namespace {

constexpr int EXIT_USABLE = 0;
constexpr int EXIT_NONE_USABLE = 1;
constexpr int EXIT_USAGE = 2;

constexpr char USAGE[] =
    "Usage: kavrin1-check [--json] [--open]\n"
    "Walks from SANE's configuration to the scanner and says, one line per check,\n"
    "what is wrong and how to fix it.\n"
    "\n"
    "  -j, --json     print the findings as one JSON document\n"
    "  -o, --open     also open every listed scanner\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n";

}  // namespace

int main(int argc, char **argv) {
    check::Options options;
    const option longs[] = {{"json", no_argument, nullptr, 'j'},
                            {"open", no_argument, nullptr, 'o'},
                            {"help", no_argument, nullptr, 'h'},
                            {"version", no_argument, nullptr, 'V'},
                            {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "johV", longs, nullptr)) != -1) {
        switch (c) {
        case 'j': options.json = true; break;
        case 'o': options.open = true; break;
        case 'h': std::fputs(USAGE, stdout); return EXIT_USABLE;
        case 'V': std::printf("kavrin1-check %s\n", KAVRIN1_VERSION); return EXIT_USABLE;
        default: std::fputs(USAGE, stderr); return EXIT_USAGE;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "kavrin1-check: unexpected argument '%s'\n%s", check::clean(argv[optind]).c_str(), USAGE);
        return EXIT_USAGE;
    }
    check::Report report;
    check::run_checks(options, report);
    const std::string out = options.json ? check::json_report(report) : check::text_report(report);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    const int status = report.usable > 0 ? EXIT_USABLE : EXIT_NONE_USABLE;
    // A core call that never ended still holds its thread and the core: leave at once.
    if (report.stuck) _exit(status);
    return status;
}
