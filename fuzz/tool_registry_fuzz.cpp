// The registry reader shared by the tool and the backend, the tool's list
// formatting and the line editing of a rewrite, on arbitrary file contents; a
// line the reader took apart and the writer put together again reads the same.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "registry_file.h"
#include "tool.h"

namespace {

bool holds_key(const char *field) {
    return std::strstr(field, REGISTRY_IP_KEY) != nullptr || std::strstr(field, REGISTRY_NODE_KEY) != nullptr;
}

// One line of the input (as its first chunk), read, written back and read again.
void round_trip(const std::string &text) {
    char chunk[REGISTRY_CHUNK + 1] = {};
    std::memcpy(chunk, text.data(), text.size() < REGISTRY_CHUNK ? text.size() : REGISTRY_CHUNK);
    RegistryLine first;
    parse_registry_chunk(chunk, &first);
    if (first.kind != REGISTRY_DEVICE || first.address_kind == REGISTRY_NO_ADDRESS) return;
    const char *fields[] = {first.name, first.model, first.identifier, first.address};
    for (const char *f : fields)
        if (f[0] == '\0' || holds_key(f)) return;  // a key inside a field changes which form is read
    char line[2 * REGISTRY_FIELD_SIZE];
    const int n = format_registry_line(line, sizeof line, first.name, first.model, first.identifier, first.address_kind,
                                       first.address);
    if (n < 0 || static_cast<size_t>(n) > REGISTRY_CHUNK) return;  // would be read in two pieces
    RegistryLine again;
    parse_registry_chunk(line, &again);
    if (again.kind != first.kind || again.address_kind != first.address_kind) __builtin_trap();
    for (size_t i = 0; i < 4; ++i) {
        const char *a[] = {again.name, again.model, again.identifier, again.address};
        if (std::strcmp(a[i], fields[i]) != 0) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (!text.empty()) {
        if (FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r")) {
            std::vector<NetEntry> entries;
            read_registry_stream(f, entries);
            fclose(f);
            int i = 0;
            for (const NetEntry &e : entries) (void)format_net_entry(i++, e);
        }
    }
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        round_trip(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    std::vector<std::string> lines = split_lines(text);
    for (std::string &l : lines) {
        const size_t at = l.find("DEVICE=Office ");
        if (at != std::string::npos) l.resize(at);
    }
    const std::string out = join_collapsed(lines);
    if (!out.empty() && out.back() != '\n') __builtin_trap();  // every written line ends with a line break
    (void)is_valid_dotted_address(text);
    (void)is_valid_friendly_name(text);
    return 0;
}
