// The registry of network scanners as the tool sees it: its entries, the list
// it prints, and the add and remove operations (the file's reader and line
// format are the backend's too: registry_file.h). Editing is done in-process;
// names from the command line are compared only as plain text.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "registry_file.h"
#include "tool.h"

namespace {

constexpr size_t LIST_COLUMN = 20;  // width of the name and model columns
constexpr size_t LIST_MIN_GAP = 1;
constexpr size_t MAX_ARG_NAME = 63;
constexpr size_t MAX_ARG_MODEL = 61;  // leaves room for the two quotes
constexpr size_t MAX_ARG_IP = 29;
constexpr size_t MAX_ARG_NODE = 63;
constexpr size_t MIN_DOTTED_LENGTH = 7;  // "0.0.0.0"
constexpr int DOTS_IN_ADDRESS = 3;
constexpr int MAX_OCTET = 255;

// Kept for the rest of the run once read; read again while it is empty.
std::vector<NetEntry> g_entries;

void cut(std::string &s, size_t n) {
    if (s.size() > n) s.resize(n);
}

void ensure_entries() {
    if (g_entries.empty()) read_netdevice_file();
}

const std::string *entry_field(const NetEntry &e, int field) {
    switch (field) {
    case FIELD_NAME: return &e.name;
    case FIELD_MODEL: return &e.model;
    case FIELD_IP: return &e.ip;
    case FIELD_NODE: return &e.node;
    case FIELD_ID: return &e.id;
    default: return nullptr;
    }
}

int copy_field(const NetEntry *e, int field, char out[FIELD_BUFFER]) {
    out[0] = '\0';
    const std::string *s = e ? entry_field(*e, field) : nullptr;
    if (s == nullptr || s->empty()) return 0;
    const size_t n = s->size() < MAX_FIELD_TEXT ? s->size() : MAX_FIELD_TEXT;
    memcpy(out, s->data(), n);
    out[n] = '\0';
    return 1;
}

const NetEntry *find_entry(const char *name) {
    ensure_entries();
    for (const NetEntry &e : g_entries)
        if (e.name == name) return &e;
    return nullptr;
}

// The entry the tool keeps for a line that is not skipped: the fields of a
// DEVICE= line cut to what the tool's queries hand out; empty for any other.
void to_entry(const RegistryLine &line, NetEntry &entry) {
    entry = NetEntry();
    if (line.kind != REGISTRY_DEVICE) return;
    entry.name = line.name;
    entry.model = line.model;
    entry.id = line.identifier;
    if (line.address_kind == REGISTRY_IP) entry.ip = line.address;
    if (line.address_kind == REGISTRY_NODE) entry.node = line.address;
    for (std::string *f : {&entry.name, &entry.model, &entry.id, &entry.ip, &entry.node}) cut(*f, MAX_FIELD_TEXT);
}

std::string pad_after(const std::string &text) {
    const size_t gap = text.size() <= LIST_COLUMN - 2 ? LIST_COLUMN - text.size() : LIST_MIN_GAP;
    return std::string(gap, ' ');
}

// The first argument beginning with key gives the value, up to a tab, cut to max.
std::string argument_value(int argc, char **argv, const char *key, size_t max) {
    const size_t klen = strlen(key);
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], key, klen) != 0) continue;
        std::string v = argv[i] + klen;
        const size_t tab = v.find('\t');
        if (tab != std::string::npos) v.resize(tab);
        cut(v, max);
        return v;
    }
    return std::string();
}

std::string device_line(const std::string &name, const std::string &model, const std::string &identifier,
                        RegistryAddressKind kind, const std::string &address) {
    const auto write = [&](char *out, size_t size) {
        return format_registry_line(out, size, name.c_str(), model.c_str(), identifier.c_str(), kind, address.c_str());
    };
    std::vector<char> text(static_cast<size_t>(write(nullptr, 0)) + 1);
    write(text.data(), text.size());
    return std::string(text.data());
}

std::string without(const std::string &s, const char *drop) {
    std::string out;
    for (char c : s)
        if (strchr(drop, c) == nullptr) out += c;
    return out;
}

// The same bytes whatever the locale: C0 controls and DEL.
constexpr unsigned char LAST_C0_CONTROL = 0x1f;
constexpr unsigned char DELETE = 0x7f;
bool is_control(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte <= LAST_C0_CONTROL || byte == DELETE;
}

}  // namespace

bool parse_registry_line(const char *raw, NetEntry &entry) {
    RegistryLine line;
    parse_registry_chunk(raw, &line);
    to_entry(line, entry);
    return line.kind != REGISTRY_SKIPPED;
}

void read_registry_stream(FILE *f, std::vector<NetEntry> &entries) {
    read_registry_lines(
        f,
        [](const RegistryLine &line, void *context) {
            NetEntry e;
            to_entry(line, e);
            static_cast<std::vector<NetEntry> *>(context)->push_back(e);
        },
        &entries);
}

void forget_net_scanners() { g_entries.clear(); }

std::string format_net_entry(int index, const NetEntry &e) {
    char number[16];
    snprintf(number, sizeof number, "%3d ", index);
    std::string out = number;
    const std::string name = printable(e.name), model = printable(e.model);
    out += name + pad_after(name);
    out += model + pad_after(model);
    if (!e.node.empty())
        out += "N:" + printable(e.node);
    else if (!e.ip.empty())
        out += "I:" + printable(e.ip);
    out += '\n';
    return out;
}

bool is_valid_dotted_address(const std::string &a) {
    if (a.size() < MIN_DOTTED_LENGTH) return false;
    int dots = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == '.') {
            if (i == 0 || i + 1 == a.size() || a[i - 1] == '.') return false;
            ++dots;
        } else if (!isdigit(static_cast<unsigned char>(a[i]))) {
            return false;
        }
    }
    if (dots != DOTS_IN_ADDRESS) return false;
    int value = 0;
    for (size_t i = 0; i <= a.size(); ++i) {
        if (i == a.size() || a[i] == '.') {
            value = 0;
            continue;
        }
        value = value * 10 + (a[i] - '0');
        if (value > MAX_OCTET) return false;  // leading zeros are fine, large numbers are not
    }
    return true;
}

bool is_valid_friendly_name(const std::string &name) {
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

bool has_control_character(const std::string &text) {
    for (char c : text)
        if (is_control(c)) return true;
    return false;
}

std::string printable(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (!is_control(c)) {
            out += c;
            continue;
        }
        char escaped[8];
        snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
        out += escaped;
    }
    return out;
}

extern "C" int read_netdevice_file() {
    g_entries.clear();
    FILE *f = open_input(TOOL_REGISTRY_FILE);
    if (f == nullptr) return 0;
    read_registry_stream(f, g_entries);
    fclose(f);
    return static_cast<int>(g_entries.size());
}

extern "C" int net_scanner_count() {
    ensure_entries();
    return static_cast<int>(g_entries.size());
}

extern "C" int net_scanner_field(int index, int field, char out[FIELD_BUFFER]) {
    ensure_entries();
    const bool in_range = index >= 0 && static_cast<size_t>(index) < g_entries.size();
    return copy_field(in_range ? &g_entries[static_cast<size_t>(index)] : nullptr, field, out);
}

extern "C" int net_scanner_field_by_name(const char *name, int field, char out[FIELD_BUFFER]) {
    return copy_field(find_entry(name), field, out);
}

extern "C" void list_net_scanners() {
    const int count = net_scanner_count();
    printf("\nDevices on network\n");
    for (int i = 0; i < count; ++i) fputs(format_net_entry(i, g_entries[static_cast<size_t>(i)]).c_str(), stdout);
}

extern "C" void add_net_scanner(int argc, char **argv) {
    // From the check for a name already registered to the rewrite.
    const RegistryLock lock;
    load_model_list();
    const std::string name = argument_value(argc, argv, "name=", MAX_ARG_NAME);
    const std::string model = argument_value(argc, argv, "model=", MAX_ARG_MODEL);
    std::string ip = argument_value(argc, argv, "ip=", MAX_ARG_IP);
    std::string node = argument_value(argc, argv, "nodename=", MAX_ARG_NODE);

    // An empty name= counts as none: "DEVICE= , ..." would read back as the name ",".
    if (!name.empty() && !is_valid_friendly_name(name)) {
        printf("Invalid name\n");
        free_model_list();
        return;
    }
    if (!name.empty() && find_entry(name.c_str()) != nullptr) {
        printf("\"%s\" is already registered.\n", name.c_str());
        free_model_list();
        return;
    }
    if (ip.empty() && node.empty()) {
        printf("Invalid IP address or NODENAME\n");
        free_model_list();
        return;
    }

    std::string model_text = "\"" + model + "\"";
    uint32_t vendor = 0, product = 0;
    char id[FIELD_BUFFER];
    if (find_model_id(model_text.c_str(), &vendor, &product))
        snprintf(id, sizeof id, "0x%x:0x%x", vendor, product);
    else
        snprintf(id, sizeof id, "Unknown");
    free_model_list();

    // Readers split device lines at white space, so no field may carry any.
    model_text = without(model_text, " \t\n\r\f");
    const std::string friendly = name.empty() ? model_text : name;
    ip = without(ip, " \t\n\r\f");
    node = without(node, " \t\n\r\f");
    const std::string identifier = without(id, " \t\n\r\f");

    // What is left of a control character after the stripping above would be
    // stored and later printed, so it is refused.
    if (has_control_character(model_text)) {
        printf("Invalid name\n");
        return;
    }
    if (has_control_character(node)) {
        printf("Invalid IP address or NODENAME\n");
        return;
    }
    if (!ip.empty() && !is_valid_dotted_address(ip)) {
        printf("Invalid IP address (%s)\n", printable(ip).c_str());
        return;
    }
    // With both given the node name is written; the address was only checked.
    const std::string line = device_line(friendly, model_text, identifier, node.empty() ? REGISTRY_IP : REGISTRY_NODE,
                                         node.empty() ? ip : node);
    rewrite_registry(lock, [&line](std::vector<std::string> &lines) { lines.insert(lines.begin(), line); });
    forget_net_scanners();
}

extern "C" void remove_net_scanners(int argc, char **argv) {
    if (argc < 3) return;
    std::vector<std::string> keys;
    for (int i = 2; i < argc; ++i) keys.push_back(std::string(REGISTRY_DEVICE_KEY) + argv[i] + " ");
    const RegistryLock lock;
    rewrite_registry(lock, [&keys](std::vector<std::string> &lines) {
        for (const std::string &key : keys)
            for (std::string &l : lines) {
                const size_t at = l.find(key);
                if (at != std::string::npos) l.resize(at);
            }
    });
    forget_net_scanners();
}

bool rewrite_registry(const RegistryLock &lock, const RegistryEdit &edit) {
    if (!lock.held()) {
        report_write_failure(lock.failure());
        return false;
    }
    std::string contents;
    bool missing = false;
    int unread = 0;
    // A file that exists but cannot be read is left alone rather than replaced by
    // what little the tool could see of it.
    if (!read_file(TOOL_REGISTRY_FILE, contents, missing, &unread)) {
        report_unwritten(TOOL_REGISTRY_FILE, unread, TOOL_REGISTRY_FILE);
        return false;
    }
    std::vector<std::string> lines = split_lines(contents);
    edit(lines);
    WriteFailure why;
    if (replace_file(lock, TOOL_REGISTRY_FILE, join_collapsed(lines), &why)) return true;
    if (why.happened()) report_write_failure(why);
    return false;
}
