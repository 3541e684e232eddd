// The tool's registry reader, its list formatting and the line editing of a
// rewrite, on arbitrary file contents.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tool.h"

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
