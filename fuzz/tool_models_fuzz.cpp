// The tool's model-file reader and model-line parser on arbitrary contents,
// scrambled lines included.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tool.h"

// Feeds the same input to both entry points, as a whole stream and as a single line, and formats
// whatever records come out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    // A zero-length fmemopen may fail, so empty input reaches only parse_model_line.
    if (!text.empty()) {
        if (FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r")) {
            std::vector<ModelRecord> records;
            read_model_stream(f, records);
            fclose(f);
            for (const ModelRecord &r : records) (void)format_model_record(r);
        }
    }
    (void)format_model_record(parse_model_line(text.c_str()));
    return 0;
}
