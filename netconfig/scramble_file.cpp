// kavrin1-scramble: writes a model file with its lines scrambled, so that model files
// and test fixtures can be kept as plain text and shipped scrambled.
//
//   kavrin1-scramble [-a] [-k XY] [INPUT [OUTPUT]]
//   kavrin1-scramble -d [INPUT [OUTPUT]]
//
// Every line except comments and empty lines is scrambled (-a: every line, the header
// included). The key characters change from line to line unless -k fixes them.
// -d decodes instead, as the backend and the tool read a model file.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "scramble.h"

namespace {

// Keys are printable and change from line to line, so a file mixes the variants.
constexpr char KEY_FIRST[] = "Kavrin5Scan";
constexpr char KEY_SECOND_BASE = 'A';
constexpr int KEY_SECOND_SPAN = 26;
constexpr size_t HEADER_LENGTH = 4;  // "?#" and the two keys added to every line

void usage() { std::fprintf(stderr, "usage: kavrin1-scramble [-a] [-k XY] [-d] [INPUT [OUTPUT]]\n"); }

}  // namespace

int main(int argc, char **argv) {
    bool all = false;
    bool decoding = false;
    std::string fixed_key;
    int opt;
    while ((opt = getopt(argc, argv, "adk:h")) != -1) {
        switch (opt) {
        case 'a': all = true; break;
        case 'd': decoding = true; break;
        case 'k':
            fixed_key = optarg;
            if (fixed_key.size() != 2) {
                usage();
                return 2;
            }
            break;
        default: usage(); return opt == 'h' ? 0 : 2;
        }
    }
    if (argc - optind > 2) {
        usage();
        return 2;
    }
    FILE *in = optind < argc && std::strcmp(argv[optind], "-") != 0 ? std::fopen(argv[optind], "r") : stdin;
    if (in == nullptr) {
        std::perror(argv[optind]);
        return 1;
    }
    FILE *out = optind + 1 < argc ? std::fopen(argv[optind + 1], "w") : stdout;
    if (out == nullptr) {
        std::perror(argv[optind + 1]);
        return 1;
    }

    std::string line;
    unsigned counter = 0;
    int status = 0;
    for (int c; (c = std::fgetc(in)) != EOF || !line.empty();) {
        if (c != EOF) line.push_back(static_cast<char>(c));
        if (c != '\n' && c != EOF) continue;
        if (decoding) {
            std::string plain(line);
            if (plain.size() <= static_cast<size_t>(SCRAMBLE_MAX_LINE)) decode(&plain[0]);
            std::fputs(plain.c_str(), out);
            ++counter;
            line.clear();
            if (c == EOF) break;
            continue;
        }
        const bool keep = line.empty() || line[0] == '\n' || (!all && line[0] == '#');
        if (keep || line.size() + HEADER_LENGTH > static_cast<size_t>(SCRAMBLE_MAX_LINE)) {
            if (!keep) {
                std::fprintf(stderr, "kavrin1-scramble: line %u too long to scramble, kept plain\n", counter + 1);
                status = 1;
            }
            std::fputs(line.c_str(), out);
        } else {
            char k1 = fixed_key.empty() ? KEY_FIRST[counter % (sizeof KEY_FIRST - 1)] : fixed_key[0];
            char k2 = fixed_key.empty() ? static_cast<char>(KEY_SECOND_BASE + counter % KEY_SECOND_SPAN) : fixed_key[1];
            std::string scrambled(line.size() + HEADER_LENGTH + 1, '\0');
            encode(line.c_str(), k1, k2, &scrambled[0]);
            std::fputs(scrambled.c_str(), out);
        }
        ++counter;
        line.clear();
        if (c == EOF) break;
    }
    if (in != stdin) std::fclose(in);
    if (out != stdout && std::fclose(out) != 0) {
        std::perror("kavrin1-scramble");
        return 1;
    }
    return status;
}
