// The checks, in the order the data goes: SANE's dll configuration, the scan core, the
// settings file, the model files, USB, the registry, mDNS, and what the backend lists.
// Discovery and the core run through the backend's own objects, watched by an
// observer, so every answer here is the backend's own decision.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <grp.h>
#include <link.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <pwd.h>
#include <sstream>
#include <sys/mman.h>
#include <system_error>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <libusb.h>

#include "check.h"
#include "device.h"
#include "discovery_observer.h"
#include "enumdev.h"
#include "ini.h"
#include "kavrin1.h"
#include "bugchk.h"
#include "mdns_list.h"
#include "mdns_reasons.h"
#include "mdns_spawn.h"
#include "modelenum.h"
#include "regular_file.h"
#include "vcsdkwrapper.h"
#include "vendor.h"

namespace check {
namespace {

// Runs the backend's own discovery, turns what it decided into findings with fixes, and lists the
// resulting devices. Walk's sections share state and run in a fixed order: discover() fills the
// Observer, the trace and the core's messages, core_section() sets core_ok_, and the USB, registry
// and mDNS sections then ask the core about each listed scanner. Their answers reach
// result_section() through answered_, by list index. Calls into the core that may hang go through
// bounded(); one that does not end marks the walk as stuck, and run_checks() then keeps the Walk
// in memory and skips the teardown.
constexpr char BACKEND_NAME[] = "kavrin1";
constexpr char BACKEND_FILE[] = "libsane-kavrin1.so.1";
constexpr char DLL_PREFIX[] = "kavrin1:";
constexpr auto DISCOVERY_BOUND = std::chrono::seconds(8);  // the mDNS browse alone may take 5
constexpr auto CORE_CALL_BOUND = std::chrono::seconds(3);
constexpr auto RESOLVE_BOUND = std::chrono::seconds(2);
constexpr int TRACE_TO_STDERR = 1;               // nLogFile's level for standard error
constexpr size_t CAPTURE_LIMIT = 16 * 1024 * 1024;  // of the trace kept
constexpr int USB_DEVICE_MAJOR = 189;
constexpr int USB_MINORS_PER_BUS = 128;
constexpr char HWDB_FIX[] = "sudo systemd-hwdb update && sudo udevadm trigger --subsystem-match=usb --action=change";
constexpr char SANE_CONFIG_DEFAULT[] = KAVRIN1_SANE_CONFIG_DIR;
constexpr char SANE_BACKEND_DIR[] = KAVRIN1_SANE_BACKEND_DIR;

// The format attribute makes the compiler check the arguments against fmt. It stands on a
// declaration of its own because GCC does not accept it after the parameter list of a definition.
std::string printf_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char *fmt, ...) {
    // Longer results are cut at 1023 characters, so texts of unknown length, such as paths in a
    // list, are joined as strings instead.
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// Empty parts in the middle are kept but a trailing one is not: "a::b:" gives "a", "" and "b", and
// an empty text gives no parts. Callers that cannot use an empty part skip it themselves.
std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

std::string join(const std::vector<std::string> &parts) {
    std::string out;
    for (const std::string &p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

std::string trim(const std::string &s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    // A blank string has no first character to cut at; without this return substr() would throw
    // out_of_range.
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The lines of a file read only when it is a regular file, so that a FIFO in its place
// cannot hold the checker; false (with *why as open_regular_file gives it) otherwise.
bool read_lines(const std::string &path, std::vector<std::string> &lines, int *why = nullptr) {
    FILE *file = open_regular_file(path.c_str(), why);
    if (file == nullptr) return false;
    char *text = nullptr;
    size_t size = 0;
    ssize_t n;
    // getline() allocates text and enlarges it as needed, so the one buffer serves all lines and
    // is freed once after the loop. A last line without a newline is kept as well.
    while ((n = getline(&text, &size, file)) >= 0) {
        std::string line(text, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    std::free(text);
    std::fclose(file);
    return true;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// "sudo " when this user may not write where the fix writes.
std::string sudo_for(const std::string &path) {
    std::string dir = path;
    while (!dir.empty() && !exists(dir)) dir = dir.substr(0, dir.find_last_of('/'));
    // An empty dir means that the search for an existing parent arrived at the root. For a file
    // not yet created, the answer is that of the nearest directory that exists.
    return access(dir.empty() ? "/" : dir.c_str(), W_OK) == 0 ? "" : "sudo ";
}

std::string user_name() {
    // A user id without a passwd entry is shown as its number.
    const passwd *pw = getpwuid(geteuid());
    return pw != nullptr ? pw->pw_name : std::to_string(geteuid());
}

// Runs f on a thread of its own and waits at most `bound`; false when it did not end.
// A call that never ends keeps its thread: the program then ends without waiting.
bool bounded(std::function<void()> f, std::chrono::seconds bound) {
    // The thread may outlive this call, so it shares ownership of the promise and has its own copy
    // of f. What f captures must last as long: callers capture values or shared pointers, not
    // references to their locals.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    try {
        // Detached because a joinable thread would end the program when its object is destroyed,
        // and the future of std::async would wait in its destructor for the very call that hangs.
        std::thread([f, done] {
            f();
            done->set_value();
        }).detach();
    } catch (const std::system_error &) {
        f();  // no thread to spare: the call runs unbounded rather than not at all
        return true;
    }
    return ended.wait_for(bound) == std::future_status::ready;
}

// ---------------------------------------------------------------- SANE

struct DllConfig {
    std::vector<std::string> dirs;  // as libsane searches them
    std::string named_in;           // file:line naming the backend, empty when none
    std::string dll_conf;           // the dll.conf libsane reads, empty when none
    std::string dll_d;              // the dll.d directory libsane reads, empty when none
    std::vector<std::string> before;  // backends named before ours
};

// SANE_CONFIG_DIR replaces the default directories unless it ends in ':'.
std::vector<std::string> sane_config_dirs() {
    const std::string defaults = std::string(".:") + SANE_CONFIG_DEFAULT;
    const char *env = std::getenv("SANE_CONFIG_DIR");
    std::string list = env != nullptr ? env : defaults;
    // With SANE_CONFIG_DIR=/a: the list becomes /a, the current directory and the default
    // directory; with /a it is /a alone.
    if (env != nullptr && !list.empty() && list.back() == ':') list += defaults;
    std::vector<std::string> dirs;
    // A variable that is set but empty leaves no directory at all, which sane_section() allows for
    // when it picks a file for its fix.
    for (const std::string &d : split(list, ':')) {
        if (!d.empty()) dirs.push_back(d);
    }
    return dirs;
}

void read_dll_file(const std::string &path, DllConfig &dll) {
    std::vector<std::string> lines;
    // The result is not needed: a file that cannot be read leaves lines empty and so adds nothing.
    read_lines(path, lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string name = trim(lines[i]);
        const size_t number = i + 1;
        if (name.empty() || name[0] == '#') continue;
        if (name == BACKEND_NAME) {
            // Only the first mention counts, and it also closes the list in before. Both carry
            // over from one file to the next through dll, so the files must be passed in the order
            // they are to be searched.
            if (dll.named_in.empty()) dll.named_in = path + ":" + std::to_string(number);
        } else if (dll.named_in.empty()) {
            dll.before.push_back(name);
        }
    }
}

// libsane reads the first dll.d it finds, then the first dll.conf.
DllConfig read_dll_config() {
    DllConfig dll;
    dll.dirs = sane_config_dirs();
    for (const std::string &dir : dll.dirs) {
        const std::string d = dir + "/dll.d";
        DIR *dh = opendir(d.c_str());
        if (dh == nullptr) continue;
        dll.dll_d = d;
        std::vector<std::string> names;
        while (const dirent *e = readdir(dh)) {
            const std::string n = e->d_name;
            // Hidden files, editor backups such as kavrin1~ and package manager leftovers such as
            // kavrin1.dpkg-old are passed over, so a stale copy does not count as naming the
            // backend.
            if (n.empty() || n[0] == '.' || n.back() == '~' || n.back() == '#' || n.find(".dpkg-") != n.npos ||
                n.find(".rpm") != n.npos) {
                continue;
            }
            names.push_back(n);
        }
        closedir(dh);
        // The names keep the order readdir() gave them, which is not sorted; it decides which
        // backends end up in before.
        for (const std::string &n : names) read_dll_file(d + "/" + n, dll);
        // The first dll.d that opens ends the search, even when it holds no usable file.
        break;
    }
    for (const std::string &dir : dll.dirs) {
        const std::string f = dir + "/dll.conf";
        if (!exists(f)) continue;
        dll.dll_conf = f;
        // Comes after dll.d, so the backends in dll.conf count as named before ours only when no
        // dll.d file has named ours already.
        read_dll_file(f, dll);
        break;
    }
    return dll;
}

// Where libsane's dll backend opens backend files: LD_LIBRARY_PATH, then its own directory.
std::string find_backend_file(std::vector<std::string> &searched) {
    const char *env = std::getenv("LD_LIBRARY_PATH");
    if (env != nullptr) {
        for (const std::string &d : split(env, ':')) {
            if (!d.empty()) searched.push_back(d);
        }
    }
    searched.push_back(SANE_BACKEND_DIR);
    for (const std::string &d : searched) {
        const std::string f = d + "/" + BACKEND_FILE;
        // Opening the file, and not just looking for its name, makes one that this user may not
        // read count as absent.
        const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            return f;
        }
    }
    return "";
}

// "usb VENDOR [PRODUCT]" lines of the other backends' configuration files.
struct UsbClaim {
    std::string backend;
    std::string where;
    long product;  // -1: every product of the vendor
};

// Looks only at backends named before ours, as those are loaded first. For each, the first
// configuration file that can be read is used and the later directories are left alone.
std::vector<UsbClaim> usb_claims(const DllConfig &dll) {
    std::vector<UsbClaim> claims;
    for (const std::string &name : dll.before) {
        for (const std::string &dir : dll.dirs) {
            const std::string f = dir + "/" + name + ".conf";
            std::vector<std::string> lines;
            if (!read_lines(f, lines)) continue;
            for (size_t number = 1; number <= lines.size(); ++number) {
                std::istringstream words(trim(lines[number - 1]));
                std::string usb;
                std::string vendor;
                std::string product;
                words >> usb >> vendor >> product;
                // Base 0 accepts both notations, so 0x1234 and 4660 are the same id. A line
                // without a vendor gives an empty word, which reads as 0.
                if (usb != "usb" || std::strtol(vendor.c_str(), nullptr, 0) != KAVRIN_USB_VENDOR_ID) continue;
                claims.push_back({name, f + ":" + std::to_string(number),
                                  product.empty() ? -1 : std::strtol(product.c_str(), nullptr, 0)});
            }
            break;
        }
    }
    return claims;
}

// ---------------------------------------------------------------- what discovery decided

struct UsbEvent {
    UsbSeen seen;
    std::string product;
    std::string model;
    bool listed;
    SkipReason why;
    int index;
};
// One line of the registry file and the decision on it; why is a filler when the line was listed,
// as in UsbEvent.
struct RegistryEvent {
    RegistryLine line;
    bool listed;
    SkipReason why;
    int index;  // in the available-scanner list when listed
};
// Comes from two sources. mdns_offered() gives address, model and index for an offered service;
// not_offered_from_trace() gives only the name and the reason, with index -1.
struct MdnsEvent {
    std::string name;
    std::string address;
    std::string model;
    bool listed;
    std::string why;  // the trace's reason text when not offered
    int index;
};
struct ModelEvent {
    std::string path;
    int line;  // 0 for the file as a whole
    int models;
    bool refused;
    SkipReason why;
};

// Collects the backend's decisions while discovery runs on the thread that bounded() started. The
// callbacks take the lock; the sections read the fields without it, which is why they first check
// discovered_ and leave when discovery has not returned. Nothing is printed here, so the order of
// the report does not depend on the order of the callbacks.
class Observer : public DiscoveryObserver {
public:
    std::mutex lock;
    bool model_dir_exists = false;
    std::vector<ModelEvent> models;
    std::vector<UsbEvent> usb;
    // Starts as "no such file", so if no callback sets it the registry section reports that no
    // scanner is registered.
    int registry_error = ENOENT;
    std::vector<RegistryEvent> registry;
    bool browse_on = false;
    bool daemon_answered = false;
    std::vector<MdnsEvent> mdns;

    void model_directory(const char *, bool found) override {
        std::lock_guard<std::mutex> g(lock);
        model_dir_exists = found;
    }
    void model_file(const char *path, int count, const SkipReason *why) override {
        std::lock_guard<std::mutex> g(lock);
        // A null why means the file was read; the reason stored then is a filler that
        // refused=false tells readers to ignore.
        models.push_back({path, 0, count, why != nullptr, why != nullptr ? *why : SkipReason::ModelFileName});
    }
    void model_line(const char *path, int line, const SkipReason *why) override {
        std::lock_guard<std::mutex> g(lock);
        if (why != nullptr) models.push_back({path, line, 0, true, *why});
    }
    void usb_device(const UsbSeen &seen, const SkipReason *why) override {
        std::lock_guard<std::mutex> g(lock);
        // The callback brings no index, so the last entry of the available-scanner list at this
        // moment is taken: with three entries that is 2. For a device that was not listed the
        // number belongs to another entry or is -1, so it must not be used.
        usb.push_back({seen, seen.product != nullptr ? seen.product : "", seen.model != nullptr ? seen.model : "",
                       why == nullptr, why != nullptr ? *why : SkipReason::ListFull, get_available_scanner_num() - 1});
    }
    void registry_file(const char *, int error) override {
        std::lock_guard<std::mutex> g(lock);
        registry_error = error;
    }
    void registry_line(const char *, const RegistryLine &line, const SkipReason *why) override {
        std::lock_guard<std::mutex> g(lock);
        // The index is taken as in usb_device() and likewise counts only for a listed line.
        registry.push_back({line, why == nullptr, why != nullptr ? *why : SkipReason::ListFull,
                            get_available_scanner_num() - 1});
    }
    void mdns_browse(bool on, bool answered) override {
        std::lock_guard<std::mutex> g(lock);
        browse_on = on;
        daemon_answered = answered;
    }
    void mdns_offered(const AVAHI_DEVICE_ENTRY &e, const char *model, int index) override {
        std::lock_guard<std::mutex> g(lock);
        mdns.push_back({e.name, e.address, model != nullptr ? model : "", true, "", index});
    }
};

// A trace line of the backend or its browse program: "   module(line):text".
bool is_trace_line(const std::string &line) {
    const size_t open = line.find('(');
    const size_t close = line.find("):");
    if (line.find("DETECT ERROR @") != std::string::npos) return true;
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    for (size_t i = open + 1; i < close; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
    }
    return open > 0;
}

// The services the browse did not offer, from the trace lines that say so: NAME and
// the reason, told apart by the reason texts of the table the trace is written from.
std::vector<MdnsEvent> not_offered_from_trace(const std::string &trace) {
    std::vector<MdnsEvent> found;
    static const std::string mark = "mDNS browse: not offered ";
    for (const std::string &line : split(trace, '\n')) {
        const size_t at = line.find(mark);
        if (at == std::string::npos) continue;
        const std::string rest = line.substr(at + mark.size());
        // With a reason text such as "model %s unknown", pre is ": model " and post is " unknown".
        // The rest "Lab: model X1 unknown" matches at 3, giving the name "Lab" and, two characters
        // on, the reason "model X1 unknown".
        for (const MdnsReason &r : MDNS_NOT_OFFERED_REASONS) {
            const std::string text = r.text;
            const size_t hole = text.find("%s");
            const std::string pre = ": " + text.substr(0, hole);
            const std::string post = hole == std::string::npos ? "" : text.substr(hole + 2);
            // Searching from the end lets the service name itself contain the same words or a
            // colon.
            const size_t p = rest.rfind(pre);
            // The length test keeps pre and post from overlapping and the subtraction below from
            // wrapping around.
            if (p == std::string::npos || rest.size() < p + pre.size() + post.size()) continue;
            // The reason has to reach the end of the line: a text without %s must fill it exactly,
            // one with %s must end in post.
            if (hole == std::string::npos ? rest.size() != p + pre.size()
                                          : rest.compare(rest.size() - post.size(), post.size(), post) != 0) {
                continue;
            }
            found.push_back({rest.substr(0, p), "", "", false, rest.substr(p + 2), -1});
            // One finding per trace line: the first reason in table order that fits is taken.
            break;
        }
    }
    return found;
}

std::string network_fix(const std::string &address) {
    return "switch the scanner on and check its network: ping -c 3 " + address;
}

// The fix for a service the browse did not offer, by the reason's text.
std::string mdns_fix(const std::string &why) {
    // Compares only the fixed words before %s, since the rest of the reason holds the actual
    // value. rfind() with position 0 is a starts-with test.
    auto is = [&why](MdnsNotOffered id) {
        const std::string text = mdns_reason_text(id);
        const size_t hole = text.find("%s");
        return why.rfind(text.substr(0, hole), 0) == 0;
    };
    const std::string register_it = "register it by its address: sudo kavrinscan1config -a name=NAME model=MODEL ip=ADDRESS";
    if (is(MdnsNotOffered::NOT_MAKER)) return "if it is a Kavrin scanner, " + register_it;
    if (is(MdnsNotOffered::MODEL_NOT_LISTED))
        return std::string("install the maker's model file for this model into ") + KAVRIN1_MODEL_DIR;
    if (is(MdnsNotOffered::MODEL_NEEDS_OTHER)) return std::string("add the line Other=1 to ") + KAVRIN1_INI_PATH;
    if (is(MdnsNotOffered::OVER_TABLE_LIMIT)) return "remove a registered scanner you do not use: sudo kavrinscan1config -r NAME";
    if (is(MdnsNotOffered::OVER_MDNS_LIMIT)) return register_it;
    if (is(MdnsNotOffered::NOT_RESOLVED) || is(MdnsNotOffered::UNRESOLVED_AT_END))
        return "switch the scanner on and run kavrin1-check again, or " + register_it;
    if (is(MdnsNotOffered::DUPLICATE_ADDRESS))
        return "nothing to mend: the scanner at that address is listed already";
    // Reached by the reasons that have no branch above.
    return "rename the scanner on its own panel or web page to a short plain name, then run kavrin1-check again";
}

// ---------------------------------------------------------------- the walk

class Walk {
public:
    Walk(const Options &options, Report &report) : options_(options), r_(report) {}
    void run();
    // True when a call did not return within its bound, so that a thread may still be inside the
    // backend. Also true before run(), as discovered_ starts false.
    bool stuck() const { return !discovered_ || core_stuck_; }

private:
    void sane_section();
    void discover();
    void core_section();
    void settings_section();
    void models_section();
    void usb_section();
    void registry_section();
    void mdns_section();
    void result_section();
    void check_connection(int index, const char *section, const std::string &what, const std::string &fix);
    void resolve_node_names();
    std::string fix_for(SkipReason why, const std::string &model, const std::string &name);

    const Options &options_;
    Report &r_;
    Observer seen_;
    DllConfig dll_;
    std::string backend_file_;
    std::vector<std::string> backend_searched_;
    bool discovered_ = false;
    bool core_ok_ = false;
    bool core_stuck_ = false;
    bool sane_ok_ = false;
    std::string core_stderr_;
    // Both are cut from the same captured text by discover(): trace_ has the trace lines, which
    // mdns_section() searches, and core_stderr_ the others, which core_section() quotes when the
    // core fails.
    std::string trace_;
    std::vector<std::string> resolve_errors_;  // per registry event, empty when resolved
    // Becomes 1 on an answer and 0 when the check was begun without one or the node name did not
    // resolve.
    std::vector<int> answered_ = std::vector<int>(MAX_AVAILABLE_SCANNERS, -1);  // by list index; -1 not asked
};

// The order is needed: sane_section() sets the library path that discovery's browse program
// depends on, core_section() sets core_ok_ before any scanner is asked, and result_section() reads
// the answers and findings of all the others.
void Walk::run() {
    sane_section();
    discover();
    core_section();
    settings_section();
    models_section();
    usb_section();
    registry_section();
    mdns_section();
    result_section();
}

void Walk::sane_section() {
    dll_ = read_dll_config();
    if (!dll_.named_in.empty()) {
        r_.ok("sane", dll_.named_in + " names the backend " + BACKEND_NAME);
    } else {
        const std::string first = dll_.dirs.empty() ? SANE_CONFIG_DEFAULT : dll_.dirs.front();
        // The fix writes where libsane already looks: a file of its own in dll.d if there is one,
        // otherwise the dll.conf in use, otherwise a new dll.conf in the first directory.
        const std::string file = !dll_.dll_d.empty()      ? dll_.dll_d + "/" + BACKEND_NAME
                                 : !dll_.dll_conf.empty() ? dll_.dll_conf
                                                          : first + "/dll.conf";
        r_.problem("sane",
                   std::string("no dll.conf or dll.d file names the backend ") + BACKEND_NAME + " (searched " +
                       join(dll_.dirs) + "): libsane does not load it",
                   "echo " + std::string(BACKEND_NAME) + " | " + sudo_for(file) + "tee -a " + file);
    }
    backend_file_ = find_backend_file(backend_searched_);
    if (!backend_file_.empty()) {
        r_.ok("sane", "the backend file is " + backend_file_);
        // The browse program that runs is the one beside the backend file libsane loads.
        mdns_backend_library = backend_file_.c_str();
    } else {
        r_.problem("sane", std::string(BACKEND_FILE) + " is in none of the directories libsane loads backends from (" +
                               join(backend_searched_) + ")",
                   "sudo apt install --reinstall libsane-kavrin1");
    }
    sane_ok_ = !dll_.named_in.empty() && !backend_file_.empty();
}

// Discovery and the core's initialisation, as sane_init runs them, with the standard
// error of the core and the loader kept for the report.
void Walk::discover() {
    discovery_observer = &seen_;
    // A file in memory and not a pipe: a writer never has to wait for a reader, however much the
    // trace grows.
    const int capture = memfd_create("kavrin1-check-stderr", MFD_CLOEXEC);
    // Text still buffered belongs to the real standard error and is sent there before the switch.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    // Switched only when the old descriptor was saved, as it could not be restored otherwise. The
    // copy made by dup2() has no close-on-exec flag, so a program started by discovery writes to
    // the capture too.
    if (capture >= 0 && saved >= 0) dup2(capture, STDERR_FILENO);
    // The trace goes to the capture too: the browse program names there, in the words of
    // the mDNS reason table, every service it does not offer.
    const int level = nLogFile;
    nLogFile = TRACE_TO_STDERR;
    discovered_ = bounded([] { initializeTDevice(); }, DISCOVERY_BOUND);
    // Flushed before the switch back, or the last buffered lines would land on the user's terminal
    // and be missing from the capture.
    std::fflush(stderr);
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    std::string captured;
    if (capture >= 0) {
        char buffer[65536];
        ssize_t n;
        off_t at = 0;
        // The capture shares its file offset with the descriptor that was written to, so read()
        // would start at the end. pread() with an offset of its own starts at 0 and leaves the
        // shared one alone. The size is tested before each read, so the last block may go somewhat
        // past the limit.
        while (captured.size() < CAPTURE_LIMIT && (n = pread(capture, buffer, sizeof buffer, at)) > 0) {
            captured.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        close(capture);
    }
    // When discovery is still running its thread may be reading the level, so it is left as it is.
    if (discovered_) nLogFile = level;
    for (const std::string &line : split(captured, '\n')) {
        if (is_trace_line(line)) {
            trace_ += line + "\n";
        } else if (!trim(line).empty()) {
            core_stderr_ += line + "\n";
        }
    }
}

// Decides whether the later sections may ask the core: core_ok_ is set only at the very end, after
// loading and initialisation have both succeeded. Each earlier return leaves it false, and
// scanners are then reported as listed without being asked.
void Walk::core_section() {
    if (!discovered_) {
        // No further call may enter the core while one may still be inside it.
        core_stuck_ = true;
        r_.problem("core",
                   printf_text("the search for scanners and the scan core's initialisation did not end within %d s",
                          static_cast<int>(DISCOVERY_BOUND.count())),
                   "reinstall the maker's scan core, then run: sudo ldconfig");
        return;
    }
    const CoreLoadReport &core = core_load_report();
    if (!core.loaded) {
        r_.problem("core", std::string(core.library) + " cannot be loaded: " + core.error,
                   "install the maker's scan core (or the kavrin1-simcore package), then run: sudo ldconfig");
        const char *env = std::getenv("LD_LIBRARY_PATH");
        r_.note("core", std::string("the loader searched LD_LIBRARY_PATH (") + (env != nullptr ? env : "unset") +
                            "), the ldconfig cache (/etc/ld.so.cache) and /lib, /usr/lib");
        return;
    }
    std::string from = core.library;
    link_map *map = nullptr;
    // Asks the loader for the path it really opened, which shows which of several installed copies
    // is in use; without an answer the library's plain name is reported.
    if (dlhandle != nullptr && dlinfo(dlhandle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
        from = map->l_name;
    if (core.result != 0) {
        r_.problem("core", printf_text("the scan core %s fails its initialisation with 0x%08x", from.c_str(),
                                  static_cast<unsigned>(core.result)),
                   "reinstall the maker's scan core, then run: sudo ldconfig");
        // The core's own messages are shown only on a failed initialisation, where they may
        // explain the code.
        for (const std::string &line : split(core_stderr_, '\n')) {
            if (!trim(line).empty()) r_.note("core", "the core says: " + line);
        }
        return;
    }
    core_ok_ = true;
    r_.ok("core", "the scan core " + from + " is loaded and initialised");
}

void Walk::settings_section() {
    const std::string path = KAVRIN1_INI_PATH;
    int why = 0;
    std::vector<std::string> lines;
    if (!read_lines(path, lines, &why)) {
        if (why == ENOENT) {
            r_.note("settings", "there is no " + path + ": every setting has its default");
        } else if (why == NOT_REGULAR_FILE) {
            r_.problem("settings", path + " is not a regular file: the backend ignores it and uses the defaults",
                       "sudo rm " + path);
        } else {
            r_.problem("settings", path + " cannot be read: " + std::strerror(why), "sudo chmod a+r " + path);
        }
        return;
    }
    // What each key is set to, as the backend's own reader reads it.
    std::vector<std::string> set;
    for (const char *key : SETTINGS_KEYS) {
        bool present = false;
        // The key has to start the line and be followed directly by the equals sign, so an
        // indented or spaced entry is not shown as set.
        for (const std::string &line : lines) present = present || line.rfind(std::string(key) + "=", 0) == 0;
        char value[256];
        if (present && get_inifile_string(key, value, sizeof value, "") != nullptr) {
            set.push_back(std::string(key) + "=" + value);
        }
    }
    r_.ok("settings", path + (set.empty() ? " sets nothing: every setting has its default" : " sets " + join(set)));
    const std::string keys = join(std::vector<std::string>(std::begin(SETTINGS_KEYS), std::end(SETTINGS_KEYS)));
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        const int number = static_cast<int>(i + 1);
        const std::string t = trim(line);
        // Blank lines and section headers may be indented, while a comment needs its # in the
        // first column; an indented one goes on to the key check.
        if (t.empty() || line[0] == '#' || t[0] == '[') continue;
        const size_t eq = line.find('=');
        // The key is compared untrimmed on purpose of matching exact spelling: "Other =1" has the
        // key "Other " with a blank and is reported as unknown.
        const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        bool known = false;
        for (const char *k : SETTINGS_KEYS) known = known || key == k;
        if (known) continue;
        r_.problem("settings",
                   printf_text("%s:%d: unknown key \"%s\": the backend ignores the line", path.c_str(), number,
                          key.c_str()),
                   printf_text("edit line %d of %s; the keys are %s, written without blanks (KEY=VALUE)", number,
                          path.c_str(), keys.c_str()));
    }
}

std::string Walk::fix_for(SkipReason why, const std::string &model, const std::string &name) {
    // There is no default case, so the compiler can warn when SkipReason gains a value. The
    // registry reasons leave the switch for the general advice at the end. model is used only by
    // the first two reasons and name only by SameAddress, so callers may pass empty strings for
    // the rest.
    switch (why) {
    case SkipReason::ModelNotInList:
    case SkipReason::UsbProductIdDiffers:
        return "install the maker's model file that lists " + model + " into " + KAVRIN1_MODEL_DIR;
    case SkipReason::WildcardWithoutOther:
        return std::string("add the line Other=1 to ") + KAVRIN1_INI_PATH;
    case SkipReason::SameAddress: return "remove the second entry: sudo kavrinscan1config -r " + name;
    case SkipReason::ListFull:
        return "remove a registered scanner you do not use: sudo kavrinscan1config -r NAME (kavrinscan1config -q "
               "lists them)";
    case SkipReason::UsbOpenFailed:
    case SkipReason::UsbNoConfig: return "unplug the scanner and plug it in again";
    case SkipReason::ModelFileName:
    case SkipReason::ModelFileNotRegular:
    case SkipReason::ModelFileNoHeader:
    case SkipReason::ModelLineNoProductId:
    case SkipReason::ModelLineProductIdRange:
    case SkipReason::ModelLineNoName: return "replace the file with the maker's model file";
    case SkipReason::RegistryNoEquals:
    case SkipReason::RegistryNotDevice:
    case SkipReason::RegistryNoAddress:
    case SkipReason::RegistryNoName: break;
    }
    return std::string("delete the line and register the scanner again: sudo kavrinscan1config -a name=NAME "
                       "model=MODEL ip=ADDRESS");
}

void Walk::models_section() {
    if (!discovered_) return;
    if (!seen_.model_dir_exists) {
        r_.problem("models", std::string("there is no model directory ") + KAVRIN1_MODEL_DIR +
                                 ": the backend supports no model",
                   std::string("sudo mkdir -p ") + KAVRIN1_MODEL_DIR +
                       " and install the maker's model files (or the kavrin1-simcore package)");
        return;
    }
    int total = 0;
    int files = 0;
    for (const ModelEvent &e : seen_.models) {
        // Only files that were read enter the totals. A file with no models in it counts as a
        // file, so total can be 0 while files is not.
        if (!e.refused) {
            total += e.models;
            ++files;
            r_.ok("models", printf_text("%s: %d models", e.path.c_str(), e.models));
        } else if (e.why == SkipReason::ModelFileName) {
            // Just a note, as a file with another kind of name may lie in the directory without
            // harm to the rest.
            r_.note("models", e.path + " is not read: " + skip_reason_text(e.why));
        } else if (e.line == 0) {
            r_.problem("models", e.path + " is not read: " + skip_reason_text(e.why),
                       fix_for(e.why, "", "") + " or remove it: " + sudo_for(e.path) + "rm " + e.path);
        } else {
            r_.problem("models", printf_text("%s:%d: line refused: %s", e.path.c_str(), e.line, skip_reason_text(e.why)),
                       "replace " + e.path + " with the maker's model file");
        }
    }
    // Checked on models and not on files, since files that describe nothing leave the backend with
    // nothing to list.
    if (total == 0) {
        r_.problem("models", std::string("no model is described in ") + KAVRIN1_MODEL_DIR +
                                 ": the backend lists no scanner",
                   std::string("install the maker's model files (*.ini) into ") + KAVRIN1_MODEL_DIR);
    } else {
        r_.ok("models", printf_text("%d models from %d files in %s", total, files, KAVRIN1_MODEL_DIR));
    }
}

// Why this user may not open a USB device node, and the fix.
void access_problem(Report &r, const std::string &what, const UsbSeen &u) {
    const std::string node = printf_text("/dev/bus/usb/%03d/%03d", u.bus, u.devnum);
    // Zeroed, so when stat() fails the group id and mode are 0 and the group advice below is not
    // given.
    struct stat st {};
    std::string owner = "unknown";
    std::string group_name;
    if (stat(node.c_str(), &st) == 0) {
        const passwd *pw = getpwuid(st.st_uid);
        const group *gr = getgrgid(st.st_gid);
        group_name = gr != nullptr ? gr->gr_name : std::to_string(st.st_gid);
        owner = (pw != nullptr ? std::string(pw->pw_name) : std::to_string(st.st_uid)) + ":" + group_name +
                printf_text(", mode %03o", static_cast<unsigned>(st.st_mode & 0777));
    }
    const std::string lead = what + ": you (" + user_name() + ") may not open " + node + " (" + owner + "): ";
    // udev's database names the properties its rules and the hwdb gave the device.
    const std::string data =
        printf_text("/run/udev/data/c%d:%d", USB_DEVICE_MAJOR, (u.bus - 1) * USB_MINORS_PER_BUS + (u.devnum - 1));
    std::vector<std::string> properties;
    read_lines(data, properties);
    bool matched = false;
    for (const std::string &p : properties) matched = matched || p == "E:libsane_matched=yes";
    if (!matched) {
        r.problem("usb", lead + "no udev rule or hwdb entry marks it as a scanner (libsane_matched is not set)",
                  std::string(HWDB_FIX) + ", then plug the scanner in again");
        return;
    }
    // The effective group is tested separately because getgroups() need not include it. If
    // getgroups() fails it returns -1 and the loop does not run.
    bool member = getegid() == st.st_gid;
    gid_t groups[256];
    const int n = getgroups(256, groups);
    for (int i = 0; i < n; ++i) member = member || groups[i] == st.st_gid;
    // Joining the group helps only if the group has read or write permission: mode 0664 passes,
    // 0600 does not. Group 0 is left out so that nobody is told to join root's group.
    if (!member && st.st_gid != 0 && (st.st_mode & 0060) != 0) {
        r.problem("usb", lead + "you are not in the group \"" + group_name + "\" that owns it",
                  "sudo usermod -aG " + group_name + " " + user_name() + ", then log in again");
        return;
    }
    r.problem("usb", lead + "no seat ACL gives you access (you are not logged in on this machine's own seat)",
              "log in on the machine's own seat, or: sudo usermod -aG scanner " + user_name() +
                  " and log in again");
}

void Walk::usb_section() {
    if (!discovered_) return;
    const std::vector<UsbClaim> claims = usb_claims(dll_);
    if (seen_.usb.empty()) {
        r_.note("usb", printf_text("no USB device of the maker (vendor %04x) is attached", KAVRIN_USB_VENDOR_ID));
    }
    for (const UsbEvent &e : seen_.usb) {
        const UsbSeen &u = e.seen;
        std::string what = printf_text("%04x:%04x", u.vendor_id, u.product_id);
        if (!e.product.empty()) what += " \"" + e.product + "\"";
        what += printf_text(" on bus %d port %d", u.bus, u.port);
        if (e.listed) {
            if (core_ok_) {
                // check_connection() writes the finding itself, so none is added here.
                check_connection(e.index, "usb", what + ": supported",
                                 "switch the scanner on, then unplug it and plug it in again");
            } else {
                r_.ok("usb", what + ": supported, listed");
            }
        } else if (e.why == SkipReason::UsbOpenFailed && u.libusb_error == LIBUSB_ERROR_ACCESS) {
            // A refused permission has several possible causes with different fixes, so it is told
            // apart from the other open errors, for which replugging is the advice.
            access_problem(r_, what, u);
        } else if (e.why == SkipReason::UsbOpenFailed || e.why == SkipReason::UsbNoConfig) {
            r_.problem("usb", what + ": not listed: " + skip_reason_text(e.why) + " (" +
                                  libusb_error_name(u.libusb_error) + ")",
                       fix_for(e.why, e.model, ""));
        } else {
            r_.problem("usb", what + ": not listed: " + skip_reason_text(e.why), fix_for(e.why, e.model, ""));
        }
        for (const UsbClaim &c : claims) {
            // A claim with product -1 covers every product of the vendor and passes this test.
            // Claims are checked for devices that are not listed too, and are filed under "sane"
            // because the cure is in its configuration.
            if (c.product >= 0 && c.product != u.product_id) continue;
            r_.problem("sane",
                       printf_text("the backend %s, loaded before %s, also takes %04x:%04x (%s)", c.backend.c_str(),
                              BACKEND_NAME, u.vendor_id, u.product_id, c.where.c_str()),
                       "put a # before the line " + c.where);
        }
    }
}

// Node names resolve in parallel, each on a thread of its own, all within one bound; a
// lookup still running at the bound keeps its thread to the end of the program.
void Walk::resolve_node_names() {
    // Has one slot per registry event, so registry_section() can use the same index. An empty slot
    // means resolved or not a node name.
    resolve_errors_.assign(seen_.registry.size(), "");
    struct Lookup {
        std::string name;
        std::promise<int> done;
    };
    std::vector<std::pair<size_t, std::future<int>>> pending;
    for (size_t i = 0; i < seen_.registry.size(); ++i) {
        const RegistryEvent &e = seen_.registry[i];
        if (!e.listed || e.line.address_kind != REGISTRY_NODE) continue;
        // Shared with the thread, which may still be using the name and the promise after this
        // function has returned.
        auto lookup = std::make_shared<Lookup>();
        lookup->name = e.line.address;
        std::future<int> answer = lookup->done.get_future();
        try {
            std::thread([lookup] {
                addrinfo *result = nullptr;
                const int rc = getaddrinfo(lookup->name.c_str(), nullptr, nullptr, &result);
                if (result != nullptr) freeaddrinfo(result);
                lookup->done.set_value(rc);
            }).detach();
        } catch (const std::system_error &) {
            resolve_errors_[i] = "no thread to look it up";
            continue;
        }
        pending.emplace_back(i, std::move(answer));
    }
    // One deadline for all: five silent names cost 2 seconds together and not 10. Once it has
    // passed, the remaining waits return at once but still pick up answers that are ready.
    const auto deadline = std::chrono::steady_clock::now() + RESOLVE_BOUND;
    for (auto &[i, answer] : pending) {
        if (answer.wait_until(deadline) != std::future_status::ready) {
            resolve_errors_[i] = printf_text("no answer within %d s", static_cast<int>(RESOLVE_BOUND.count()));
        } else if (const int rc = answer.get(); rc != 0) {
            resolve_errors_[i] = gai_strerror(rc);
        }
    }
}

// Asks the core about one listed scanner, writes one finding and records the answer by list index.
// After a call that did not end it does nothing, so later scanners get no finding from here and
// keep -1 in answered_.
void Walk::check_connection(int index, const char *section, const std::string &what, const std::string &fix) {
    if (!core_ok_ || core_stuck_) return;
    const AVAILABLE_SCANNER *entry = select_available_scanner(index);
    // Leaves before index is used on answered_.
    if (entry == nullptr) return;
    // Set before the call, so that a timeout or a failure counts as no answer; only the Answered
    // stage raises it to 1.
    answered_[static_cast<size_t>(index)] = 0;
    // On the heap and shared, since a call that overruns its bound may still write its result
    // after this function has left.
    auto result = std::make_shared<ConnectionCheck>();
    if (!bounded([entry, result] { *result = check_scanner_connection(entry); }, CORE_CALL_BOUND)) {
        core_stuck_ = true;
        r_.problem(section, what + printf_text(": the core's connection check did not end within %d s",
                                          static_cast<int>(CORE_CALL_BOUND.count())),
                   fix);
        return;
    }
    if (result->stage == ConnectionCheck::Answered) {
        answered_[static_cast<size_t>(index)] = 1;
        r_.ok(section, what + ": answers the core's connection check");
    } else if (result->stage == ConnectionCheck::NotSelected) {
        r_.problem(section, what + printf_text(": the core does not know it (SelectDevice 0x%08x)",
                                          static_cast<unsigned>(result->select_result)),
                   "check the address and the model: kavrinscan1config -q");
    } else {
        r_.problem(section, what + ": does not answer the core's connection check", fix);
    }
}

void Walk::registry_section() {
    if (!discovered_) return;
    const std::string path = KAVRIN1_REGISTRY_PATH;
    if (seen_.registry_error == ENOENT) {
        r_.note("registry", "there is no " + path + ": no network scanner is registered");
        return;
    }
    if (seen_.registry_error == NOT_REGULAR_FILE) {
        r_.problem("registry", path + " is not a regular file: the backend ignores it",
                   "sudo rm " + path + ", then register the scanners again: sudo kavrinscan1config -a ...");
        return;
    }
    if (seen_.registry_error != 0) {
        r_.problem("registry", path + " cannot be read: " + std::strerror(seen_.registry_error),
                   "sudo chmod a+r " + path);
        return;
    }
    // Has to run before the loop, which reads resolve_errors_ for each line.
    resolve_node_names();
    for (size_t i = 0; i < seen_.registry.size(); ++i) {
        const RegistryEvent &e = seen_.registry[i];
        const std::string at = printf_text("%s:%d", path.c_str(), e.line.line_number);
        std::string name = e.line.name;
        std::string model = e.line.model;
        remove_double_quotation(name.data());
        remove_double_quotation(model.data());
        // The quotation marks are removed in place, through a plain character pointer, so the
        // string keeps its old length. Assigning from c_str() cuts it at the terminating zero.
        name = name.c_str();
        model = model.c_str();
        if (!e.listed) {
            r_.problem("registry", at + ": skipped: " + skip_reason_text(e.why), fix_for(e.why, model, name));
            continue;
        }
        const char *key = e.line.address_kind == REGISTRY_NODE ? "NODENAME" : "IP-ADDRESS";
        const std::string what = at + " " + name + " (" + model + ", " + key + "=" + e.line.address + ")";
        if (!resolve_errors_[i].empty()) {
            // The core is not asked about a name that does not resolve; the 0 makes
            // result_section() treat the scanner as not answering.
            if (e.index >= 0 && e.index < MAX_AVAILABLE_SCANNERS) answered_[static_cast<size_t>(e.index)] = 0;
            r_.problem("registry", what + ": the node name does not resolve: " + resolve_errors_[i],
                       "register it by its address: sudo kavrinscan1config -r " + name +
                           " && sudo kavrinscan1config -a name=" + name + " model=" + model + " ip=ADDRESS");
            continue;
        }
        in_addr a4;
        in6_addr a6;
        // Only a note, and the check goes on: what counts is whether the core reaches the scanner.
        // The parsed addresses themselves are not used.
        if (e.line.address_kind == REGISTRY_IP && inet_pton(AF_INET, e.line.address, &a4) != 1 &&
            inet_pton(AF_INET6, e.line.address, &a6) != 1) {
            r_.note("registry", what + ": the address is not an IP address");
        }
        if (core_ok_) {
            check_connection(e.index, "registry", what, network_fix(e.line.address));
        } else {
            r_.ok("registry", what + ": listed");
        }
    }
    if (seen_.registry.empty()) r_.note("registry", path + " registers no scanner");
}

void Walk::mdns_section() {
    if (!discovered_) return;
    if (!seen_.browse_on) {
        r_.note("mdns", std::string("Browse is not set in ") + KAVRIN1_INI_PATH +
                            ": network scanners come from the registry only");
        return;
    }
    if (!seen_.daemon_answered) {
        r_.problem("mdns", "Browse=1, but avahi-daemon does not answer: no scanner is found by mDNS",
                   "sudo systemctl enable --now avahi-daemon");
        return;
    }
    r_.ok("mdns", "Browse=1 and avahi-daemon answers");
    std::vector<MdnsEvent> all = seen_.mdns;
    // The observer hears only of offered services, so the refused ones are added from the trace.
    for (const MdnsEvent &e : not_offered_from_trace(trace_)) all.push_back(e);
    for (const MdnsEvent &e : all) {
        if (!e.listed) {
            r_.problem("mdns", "\"" + e.name + "\": not offered: " + e.why, mdns_fix(e.why));
            continue;
        }
        const std::string what = "\"" + e.name + "\" (" + e.model + ") at " + e.address + ": offered";
        if (core_ok_) {
            check_connection(e.index, "mdns", what, network_fix(e.address));
        } else {
            r_.ok("mdns", what);
        }
    }
    if (all.empty()) r_.note("mdns", "no service of type _scanner._tcp was seen");
}

// Lists what the backend would offer and counts the usable scanners. One counts when the backend
// file is found and named, the core is initialised and no check failed; with the open option it
// must open as well.
void Walk::result_section() {
    if (!discovered_) return;
    const bool loads = sane_ok_ && core_ok_;
    for (const TDevice *node = devBase.first; node != nullptr; node = node->next) {
        const SANE_Device *d = &node->sane;
        // An index outside the table is treated as not asked, which does not count against the
        // scanner.
        const int answered =
            node->index >= 0 && node->index < MAX_AVAILABLE_SCANNERS ? answered_[static_cast<size_t>(node->index)] : -1;
        // Named as applications see it, with the dll prefix. opens stays -1 unless opening is
        // tried below.
        Device dev{std::string(DLL_PREFIX) + d->name, d->vendor, d->model, d->type, -1};
        const std::string line = "device `" + dev.name + "' is a " + dev.vendor + " " + dev.model + " " + dev.type;
        if (!loads) {
            r_.note("result", "once the problems above are fixed: " + line);
        } else if (answered == 0) {
            r_.note("result", line + ", but it does not answer (see above)");
        } else if (!options_.open || core_stuck_) {
            // Without an open test the listing is enough, unless the connection check got no
            // answer. A stuck core ends the open tests for the remaining devices too.
            r_.ok("result", line);
            ++r_.usable;
        } else {
            SANE_Handle handle;
            // Status and handle are shared with the call's thread and the name is copied into it,
            // so a call that overruns its bound still has valid memory to work with.
            auto status = std::make_shared<SANE_Status>(SANE_STATUS_IO_ERROR);
            auto h = std::make_shared<SANE_Handle>(nullptr);
            const std::string name = d->name;
            if (!bounded([name, status, h] { *status = sane_kavrin1_open(name.c_str(), h.get()); }, CORE_CALL_BOUND)) {
                core_stuck_ = true;
                *status = SANE_STATUS_IO_ERROR;
            }
            handle = *h;
            dev.opens = *status == SANE_STATUS_GOOD ? 1 : 0;
            if (dev.opens != 0) {
                r_.ok("result", line + ": opens and answers the core's connection check");
                ++r_.usable;
                sane_kavrin1_close(handle);
            } else {
                r_.problem("result", line + ": does not open (" + sane_strstatus(*status) + ")",
                           "switch the scanner on and connect it, then run kavrin1-check --open again");
            }
        }
        // Every device goes into the report, usable or not.
        r_.devices.push_back(dev);
    }
    if (r_.usable > 0) {
        r_.ok("result", printf_text("%d scanner%s usable", r_.usable, r_.usable == 1 ? "" : "s"));
        return;
    }
    bool earlier = false;
    // An earlier problem is the likelier cause, so the advice points there; connecting or
    // registering a scanner is advised only when nothing else was found wrong.
    for (const Finding &f : r_.findings) earlier = earlier || f.level == Level::Problem;
    r_.problem("result", r_.devices.empty() ? "the backend lists no scanner" : "no listed scanner is usable",
               earlier ? "mend the first PROBLEM above"
                       : "connect a supported scanner or register one: sudo kavrinscan1config -a name=NAME "
                         "model=MODEL ip=ADDRESS");
}

}  // namespace

void run_checks(const Options &options, Report &report) {
    // On the heap, so that it can be left behind deliberately when a call is stuck; a local object
    // would be destroyed on return.
    auto walk = std::make_unique<Walk>(options, report);
    walk->run();
    report.stuck = walk->stuck();
    if (report.stuck) {
        // A call that never ended may still write to what the walk holds: keep it.
        (void)walk.release();
        return;
    }
    // The teardown is done only when no bounded call is left running.
    freeTDevice();
    // Both pointers lead into the Walk, which is destroyed on return, so they are cleared first.
    discovery_observer = nullptr;
    mdns_backend_library = nullptr;
}

}  // namespace check
