// The backend loaded and unloaded again and again, as the dll meta-backend does at
// every sane_init/sane_exit: with level 2 tracking nothing may stay behind.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <string>

#include "file_util.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVRIN1_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KAVRIN1_LSAN 1
#endif
#ifdef KAVRIN1_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr char SETTINGS_FILE[] = "/usr/local/etc/sane.d/kavrin1.ini";

using InitFn = int (*)(int *, void *);
using ExitFn = void (*)();

// One load, init, exit and unload; false when the library stayed loaded.
bool cycle() {
    void *lib = dlopen(KAVRIN1_BACKEND_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        ADD_FAILURE() << dlerror();
        return false;
    }
    auto init = reinterpret_cast<InitFn>(dlsym(lib, "sane_kavrin1_init"));
    auto exit = reinterpret_cast<ExitFn>(dlsym(lib, "sane_kavrin1_exit"));
    EXPECT_NE(init, nullptr);
    EXPECT_NE(exit, nullptr);
    if (init != nullptr && exit != nullptr) {
        int version = 0;
        init(&version, nullptr);
        exit();
    }
    dlclose(lib);
    return dlopen(KAVRIN1_BACKEND_PATH, RTLD_NOW | RTLD_NOLOAD) == nullptr;
}

TEST(Unload, TrackingTableDoesNotOutliveTheLibrary) {
    testfs::write_file(SETTINGS_FILE, "MEMCHK=2\n");
    ASSERT_TRUE(cycle()) << "the library was not unloaded, so this test shows nothing";
    constexpr int CYCLES = 20;
#ifdef KAVRIN1_LSAN
    for (int i = 0; i < CYCLES; ++i) cycle();
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
    // Without LeakSanitizer: the heap in use must not grow by anything near a table
    // per cycle (the loader keeps a little bookkeeping of its own).
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < CYCLES; ++i) cycle();
    const size_t after = mallinfo2().uordblks;
    constexpr size_t TABLE_BYTES = 512 * 48;
    if (before == 0 && after == 0) GTEST_SKIP() << "no heap figures under this allocator";
    EXPECT_LT(after, before + CYCLES * TABLE_BYTES / 4)
        << "grew by " << (after - before) << " bytes in " << CYCLES << " cycles";
#endif
    unlink(SETTINGS_FILE);
}

}  // namespace
