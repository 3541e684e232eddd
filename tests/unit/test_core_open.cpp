// Opening a scanner: the entry chosen by its registered name, the selection record
// the core receives, the connection check, and a handle that leaves nothing behind.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bugchk.h"
#include "capability.h"
#include "core_fake.h"
#include "device.h"
#include "enumdev.h"
#include "ini.h"

namespace {

using core_test::ScopedCore;
constexpr const char MODULE_NAME[] = "test_core_open";

void write_file(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::trunc) << text;
}

// Blocks allocated and not yet freed. The tests compare the value before and after a call, so
// blocks that were already live cancel out.
int live_blocks() { return nMallocCnt - nFreeCnt; }

// Fills the global available_scanner_list by hand instead of reading the registry file, so each
// test decides which names can be opened. The list is cleared before and after a test, so its
// entries do not reach the next one.
class CoreOpen : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(KAVRIN1_INI_PATH, "MEMCHK=2\n");
        bugchk_start();
        // Zeroing the list also sets count to 0, so the first add_usb or add_net call writes entry
        // 0, and the address fields start as zeros.
        memset(&available_scanner_list, 0, sizeof available_scanner_list);
    }
    void TearDown() override { memset(&available_scanner_list, 0, sizeof available_scanner_list); }

    // Appends at index count and raises count in the same step, so entries keep the order of the
    // calls. The registered name is copied with strcpy and must fit its field together with the
    // terminator.
    static void add_usb(const char *registered, uint16_t vendor, uint16_t product, int bus, int port) {
        AVAILABLE_SCANNER &e = available_scanner_list.entry[available_scanner_list.count++];
        strcpy(e.name, "SCN-100");
        strcpy(e.model, "SCN-100");
        strcpy(e.vendor, "Kavrin");
        strcpy(e.registered_name, registered);
        USB_ADDRESS a{vendor, product, bus, port, bus, port};
        // The address field holds raw bytes: a USB_ADDRESS here, plain text in add_net. The type
        // set next tells the two apart.
        memcpy(e.address, &a, sizeof a);
        e.type = CONNECTION_USB;
    }
    static void add_net(const char *registered, const char *address) {
        AVAILABLE_SCANNER &e = available_scanner_list.entry[available_scanner_list.count++];
        strcpy(e.name, "office");
        strcpy(e.model, "SCN-1000W");
        strcpy(e.vendor, "Kavrin");
        strcpy(e.registered_name, registered);
        // Copies at most the size of the field and no terminator. A short address ends in the
        // zeros from SetUp; the 43-character node name used below is cut to its first 32
        // characters, "scanner-with-a-very-long-nodenam".
        memcpy(e.address, address, std::min(strlen(address), sizeof e.address));
        e.type = CONNECTION_NET;
    }

    // A device the option table can be built from.
    static void full_device(VC_DEVCAP_V1 &c) {
        const int32_t reso[] = {100, 150, 200, 300, 600};
        for (int i = 0; i < 5; ++i) c.resolutions[i] = reso[i];
        c.colorBW = c.colorGrayErrDiffusion = c.colorTrueGray = c.color24bit = 1;
        c.maxSize = {21590, 29700, 21590, 35560, 21590, 35560, {0, 0}, 1};
        c.flatbed = c.adf = c.adfDuplex = 1;
        c.cardSlot = 0;
        c.adfPaperAlign = 1;
        c.marginLeft = c.marginRight = c.marginTop = c.marginBottom = 0;
        c.marginUnit = 1;
        c.paperIds[0] = 0;
        c.paperIdCount = 1;
        c.deskew[0] = 2;
        c.multifeedDetect = 2;
        c.blankRemovalCap = 2;
        c.blankLevelCap = 2;
        c.blankLevelDef = 30;
        c.blankLevelMin = 10;
        c.blankLevelMax = 90;
        c.deviceCategory = 2;
    }
};

// The record the core should receive for a USB scanner. It carries the ids but neither bus nor
// port, so bus1;dev4 and bus3;dev2, which share their ids, give equal records. The memset matters
// because the test compares whole structs.
VC_DEVICE_SELECT usb_record(uint16_t vendor, uint16_t product) {
    VC_DEVICE_SELECT s;
    memset(&s, 0, sizeof s);
    s.kind = 1;
    s.code = 2;
    s.vendor_id = vendor;
    s.product_id = product;
    return s;
}
// For a network scanner the ids stay zero and the registered name and the address text go into the
// record instead.
VC_DEVICE_SELECT net_record(const char *name, const char *address) {
    VC_DEVICE_SELECT s;
    memset(&s, 0, sizeof s);
    s.kind = 2;
    s.code = 3;
    strcpy(s.name, name);
    strcpy(s.address, address);
    return s;
}

TEST_F(CoreOpen, SelectionRecordOfTheNamedEntry) {
    add_usb("bus1;dev4", 0x3b19, 0x0100, 1, 4);
    add_usb("bus3;dev2", 0x3b19, 0x0100, 3, 2);
    add_usb("bus2;dev7", 0x3b19, 0x0200, 2, 7);
    add_net("net1;dev0", "192.168.1.20");
    // An address text filling its whole field unterminated is taken as it stands.
    add_net("net1;dev1", "scanner-with-a-very-long-nodename-beyond-32");
    const struct {
        const char *name;
        VC_DEVICE_SELECT expected;
    } cases[] = {
        {"bus1;dev4", usb_record(0x3b19, 0x0100)},
        {"bus3;dev2", usb_record(0x3b19, 0x0100)},
        {"bus2;dev7", usb_record(0x3b19, 0x0200)},
        {"net1;dev0", net_record("net1;dev0", "192.168.1.20")},
        {"net1;dev1", net_record("net1;dev1", "scanner-with-a-very-long-nodenam")},
    };
    // Each case gets its own ScopedCore, so the counts of 1 expected below belong to this open
    // alone.
    for (const auto &c : cases) {
        ScopedCore sc;
        sc.core.fill = full_device;
        My_Scanner h{};
        TDevCap dc{};
        // The open writes the scanner's capabilities through h.devcap, so the test has to supply
        // the block; dc.src[0].offered is read from it afterwards.
        h.devcap = &dc;
        EXPECT_EQ(0, open_my_scanner_function(&h, c.name)) << c.name;
        ASSERT_EQ(1, sc.core.selects) << c.name;
        // memcmp also covers the bytes behind the string terminators, so the code that fills the
        // record must clear it first; a leftover byte there fails the test even when all texts
        // match.
        EXPECT_EQ(0, memcmp(&c.expected, &sc.core.last_select, sizeof c.expected))
            << c.name << ": kind " << sc.core.last_select.kind << " code " << sc.core.last_select.code << " name '"
            << sc.core.last_select.name << "' address '" << sc.core.last_select.address << "'";
        EXPECT_EQ(1, sc.core.checks);
        EXPECT_EQ(1, sc.core.queries);
        EXPECT_EQ(1, dc.src[0].offered) << "capabilities read into the block";
    }
}

TEST_F(CoreOpen, UnlistedNamesSelectNothing) {
    add_usb("bus1;dev4", 0x3b19, 0x0100, 1, 4);
    add_net("net1;dev0", "192.168.1.20");
    // Near misses of the two listed names: wrong case, one character short, one too many, a
    // trailing space. Only an exact match may reach the core.
    for (const char *name : {"", "BUS1;DEV4", "bus1;dev", "bus1;dev44", "net1;dev0 ", "Net1;dev0"}) {
        ScopedCore sc;
        My_Scanner h{};
        TDevCap dc{};
        h.devcap = &dc;
        EXPECT_EQ(SANE_STATUS_INVAL, open_my_scanner_function(&h, name)) << "'" << name << "'";
        EXPECT_EQ(0, sc.core.selects) << name;
    }
}

TEST_F(CoreOpen, CoreRefusals) {
    add_net("net1;dev0", "192.168.1.20");
    // Each step runs only when the one before it passed: a refused selection leads to 0 checks and
    // 0 queries, a failed connection check to 1 and 0, a connected scanner to 1 and 1. Only the
    // answer 1 counts as connected; 2 and 0xFF do not.
    const struct {
        const char *what;
        int32_t select_rc;
        unsigned char connection;
        int checks, queries;
    } cases[] = {
        {"selection refused", 0x10000005, 1, 0, 0}, {"not connected", 0, 0, 1, 0}, {"connection answer 2", 0, 2, 1, 0},
        {"connection answer 0xFF", 0, 0xFF, 1, 0},  {"connected", 0, 1, 1, 1},
    };
    for (const auto &c : cases) {
        ScopedCore sc;
        sc.core.select_rc = c.select_rc;
        sc.core.connection = c.connection;
        sc.core.fill = full_device;
        My_Scanner h{};
        TDevCap dc{};
        h.devcap = &dc;
        // Only the case that gets as far as the capability query may succeed, so the expected
        // status follows from c.queries.
        EXPECT_EQ(c.queries ? 0 : SANE_STATUS_INVAL, open_my_scanner_function(&h, "net1;dev0")) << c.what;
        EXPECT_EQ(c.checks, sc.core.checks) << c.what;
        EXPECT_EQ(c.queries, sc.core.queries) << c.what;
    }
}

TEST_F(CoreOpen, FailedOpenLeavesNothingAllocated) {
    add_net("net1;dev0", "192.168.1.20");
    // The cases fail at successive stages: name lookup, connection check, capability query. Each
    // of these exits has to give back what was allocated up to that point.
    const struct {
        const char *what;
        const char *name;
        unsigned char connection;
        int32_t query_rc;
    } cases[] = {
        {"unknown name", "net1;dev9", 1, 0},
        {"empty name", "", 1, 0},
        {"no connection", "net1;dev0", 0, 0},
        {"capability query fails", "net1;dev0", 1, 0x10000002},
    };
    for (const auto &c : cases) {
        ScopedCore sc;
        sc.core.connection = c.connection;
        sc.core.query_rc = c.query_rc;
        sc.core.fill = full_device;
        const int before = live_blocks();
        // Starts as a non-null value, so the null check below proves that a failed open clears the
        // caller's handle and does not merely leave it alone.
        SANE_Handle handle = reinterpret_cast<SANE_Handle>(0x1);
        EXPECT_EQ(SANE_STATUS_INVAL, my_sane_open(c.name, &handle)) << c.what;
        EXPECT_EQ(nullptr, handle) << c.what;
        EXPECT_EQ(before, live_blocks()) << c.what;
    }
}

TEST_F(CoreOpen, NoPlaceForTheHandleOpensNothing) {
    add_net("net1;dev0", "192.168.1.20");
    ScopedCore sc;
    sc.core.fill = full_device;
    const int before = live_blocks();
    // Without a place for the handle the open is refused before any scanner is selected, so there
    // is nothing to undo.
    EXPECT_EQ(SANE_STATUS_INVAL, my_sane_open("net1;dev0", nullptr));
    EXPECT_EQ(0, sc.core.selects);
    EXPECT_EQ(before, live_blocks());
}

TEST_F(CoreOpen, OpenAndCloseReleaseEverything) {
    add_net("net1;dev0", "192.168.1.20");
    ScopedCore sc;
    sc.core.fill = full_device;
    const int before = live_blocks();
    SANE_Handle handle = nullptr;
    ASSERT_EQ(SANE_STATUS_GOOD, my_sane_open("net1;dev0", &handle));
    auto *h = static_cast<My_Scanner *>(handle);
    ASSERT_NE(nullptr, h);
    EXPECT_STREQ("net1;dev0", h->devicename);
    ASSERT_NE(nullptr, h->devcap);
    EXPECT_EQ(2, h->devcap->device_category);
    // Shows that the counters move at all; otherwise the equality after the close would also hold
    // for an open whose blocks were not counted.
    EXPECT_GT(live_blocks(), before);
    my_sane_close(h);
    EXPECT_EQ(before, live_blocks());
}

// The device list published at init, from the registry file.
class CoreDeviceList : public CoreOpen {
protected:
    // The base set-up runs first, then the model files are installed where the library looks for
    // them. If the variable is missing, the fatal failure in SetUp makes googletest skip the test
    // body.
    void SetUp() override {
        CoreOpen::SetUp();
        const char *src = getenv("KAVRIN1_SOURCE_DIR");
        ASSERT_NE(nullptr, src);
        const std::filesystem::path models = "/opt/kavrin/scanner/kavrin1/models";
        std::filesystem::create_directories(models);
        for (const auto &f : std::filesystem::directory_iterator(std::string(src) + "/packaging/models")) {
            std::filesystem::copy_file(f.path(), models / f.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    void TearDown() override {
        // Removed so that a later test does not find these devices in the registry file.
        std::filesystem::remove(KAVRIN1_REGISTRY_PATH);
        CoreOpen::TearDown();
    }
};

TEST_F(CoreDeviceList, FreshArrayEachCallSameDevices) {
    write_file(KAVRIN1_REGISTRY_PATH, "DEVICE=office , \"SCN-1000W\" , Unknown , IP-ADDRESS=192.168.1.20 \n"
                                      "DEVICE=lab , \"SCN-1000W\" , Unknown , NODENAME=scan-lab \n");
    ScopedCore sc;
    const int before = live_blocks();
    ASSERT_EQ(0, initializeTDevice());
    ASSERT_EQ(2, devBase.count);
    const SANE_Device **first = nullptr, **second = nullptr;
    ASSERT_EQ(SANE_STATUS_GOOD, my_get_devices(&first, SANE_TRUE));
    // The next call may release the first array, so its three pointers, two devices and the
    // terminator, are copied out while it is still valid.
    std::vector<const SANE_Device *> kept(first, first + 3);
    ASSERT_EQ(SANE_STATUS_GOOD, my_get_devices(&second, SANE_FALSE));
    EXPECT_EQ(devlist, second);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kept[i], second[i]) << i;
    EXPECT_EQ(nullptr, second[2]);
    EXPECT_STREQ("net1;dev0", second[0]->name);
    EXPECT_STREQ("net1;dev1", second[1]->name);
    EXPECT_STREQ("net1;dev1", get_registored_scanner_name(1));
    EXPECT_EQ(0, freeTDevice());
    EXPECT_EQ(nullptr, devBase.first);
    // freeTDevice releases the devices but not the array, which devlist still holds. The block
    // count returns to its start only after both are freed, and the null keeps a later test from
    // using the old array.
    BUGCHK_FREE(devlist);
    devlist = nullptr;
    EXPECT_EQ(before, live_blocks());
}

TEST_F(CoreDeviceList, NoScannersGiveOnlyTheTerminator) {
    write_file(KAVRIN1_REGISTRY_PATH, "# nothing\n");
    ScopedCore sc;
    ASSERT_EQ(0, initializeTDevice());
    EXPECT_EQ(0, devBase.count);
    const SANE_Device **list = nullptr;
    ASSERT_EQ(SANE_STATUS_GOOD, my_get_devices(&list, SANE_FALSE));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(nullptr, list[0]);
    freeTDevice();
    BUGCHK_FREE(devlist);
    devlist = nullptr;
}

TEST_F(CoreDeviceList, FailingCoreInitialisationKeepsTheList) {
    write_file(KAVRIN1_REGISTRY_PATH, "DEVICE=office , \"SCN-1000W\" , Unknown , IP-ADDRESS=192.168.1.20 \n");
    ScopedCore sc;
    // Replaces a single operation of the fake's table. The lambda captures nothing, so it converts
    // to the plain function pointer stored there.
    sc.core.ops.Initialize = [](VC_CORE *, void *, unsigned char) -> int32_t { return 0x10000001; };
    EXPECT_EQ(-1, initializeTDevice());
    // The failure comes back as -1, yet the registry entry is listed, so the caller still has to
    // call freeTDevice after a failed initialisation.
    EXPECT_EQ(1, devBase.count);
    ASSERT_NE(nullptr, devBase.first);
    EXPECT_STREQ("net1;dev0", devBase.first->sane.name);
    freeTDevice();
}

}  // namespace
