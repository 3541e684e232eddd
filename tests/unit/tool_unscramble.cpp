// tool_unscramble: copies standard input to standard output with every
// scrambled model-file line decoded (the tests' way to store a file plain).
#include <cstdio>

#include "scramble.h"

namespace {
constexpr int LINE_BUFFER = 1024;
}

int main() {
    char line[LINE_BUFFER];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        decode(line);
        fputs(line, stdout);
    }
    return 0;
}
