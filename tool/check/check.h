// kavrin1-check, the setup checker: walks the way from SANE to the scanner with the
// backend's own code and says, one line per check, what is wrong and how to fix it.
#pragma once

#include <string>
#include <vector>

namespace check {

enum class Level { Ok, Problem, Note };

struct Finding {
    std::string section;  // sane, core, settings, models, usb, registry, mdns, result
    Level level;
    std::string text;
    std::string fix;  // after a problem: the one command or edit that mends it
};

struct Device {
    std::string name;  // as a frontend sees it, with the dll prefix
    std::string vendor;
    std::string model;
    std::string type;
    int opens;  // -1 not tried, 0 no, 1 yes
};

struct Report {
    std::vector<Finding> findings;
    std::vector<Device> devices;
    int usable = 0;
    bool stuck = false;  // a call into the core never ended

    void ok(const char *section, std::string text) { findings.push_back({section, Level::Ok, std::move(text), {}}); }
    void note(const char *section, std::string text) {
        findings.push_back({section, Level::Note, std::move(text), {}});
    }
    void problem(const char *section, std::string text, std::string fix) {
        findings.push_back({section, Level::Problem, std::move(text), std::move(fix)});
    }
};

struct Options {
    bool json = false;
    bool open = false;
};

// Runs every check; the report holds what was found, in the order of the walk.
void run_checks(const Options &options, Report &report);

// Text from outside (device strings, names, file contents) as one printable line of
// valid UTF-8: control characters and broken sequences become '?'.
std::string clean(const std::string &text);

std::string text_report(const Report &report);
std::string json_report(const Report &report);

}  // namespace check
