// Discovery costs as ratios to baselines measured in the same run: decoding a
// scrambled line against copying it, and building the catalogue (which grows two
// slots at a time) at 1000 model lines against 100.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "modelenum.h"
#include "scramble.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLineRounds = 200000;
constexpr int kSmallCatalogue = 100;
constexpr int kLargeCatalogue = 1000;
constexpr int kCatalogueRounds = 20;

template <class F>
double seconds(F f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The lines are built before the clock starts, so the time covers only creating, filling,
// searching and deleting the list, repeated equally for both sizes.
double build(int lines) {
    std::vector<std::string> text;
    for (int i = 0; i < lines; ++i)
        text.push_back("0x" + std::to_string(i) + ",105,1,\"SCN-" + std::to_string(i) + "\",600,600");
    return seconds([&] {
        for (int r = 0; r < kCatalogueRounds; ++r) {
            SD_LIST *list = init_support_devices_list();
            // Each call's result replaces the pointer, and the next call, the lookup and the
            // delete use that one.
            for (const std::string &l : text) list = add_element(list, l.c_str());
            // The names run from SCN-0 to at most SCN-999, so this lookup matches no added line.
            is_supported_scanner("SCN-99999", list, -1);
            delete_support_devices_list(list);
        }
    });
}

}  // namespace

int main() {
    const char plain[] = "0x0100,105,1,\"SCN-100\",600,600,Duplex,Flatbed,USB\n";
    char scrambled[sizeof plain + 4];
    encode(plain, 'K', 'v', scrambled);
    char buf[sizeof scrambled];
    // Volatile writes keep the optimiser from dropping the loops whose results nothing else reads.
    volatile char sink = 0;

    const double copy = seconds([&] {
        for (int i = 0; i < kLineRounds; ++i) {
            std::strcpy(buf, scrambled);
            sink = sink + buf[i % 8];
        }
    });
    const double dec = seconds([&] {
        for (int i = 0; i < kLineRounds; ++i) {
            // decode works in place, so each round needs a fresh scrambled copy. The ratio
            // therefore includes one copy: 1.00x would mean decoding added nothing.
            std::strcpy(buf, scrambled);
            decode(buf);
            sink = sink + buf[i % 8];
        }
    });
    std::printf("decode of a model line: %.2fx the cost of copying it (%d lines)\n", dec / copy, kLineRounds);

    const double small = build(kSmallCatalogue);
    const double large = build(kLargeCatalogue);
    // Linear cost gives about 10x; cost growing with the square of the lines gives about 100x.
    std::printf("catalogue of %d lines: %.2fx the time of %d lines (10x the lines)\n", kLargeCatalogue, large / small,
                kSmallCatalogue);
    return 0;
}
