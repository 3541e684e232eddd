// The registry file of network scanners: one line per scanner, written by the
// tool and read by both the tool and the backend.
//
//   DEVICE=<name> , <model> , <identifier> , IP-ADDRESS=<address>
//   DEVICE=<name> , <model> , <identifier> , NODENAME=<host name>
//
// The format's quirks, which files kept for years rely on:
// - A line is read at most REGISTRY_CHUNK characters at a time; the rest of a
//   longer line is read as a line of its own.
// - Only the first three commas separate fields; each is widened to " , " so
//   that bare and spaced commas read alike. Later commas belong to the last field.
// - A field is a run of non-white-space characters: a blank inside a field ends
//   it, and the rest of the line then no longer matches. Reading stops at the
//   first mismatch; the fields read before it are kept, the others stay empty.
// - Lines beginning with '[', '#' or a line break are skipped, and so are lines
//   without '=' and the tool's "log=" line.
// - A DEVICE= line with "IP-ADDRESS=" anywhere in it is read in the address form,
//   else one with "NODENAME=" in the host-name form; the address form wins when
//   both appear, and a line with neither has no fields.
// - Any other line with '=' is a line of unknown kind: the tool keeps it as an
//   empty entry, the backend ignores it.
// - Quotes are part of a field as written: the tool writes the model in quotes
//   and shows it so; the backend drops a leading quoted pair.
// The reader allocates nothing: the backend's heap blocks go through its own
// allocator, so every line is handed to the caller in a fixed-size record.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr size_t REGISTRY_CHUNK = 276;
constexpr const char REGISTRY_SPACED_COMMA[] = " , ";
constexpr int REGISTRY_SPACED_COMMAS = 3;
// A chunk with its three commas widened, and its NUL: no field can be longer.
constexpr size_t REGISTRY_FIELD_SIZE = REGISTRY_CHUNK + REGISTRY_SPACED_COMMAS * (sizeof REGISTRY_SPACED_COMMA - 2) + 1;

constexpr const char REGISTRY_DEVICE_KEY[] = "DEVICE=";
constexpr const char REGISTRY_LOG_KEY[] = "log=";
constexpr const char REGISTRY_IP_KEY[] = "IP-ADDRESS=";
constexpr const char REGISTRY_NODE_KEY[] = "NODENAME=";

enum RegistryLineKind { REGISTRY_SKIPPED, REGISTRY_DEVICE, REGISTRY_UNKNOWN };
enum RegistryAddressKind { REGISTRY_NO_ADDRESS, REGISTRY_IP, REGISTRY_NODE };

struct RegistryLine {
    RegistryLineKind kind;
    bool remark;      // skipped as a comment, a blank or section line or the log= line
    int line_number;  // in the file, from 1; the pieces of a long line share it
    RegistryAddressKind address_kind;  // REGISTRY_NO_ADDRESS unless a DEVICE= line
    char name[REGISTRY_FIELD_SIZE];
    char model[REGISTRY_FIELD_SIZE];
    char identifier[REGISTRY_FIELD_SIZE];
    char address[REGISTRY_FIELD_SIZE];  // the IP address or the host name
};

// Reads one chunk of the file (as fgets gave it) into line.
void parse_registry_chunk(const char *chunk, RegistryLine *line);

// Reads the stream chunk by chunk, handing every line that is not skipped to visit.
using RegistryVisit = void (*)(const RegistryLine &line, void *context);
void read_registry_lines(FILE *file, RegistryVisit visit, void *context);
// The same, handing over the skipped lines too (those without "=" and the remarks).
void read_all_registry_lines(FILE *file, RegistryVisit visit, void *context);

// Writes the line the tool stores for a scanner into out, as snprintf does, and
// gives the length of the whole line. Fields must hold no white space: readers
// split the line there.
int format_registry_line(char *out, size_t size, const char *name, const char *model, const char *identifier,
                         RegistryAddressKind kind, const char *address);
