// Minimal stand-in for libFuzzer's driver: replays every file of the corpus
// directories given on the command line, then feeds mutated and random inputs
// until KAVRIN1_FUZZ_SECONDS (default 20) have passed. Built with the sanitizers,
// a crash or report ends the run with a non-zero status.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Weak, so a target without an initializer still links. The symbol's address is then null, which
// is why main tests it before calling.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

constexpr size_t kMaxInput = 4096;

// A directory that can't be opened gives an empty list, and a file that can't be opened is
// skipped. Subdirectories are not descended into.
std::vector<std::string> read_corpus(const char *dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir);
    if (d == nullptr) return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = std::string(dir) + "/" + e->d_name;
        FILE *f = fopen(path.c_str(), "rb");
        if (f == nullptr) continue;
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
        out.push_back(s);
    }
    closedir(d);
    return out;
}

void run(const std::string &s) { LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }

// Takes s by value, so the corpus entry it came from stays intact. One to eight edits are stacked,
// each working on the result of the one before.
std::string mutate(std::string s, const std::vector<std::string> &corpus, std::mt19937_64 &rng) {
    static const char kTokens[][16] = {",",       "\"",          "=",         "\n",   "\r",   "#",   "[", "?#", "0x",
                                       "DEVICE=", "IP-ADDRESS=", "NODENAME=", "mfg=", "mdl=", " , ", "*", "\t"};
    const int rounds = 1 + static_cast<int>(rng() % 8);
    for (int r = 0; r < rounds; ++r) {
        switch (rng() % 6) {
        case 0:
            // Flips a single bit: 'A' (0x41) with bit 5 flipped becomes 'a' (0x61).
            if (!s.empty()) s[rng() % s.size()] ^= static_cast<char>(1u << (rng() % 8));
            break;
        // The position may equal the size, which appends.
        case 1: s.insert(s.empty() ? 0 : rng() % (s.size() + 1), 1, static_cast<char>(rng() & 0xff)); break;
        case 2:
            // erase clamps the count at the end of the string: with 5 bytes, position 3 and count
            // 16, only 2 bytes go.
            if (!s.empty()) s.erase(rng() % s.size(), 1 + rng() % 16);
            break;
        case 3: {
            const char *t = kTokens[rng() % (sizeof kTokens / sizeof kTokens[0])];
            s.insert(s.empty() ? 0 : rng() % (s.size() + 1), t);
            break;
        }
        case 4:
            if (!corpus.empty()) {
                const std::string &o = corpus[rng() % corpus.size()];
                if (!o.empty()) s += o.substr(rng() % o.size());
            }
            break;
        // A run of one repeated capital letter, up to 300 long, makes overlong fields likely.
        default: s.append(1 + rng() % 300, static_cast<char>('A' + rng() % 26)); break;
        }
    }
    // The cap applies after all rounds, so s may be longer in between. Corpus files replayed by
    // main are not cut.
    if (s.size() > kMaxInput) s.resize(kMaxInput);
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> corpus;
    for (int i = 1; i < argc; ++i) {
        auto c = read_corpus(argv[i]);
        corpus.insert(corpus.end(), c.begin(), c.end());
    }
    for (const auto &s : corpus) run(s);

    const char *env = getenv("KAVRIN1_FUZZ_SECONDS");
    // Zero or text that is not a number gives 0 seconds, so little or nothing follows the corpus
    // replay.
    const int seconds = env ? atoi(env) : 20;
    const char *seed_env = getenv("KAVRIN1_FUZZ_SEED");
    const uint64_t seed = seed_env ? strtoull(seed_env, nullptr, 10) : std::random_device{}();
    // The same seed repeats the same mutations only if the corpus has the same entries in the same
    // order, and readdir promises no order.
    std::mt19937_64 rng(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long runs = 0;
    // The deadline is checked between runs, so an input that hangs is not interrupted.
    while (std::chrono::steady_clock::now() < end) {
        std::string base = corpus.empty() ? std::string() : corpus[rng() % corpus.size()];
        run(mutate(base, corpus, rng));
        ++runs;
    }
    printf("fuzz: %zu corpus inputs, %ld generated runs, seed %llu: no crash\n", corpus.size(), runs,
           static_cast<unsigned long long>(seed));
    return 0;
}
