// A multi-threaded frontend: eight threads busy with what a desktop frontend's other
// threads do (the heap, stdio, loading and unloading a library, a trace of their own)
// while the main thread lists the scanners through libsane, again and again. Prints
// one line per cycle, "SECONDS FOUND DEVICES": how long sane_init and
// sane_get_devices took, how many of the NAMEs (device models) were listed, and how
// many devices in all; then "maps N", the mappings of Avahi's and D-Bus's libraries
// in this process after the first sane_init.
//   avahi_threads CYCLES PLUGIN TRACE NAME...
#include <sane/sane.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process_maps.h"

namespace {

std::atomic<bool> stop{false};

void heap_worker(unsigned seed) {
    std::vector<void *> blocks(64, nullptr);
    while (!stop.load(std::memory_order_relaxed)) {
        seed = seed * 1103515245u + 12345u;
        void *&b = blocks[seed % blocks.size()];
        free(b);
        b = malloc(16 + (seed >> 8) % 8192);
    }
    for (void *b : blocks) free(b);
}

void stdio_worker() {
    FILE *sink = fopen("/dev/null", "w");
    if (sink == nullptr) return;
    char text[128];
    for (unsigned i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        snprintf(text, sizeof text, "line %u of %s", i, "the stdio worker");
        fputs(text, sink);
        fflush(sink);
    }
    fclose(sink);
}

// Each load runs the library's constructors (they register exit handlers) and each
// unload its finalizers: the process-wide locks a fork could catch held.
void dlopen_worker(const char *plugin) {
    while (!stop.load(std::memory_order_relaxed)) {
        void *h = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
        if (h != nullptr) dlclose(h);
    }
}

void trace_worker(const char *trace) {
    for (unsigned i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        FILE *f = fopen(trace, "a");
        if (f == nullptr) return;
        fprintf(f, "trace %u\n", i);
        fclose(f);
        if (i % 1024 == 0) remove(trace);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s CYCLES PLUGIN TRACE NAME...\n", argv[0]);
        return 2;
    }
    const int cycles = atoi(argv[1]);
    const char *plugin = argv[2];
    const char *trace = argv[3];

    std::vector<std::thread> workers;
    workers.emplace_back(heap_worker, 1u);
    workers.emplace_back(heap_worker, 2u);
    workers.emplace_back(stdio_worker);
    workers.emplace_back(stdio_worker);
    // One loader thread: ThreadSanitizer cannot see the loader's own lock between two.
    workers.emplace_back(dlopen_worker, plugin);
    workers.emplace_back(stdio_worker);
    workers.emplace_back(trace_worker, trace);
    workers.emplace_back(heap_worker, 3u);

    int maps = -1;
    for (int c = 0; c < cycles; ++c) {
        const auto start = std::chrono::steady_clock::now();
        SANE_Int version = 0;
        if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) {
            fprintf(stderr, "sane_init failed in cycle %d\n", c);
            break;
        }
        if (maps < 0) maps = avahi_mappings();
        const SANE_Device **devices = nullptr;
        int found = 0, all = 0;
        if (sane_get_devices(&devices, SANE_FALSE) == SANE_STATUS_GOOD) {
            for (; devices[all] != nullptr; ++all) {
                for (int n = 4; n < argc; ++n) found += strcmp(devices[all]->model, argv[n]) == 0 ? 1 : 0;
            }
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        sane_exit();
        printf("%.3f %d %d\n", took.count(), found, all);
        fflush(stdout);
    }
    stop = true;
    for (auto &w : workers) w.join();
    printf("maps %d\n", maps);
    return 0;
}
