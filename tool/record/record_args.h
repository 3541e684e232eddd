// kavrin1-record's command line: one table of options, read with getopt_long.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace recorder {

constexpr const char PROGRAM[] = "kavrin1-record";

// Exit statuses (the manual page lists them).
constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 1;   // bad arguments or scan settings the backend refuses
constexpr int EXIT_OUTPUT = 2;  // the output directory exists or cannot be written
constexpr int EXIT_CORE = 3;    // no core, or the core failed or hung during the job
constexpr int EXIT_DEVICE = 4;  // no such scanner, or it cannot be opened

// A job that shows no progress for this long is abandoned: a device waiting for
// paper gets two minutes to be loaded, far more than any page takes to scan.
constexpr int NO_PROGRESS_LIMIT_SECONDS = 120;
constexpr long MAX_TIMEOUT_SECONDS = 24 * 3600;

enum class Opt { List, Device, Output, Scan, Setting, Images, Timeout, Help, Version };

// One option: its long name, its short letter (0: none), the name of its value
// (null: it takes none) and its line in --help. A Setting is a backend option
// passed on as it is; the settings are set in the table's order (the area's range
// depends on the source).
struct OptionRow {
    Opt what;
    const char *name;
    char letter;
    const char *value;
    const char *help;
};

constexpr OptionRow OPTIONS[] = {
    {Opt::List, "list", 'L', nullptr, "list the scanners the backend lists"},
    {Opt::Device, "device", 'd', "ID", "the scanner: any name, address or USB id --list shows"},
    {Opt::Output, "output", 'o', "DIR", "the new directory for the profile"},
    {Opt::Scan, "scan", 's', nullptr, "also record a scan job; once more for each further job"},
    {Opt::Setting, "source", 0, "SOURCE", "the job's source, as scanimage -A shows it"},
    {Opt::Setting, "mode", 0, "MODE", "the job's colour mode"},
    {Opt::Setting, "resolution", 0, "DPI", "the job's resolution"},
    {Opt::Setting, "tl-x", 0, "MM", "the scan area's left edge"},
    {Opt::Setting, "tl-y", 0, "MM", "the scan area's top edge"},
    {Opt::Setting, "br-x", 0, "MM", "the scan area's right edge"},
    {Opt::Setting, "br-y", 0, "MM", "the scan area's bottom edge"},
    {Opt::Images, "images", 'i', nullptr, "also save the pages (they may show private documents)"},
    {Opt::Timeout, "timeout", 0, "SECONDS", "abandon a job without progress for this long"},
    {Opt::Help, "help", 'h', nullptr, "show this text"},
    {Opt::Version, "version", 'V', nullptr, "show the version"},
};

struct Args {
    bool list = false;
    bool scan = false;
    bool images = false;
    std::string device;
    std::string output;
    int timeout = NO_PROGRESS_LIMIT_SECONDS;
    std::vector<std::pair<std::string, std::string>> settings;  // backend option, value; in the order given
    std::vector<size_t> scan_at;  // per --scan, the settings given before it: one job each
};

// Reads the command line; answers --help and --version and refuses a bad one
// itself (message, exit status EXIT_USAGE).
Args parse_args(int argc, char **argv);

// Text from outside (arguments, names, device answers) fit for a terminal or a
// comment line: control characters and bytes that are not UTF-8 become '?'.
std::string printable(const std::string &s);

}  // namespace recorder
