// kavrinscan1config: the administrator's tool for the registry of network
// scanners, saved configurations, the model listing and the diagnosis.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The tool's own locations; the doubled slashes are how the tool has always
// spelt them. The installation links the registry file and the model directory
// to the backend's, so that what is edited here is what the backend reads.
constexpr const char TOOL_REGISTRY_FILE[] = "/etc/opt/kavrin/scanner/kavrin1/bin//kvsanenetdevice.cfg";
constexpr const char TOOL_CONFIG_DIR[] = "/etc/opt/kavrin/scanner/kavrin1/bin/";
constexpr const char TOOL_MODEL_DIR[] = "/etc/opt/kavrin/scanner/kavrin1/bin//models";
constexpr const char TOOL_EXTRA_MODEL_FILE[] = "/etc/opt/kavrin/scanner/kavrin1/bin//Kvsane.ini";
constexpr const char GRAPHICAL_NETCONFIG[] = "/opt/kavrin/scanner/kavrin1/bin/kvscan_gnetconfig";
constexpr const char CONSOLE_NETCONFIG[] = "/opt/kavrin/scanner/kavrin1/bin/kvscan_cnetconfig";
constexpr const char SAVED_CONFIG_SUFFIX[] = ".kvsaneconfig5";
constexpr const char LOG_LINE[] = "log=/tmp/kv_sane.log , 1 , w";

constexpr size_t MAX_PATH_TEXT = 511;  // longest saved-configuration path and -a argument
constexpr size_t FIELD_BUFFER = 64;    // callers' buffers for registry fields
constexpr size_t MAX_FIELD_TEXT = FIELD_BUFFER - 1;

// Registry field numbers of the queries.
enum RegistryField { FIELD_NAME = 0, FIELD_MODEL = 1, FIELD_IP = 2, FIELD_NODE = 3, FIELD_ID = 4 };

extern "C" {

void print_usage();

// Registry editing.
int read_netdevice_file();
int net_scanner_count();
int net_scanner_field(int index, int field, char out[FIELD_BUFFER]);
int net_scanner_field_by_name(const char *name, int field, char out[FIELD_BUFFER]);
void add_net_scanner(int argc, char **argv);
void remove_net_scanners(int argc, char **argv);
void list_net_scanners();

// Diagnosis and ping.
void run_command(const char *command_line);
void run_diagnosis(int level);
void ping_net_scanners();

// Saved configurations, log switch, network set-up launcher.
int save_config(const char *first_argument);
int load_config(const char *first_argument);
void log_line_on();
void log_line_off();
void launch_netconfig(const char *argument);

// Model listing.
void load_model_list();
void free_model_list();
int find_model_id(const char *model_text, uint32_t *vendor, uint32_t *product);
void print_model_list();

}  // extern "C"

// Pieces below are shared between the operations and reachable by the tests.

struct NetEntry {
    std::string name, model, ip, node, id;
};

// One chunk of the registry file as the tool's reader sees it: false when the
// line is skipped, true when it gives an entry (possibly an empty one).
bool parse_registry_line(const char *line, NetEntry &entry);
void read_registry_stream(FILE *f, std::vector<NetEntry> &entries);
void forget_net_scanners();
// "%3d %s" name, padded model, then the address as the list shows it.
std::string format_net_entry(int index, const NetEntry &entry);

bool is_valid_dotted_address(const std::string &address);
bool is_valid_friendly_name(const std::string &name);
// Control characters: the bytes 0x00 to 0x1f and 0x7f.
bool has_control_character(const std::string &text);
// The text with every control character written as \x and two lower-case hex
// digits (ESC as \x1b), so that no file can send a terminal sequence.
std::string printable(const std::string &text);

struct ModelRecord {
    std::string name;
    uint32_t vendor = 0;
    uint32_t product = 0;
    int type = 0;
    int type_hundreds = 0;
    int type2 = 0;
    int re = 0;
    int we = 0;
    std::string cm[3];
};

ModelRecord parse_model_line(const char *line);
void read_model_stream(FILE *f, std::vector<ModelRecord> &records);
std::string format_model_record(const ModelRecord &record);

// Every file the tool reads is opened here: a FIFO, a device node or a
// directory in its place is not opened for reading (it counts as absent) and
// is named on standard output, once per run. *why (when given) receives 0, the
// errno of the failed call, or NOT_REGULAR_FILE (regular_file.h).
FILE *open_input(const char *path, int *why = nullptr);

// Why a write did not happen: what was tried on which file, and the reason
// (strerror of the failing call). Empty while nothing failed.
struct WriteFailure {
    std::string action;  // "lock" or "write"
    std::string file;
    std::string reason;
    bool happened() const { return !file.empty(); }
};
// A write of the registry or a saved configuration that did not happen is one
// line on standard output, and the run ends with status 1 (tool_exit_status)
// instead of 0.
void report_write_failure(const WriteFailure &failure);
// A change of target not written because the file at path could not be read
// (why as read_file gives it): a path that is not a regular file is named as one
// (once), any other reason is reported as a write failure of target; either way
// the run ends with status 1.
void report_unwritten(const char *path, int why, const char *target);
int tool_exit_status();

// Serialises the runs of the tool that write: held from the first read of the
// registry to the last rename, so concurrent edits queue instead of undoing
// each other. The lock file lies beside the registry (behind its links).
class RegistryLock {
public:
    RegistryLock();  // waits for the lock; held() is false when it cannot be had
    ~RegistryLock();
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;
    bool held() const { return fd_ >= 0; }
    const WriteFailure &failure() const { return failure_; }  // why it is not held

private:
    int fd_ = -1;
    WriteFailure failure_;
};

// Whole-file helpers. read_file: false when the file exists but cannot be read
// (*why, when given, says why as open_input does); a missing file gives empty
// contents and sets missing.
bool read_file(const char *path, std::string &contents, bool &missing, int *why = nullptr);
// Writes a temporary file beside the target (through symbolic links), flushes it
// to disk and renames it over the target, keeping owner and permissions. Only
// under the lock: the temporary file has one name, which a killed run may
// have left behind. On failure, why (when given) says what stopped the write;
// it stays empty for a target that is not a regular file, which is named
// as one instead (report_unwritten).
bool replace_file(const RegistryLock &lock, const char *path, const std::string &contents, WriteFailure *why = nullptr);

using RegistryEdit = std::function<void(std::vector<std::string> &lines)>;
std::vector<std::string> split_lines(const std::string &contents);
std::string join_collapsed(const std::vector<std::string> &lines);
// Reports a write that did not happen (report_write_failure).
bool rewrite_registry(const RegistryLock &lock, const RegistryEdit &edit);
