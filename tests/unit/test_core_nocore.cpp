// Without the scan core on the library path: init fails with the loader's message,
// yet the device list is built, nothing can be opened, and exit completes cleanly.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "bugchk.h"
#include "device.h"
#include "enumdev.h"
#include "ini.h"
#include "kavrin1.h"
#include "vcsdkwrapper.h"

namespace {

// Creates the parent directories first, because ofstream makes none; truncation drops text left by
// an earlier run.
void write_file(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::trunc) << text;
}

TEST(CoreNoCore, InitFailsListStaysExitCompletes) {
    const char *src = getenv("KAVRIN1_SOURCE_DIR");
    ASSERT_NE(nullptr, src);
    const std::filesystem::path models = "/opt/kavrin/scanner/kavrin1/models";
    std::filesystem::create_directories(models);
    // Existing models are overwritten so the test can run again; without that option copy_file
    // throws when the target exists.
    for (const auto &f : std::filesystem::directory_iterator(std::string(src) + "/packaging/models"))
        std::filesystem::copy_file(f.path(), models / f.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    // One scanner is given by address, the other by node name; both must be listed below, in this
    // order.
    write_file(KAVRIN1_REGISTRY_PATH, "DEVICE=office , \"SCN-1000W\" , Unknown , IP-ADDRESS=192.168.1.20 \n"
                                      "DEVICE=lab , \"SCN-1000W\" , Unknown , NODENAME=scan-lab \n");
    write_file(KAVRIN1_INI_PATH, "MEMCHK=2\n");

    // Twice: a second init after exit rebuilds everything the same way.
    for (int round = 0; round < 2; ++round) {
        // The capture has to end before line-by-line checks go on, since googletest allows one
        // stderr capturer at a time and exit needs its own below.
        testing::internal::CaptureStderr();
        SANE_Int version = 0;
        EXPECT_EQ(SANE_STATUS_INVAL, sane_kavrin1_init(&version, nullptr));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos,
                  err.find("libLxVcScanCoreApi.so.3: cannot open shared object file: No such file or directory\n"))
            << err;
        EXPECT_EQ(nullptr, dlhandle);
        EXPECT_EQ(nullptr, pp);

        EXPECT_EQ(2, devBase.count);
        const SANE_Device **list = nullptr;
        ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_get_devices(&list, SANE_FALSE));
        ASSERT_NE(nullptr, list);
        // Fatal checks here, because the reads below go through these pointers.
        ASSERT_NE(nullptr, list[0]);
        EXPECT_STREQ("net1;dev0", list[0]->name);
        EXPECT_STREQ("net1;dev1", list[1]->name);
        // A null pointer closes the array, so two devices take three slots.
        EXPECT_EQ(nullptr, list[2]);

        // Opening needs the core: refused, without touching a missing object.
        SANE_Handle h = nullptr;
        EXPECT_EQ(SANE_STATUS_INVAL, sane_kavrin1_open("net1;dev0", &h));
        EXPECT_EQ(nullptr, h);

        testing::internal::CaptureStderr();
        sane_kavrin1_exit();
        err = testing::internal::GetCapturedStderr();
        // Leaving out the first letter matches both "Memory leak" and "memory leak".
        EXPECT_EQ(std::string::npos, err.find("emory leak")) << err;
        // The second round starts from these cleared globals and expects a count of 2 again.
        EXPECT_EQ(nullptr, devBase.first);
        EXPECT_EQ(0, devBase.count);
        EXPECT_EQ(nullptr, devlist);
    }
}

}  // namespace
