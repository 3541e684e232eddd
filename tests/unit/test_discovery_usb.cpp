// USB enumeration against the real libusb with fake devices (run under umockdev-wrapper).
#include <gtest/gtest.h>

#include <algorithm>
#include <libusb.h>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "discovery_util.h"
#include "fakeusb.h"
#include "vendor.h"

namespace {

// Runs the scanner enumeration against simulated USB devices and checks the resulting list. The
// fixture resets the catalogue, registry and settings and makes a new testbed; a test then plugs
// in devices by description, calls initialize_available_scanners and reads the entries back by
// index. Inputs must be in place before that call, and a changed setting needs another call to
// show. Where list order matters, the expected order is asked from libusb itself.
constexpr char MODELS[] = "[Support Model]\n"
                          "0x0100,105,1,\"SCN-100\",600,600\n"
                          "0x0200,104,1,\"SCN-200\",600,600\n"
                          "0x0050,101,1,\"SCN-50F\",1200,1200\n";
// A catalogue whose one entry is the name "*", kept apart from MODELS so that a test can add it as
// a second file.
constexpr char WILDCARD_MODELS[] = "[Support Model]\n0x0001,1,1,\"*\",0,0\n";

// Holds the testbed and gives the tests their helpers. The catalogue, registry and settings live
// outside the object, so SetUp has to put them back before each test.
class UsbEnum : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears first, because a test may have added a catalogue file of its own, as the wildcard
        // test does.
        discovery::no_models();
        discovery::model_file("models.ini", MODELS);
        discovery::registry(nullptr);
        discovery::settings("");
        fresh_testbed();
        // Asked only once a testbed exists: the preload answers through it.
        ASSERT_TRUE(fakeusb::in_mock_environment()) << "run this binary under umockdev-wrapper";
    }
    void TearDown() override { testbed_.reset(); }

    // The old testbed goes first: umockdev has one testbed per process at a time.
    void fresh_testbed() {
        // A single reset(new ...) would build the new testbed before destroying the old one, and
        // for a moment two would exist.
        testbed_.reset();
        testbed_.reset(new fakeusb::Testbed);
    }

    // Returns void because the ASSERT macros need it. A failure here leaves this helper but not
    // the calling test, which goes on with the devices added so far.
    void devices(const std::string &description) {
        std::vector<fakeusb::Device> d;
        std::string error;
        ASSERT_TRUE(fakeusb::parse_description(description, &d, &error)) << error;
        ASSERT_TRUE(testbed_->add_all(d, &error)) << error;
    }

    // (bus, port) of our vendor's devices in libusb's list order, and whether each
    // one's configuration descriptor reads.
    std::vector<std::tuple<int, int, bool>> libusb_order() {
        std::vector<std::tuple<int, int, bool>> out;
        libusb_context *ctx = nullptr;
        EXPECT_EQ(libusb_init(&ctx), 0);
        libusb_device **list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d;
            libusb_get_device_descriptor(list[i], &d);
            if (d.idVendor != KAVRIN_USB_VENDOR_ID) continue;
            libusb_config_descriptor *c = nullptr;
            // Reads the first configuration, index 0. A false here is how the tests recognise a
            // device with a configuration fault, and the descriptor is freed only when the call
            // delivered one.
            const bool ok = libusb_get_config_descriptor(list[i], 0, &c) == 0;
            if (ok) libusb_free_config_descriptor(c);
            out.emplace_back(libusb_get_bus_number(list[i]), libusb_get_port_number(list[i]), ok);
        }
        // The 1 also drops the reference held on each device. This has to come after the last use
        // of list[i] and before the context is closed.
        libusb_free_device_list(list, 1);
        libusb_exit(ctx);
        return out;
    }

    // Built anew on each call, so it shows the list as the latest initialize_available_scanners
    // left it.
    static std::vector<const AVAILABLE_SCANNER *> entries() {
        std::vector<const AVAILABLE_SCANNER *> v;
        for (int i = 0; i < get_available_scanner_num(); ++i) v.push_back(select_available_scanner(i));
        return v;
    }

    // Matches the connection type as well as the place, so a network entry is never returned.
    // Gives null when nothing is listed there.
    static const AVAILABLE_SCANNER *usb_at(int bus, int port) {
        for (const AVAILABLE_SCANNER *e : entries()) {
            const USB_ADDRESS a = usb_address(e);
            if (e->type == CONNECTION_USB && a.bus == bus && a.port == port) return e;
        }
        return nullptr;
    }

    std::unique_ptr<fakeusb::Testbed> testbed_;
};

// The device string "SCN-100 Series" loses its suffix in name and model, while product keeps it
// whole. registered_name stays empty for a USB entry.
TEST_F(UsbEnum, SupportedDeviceIsListedWithItsFields) {
    devices("vendor=0x3b19 product=0x0100 manufacturer=\"Kavrin Corp\" name=\"SCN-100 Series\" bus=1 port=3\n");
    initialize_available_scanners();
    ASSERT_EQ(get_available_scanner_num(), 1);
    const AVAILABLE_SCANNER &e = *select_available_scanner(0);
    EXPECT_STREQ(e.name, "SCN-100");
    EXPECT_STREQ(e.model, "SCN-100");
    EXPECT_STREQ(e.vendor, "Kavrin Corp");
    EXPECT_STREQ(e.product, "SCN-100 Series");
    EXPECT_STREQ(e.registered_name, "");
    EXPECT_EQ(e.type, CONNECTION_USB);
    const USB_ADDRESS a = usb_address(&e);
    EXPECT_EQ(a.vendor_id, KAVRIN_USB_VENDOR_ID);
    EXPECT_EQ(a.product_id, 0x0100);
    EXPECT_EQ(a.bus, 1);
    EXPECT_EQ(a.port, 3);
    // The address carries the location twice, and enumeration fills both copies alike.
    EXPECT_EQ(a.bus2, 1);
    EXPECT_EQ(a.port2, 3);
}

TEST_F(UsbEnum, PortBehindAHubAndOtherBus) {
    // The sysname 3-4.2 means bus 3, root port 4, then port 2 of the hub plugged in there. The
    // entry keeps just the last port, 2.
    devices("vendor=0x3b19 product=0x0200 name=\"SCN-200\" bus=3 sysname=3-4.2\n");
    initialize_available_scanners();
    ASSERT_EQ(get_available_scanner_num(), 1);
    const USB_ADDRESS a = usb_address(select_available_scanner(0));
    EXPECT_EQ(a.bus, 3);
    EXPECT_EQ(a.port, 2);
}

TEST_F(UsbEnum, OtherVendorsAreNeverOpened) {
    // The second vendor id is one below ours, and both strangers carry a product id and name from
    // the catalogue, so the vendor id alone must keep them out.
    devices("vendor=0x1234 product=0x0100 name=\"SCN-100\" bus=1 port=1 devnum=2\n"
            "vendor=0x3b18 product=0x0100 name=\"SCN-100\" bus=1 port=2 devnum=3\n"
            "vendor=0x3b19 product=0x0100 name=\"SCN-100\" bus=1 port=3 devnum=4\n");
    initialize_available_scanners();
    ASSERT_EQ(get_available_scanner_num(), 1);
    EXPECT_NE(usb_at(1, 3), nullptr);
    // opens takes the bus and the device number, not the port: device 2 sits at port 1, device 3
    // at port 2.
    EXPECT_EQ(testbed_->opens(1, 2), 0);
    EXPECT_EQ(testbed_->opens(1, 3), 0);
    // Shows that opens are counted at all; without it the two zeros above would prove nothing.
    EXPECT_GT(testbed_->opens(1, 4), 0);
}

TEST_F(UsbEnum, ProductStringsAndFallbacks) {
    struct Case {
        const char *device;  // description line, placed at bus 1 port 1
        const char *name, *model, *vendor, *product;
    };
    // The name is cut at the first " series" in whatever case, so "SCN-100 sErIeS 2 series" gives
    // "SCN-100". Blanks become underscores in name but stay in model. With no product string, or
    // an empty one, the catalogue name for the product id steps in. A missing manufacturer gives
    // "kavrin", but one that is present and empty stays empty. A stalled device loses both strings
    // and gets both fallbacks.
    const std::vector<Case> cases = {
        {"product=0x0100 name=\"SCN-100 Series\" manufacturer=K", "SCN-100", "SCN-100", "K", "SCN-100 Series"},
        {"product=0x0100 name=\"SCN-100 SERIES\" manufacturer=K", "SCN-100", "SCN-100", "K", "SCN-100 SERIES"},
        {"product=0x0100 name=\"SCN-100 sErIeS 2 series\" manufacturer=K", "SCN-100", "SCN-100", "K",
         "SCN-100 sErIeS 2 series"},
        {"product=0x0100 name=\"Kavrin SCN-100\" manufacturer=K", "Kavrin_SCN-100", "Kavrin SCN-100", "K",
         "Kavrin SCN-100"},
        {"product=0x0100 name=\"KAVRIN SCN-100 Series\"", "KAVRIN_SCN-100", "KAVRIN SCN-100", "kavrin",
         "KAVRIN SCN-100 Series"},
        {"product=0x0200 manufacturer=K", "SCN-200", "SCN-200", "K", "SCN-200"},
        {"product=0x0050 manufacturer=\"\" name=\"\"", "SCN-50F", "SCN-50F", "", "SCN-50F"},
        {"product=0x0200 manufacturer=K name=X fault=stall", "SCN-200", "SCN-200", "kavrin", "SCN-200"},
        {"product=0x0100 name=SCN-100", "SCN-100", "SCN-100", "kavrin", "SCN-100"},
    };
    for (const Case &c : cases) {
        // Every row places its device at bus 1 port 1, so the previous one has to be gone first.
        fresh_testbed();
        devices(std::string("vendor=0x3b19 bus=1 port=1 ") + c.device + "\n");
        initialize_available_scanners();
        ASSERT_EQ(get_available_scanner_num(), 1) << c.device;
        const AVAILABLE_SCANNER &e = *select_available_scanner(0);
        EXPECT_STREQ(e.name, c.name) << c.device;
        EXPECT_STREQ(e.model, c.model) << c.device;
        EXPECT_STREQ(e.vendor, c.vendor) << c.device;
        EXPECT_STREQ(e.product, c.product) << c.device;
    }
}

TEST_F(UsbEnum, DroppedDevices) {
    // The product id helps only when there is no string: "SCN-1000" is dropped although 0x0100 has
    // a catalogue name. The same row shows that a name has to match whole, not just by its
    // beginning.
    const std::vector<const char *> cases = {
        "product=0x0200 name=\"SCN-100\"",         // listed under another product id: result 3
        "product=0x0100 name=\"SCN-1000\"",        // no entry
        "product=0x0999",                          // no string, no catalogue name
        "product=0x0100 name=\"scn-100 series\"",  // names compare with case
    };
    for (const char *c : cases) {
        fresh_testbed();
        devices(std::string("vendor=0x3b19 bus=1 port=1 ") + c + "\n");
        initialize_available_scanners();
        EXPECT_EQ(get_available_scanner_num(), 0) << c;
    }
}

TEST_F(UsbEnum, WildcardOnlyDevicesNeedOtherAtOne) {
    discovery::model_file("wildcard.ini", WILDCARD_MODELS);
    // The second device has a name the catalogue lists under another product id. The wildcard does
    // not rescue it, so the count reaches 1 and never 2.
    devices("vendor=0x3b19 product=0x0999 name=\"Stranger 9 Series\" bus=1 port=1\n"
            "vendor=0x3b19 product=0x0200 name=\"SCN-100\" bus=1 port=2\n");
    struct Case {
        const char *settings;
        int count;
    };
    // Just the value 1 switches wildcard matches on; 2 leaves them off like 0. The devices stay
    // plugged in, so the setting alone changes the result.
    for (const Case &c : {Case{"", 0}, Case{"Other=0\n", 0}, Case{"Other=1\n", 1}, Case{"Other=2\n", 0}}) {
        discovery::settings(c.settings);
        initialize_available_scanners();
        ASSERT_EQ(get_available_scanner_num(), c.count) << c.settings;
        if (c.count == 1) {
            const AVAILABLE_SCANNER *e = usb_at(1, 1);
            ASSERT_NE(e, nullptr);
            EXPECT_STREQ(e->name, "Stranger_9");
            // The leading asterisk in model marks an entry that matched by wildcard; name does not
            // carry it.
            EXPECT_STREQ(e->model, "*Stranger 9");
            EXPECT_STREQ(e->product, "Stranger 9 Series");
        }
    }
}

TEST_F(UsbEnum, TwoScannersOfOneModelGiveTwoEntries) {
    devices("vendor=0x3b19 product=0x0100 name=\"SCN-100\" bus=1 port=1\n"
            "vendor=0x3b19 product=0x0100 name=\"SCN-100\" bus=1 port=2\n");
    initialize_available_scanners();
    ASSERT_EQ(get_available_scanner_num(), 2);
    ASSERT_NE(usb_at(1, 1), nullptr);
    ASSERT_NE(usb_at(1, 2), nullptr);
    // Names are not unique in the list. Two scanners of one model can be told apart by their
    // address.
    EXPECT_STREQ(usb_at(1, 1)->name, usb_at(1, 2)->name);
}

TEST_F(UsbEnum, SixteenAtMostAndNoRoomForTheRegistry) {
    std::string d;
    // Two devices more than the list can hold, so the cap is reached by USB alone.
    for (int port = 1; port <= 18; ++port) {
        d += "vendor=0x3b19 product=0x0050 name=\"SCN-50F\" bus=1 port=" + std::to_string(port) + "\n";
    }
    devices(d);
    // A line that is accepted when there is room, so its absence below comes from the full list.
    discovery::registry("DEVICE=Office , \"SCN-100\" , 0x3b19:0x100 , IP-ADDRESS=192.168.1.20 \n");
    const auto order = libusb_order();
    // Makes sure that libusb sees all 18, so that the cap is what shortens the list, and keeps
    // order[i] within bounds below.
    ASSERT_EQ(order.size(), 18u);
    initialize_available_scanners();
    ASSERT_EQ(get_available_scanner_num(), MAX_AVAILABLE_SCANNERS);
    for (int i = 0; i < MAX_AVAILABLE_SCANNERS; ++i) {
        const USB_ADDRESS a = usb_address(select_available_scanner(i));
        EXPECT_EQ(select_available_scanner(i)->type, CONNECTION_USB);
        EXPECT_EQ(a.bus, std::get<0>(order[i]));
        EXPECT_EQ(a.port, std::get<1>(order[i]));
    }
}

TEST_F(UsbEnum, UnreadableConfigurationEndsTheWalkButTheRegistryStillComes) {
    for (const char *fault : {"bad-config", "no-config"}) {
        fresh_testbed();
        std::string d;
        for (int port = 1; port <= 5; ++port) {
            // Only port 3 gets the fault. Its place in the walk depends on libusb's order, so the
            // expectation is worked out from that order.
            d += "vendor=0x3b19 product=0x0100 name=\"SCN-100\" bus=1 port=" + std::to_string(port) +
                 (port == 3 ? std::string(" fault=") + fault : "") + "\n";
        }
        devices(d);
        discovery::registry("DEVICE=Office,\"SCN-200\",0x3b19:0x200,IP-ADDRESS=192.168.1.20\n");
        const auto order = libusb_order();
        std::vector<std::pair<int, int>> before;
        for (const auto &[bus, port, ok] : order) {
            // Devices after the unreadable one are not expected, even if they read well. If libusb
            // lists ports 1 to 5 in order, ports 1 and 2 remain and the registry entry comes
            // third, at index 2.
            if (!ok) break;
            before.emplace_back(bus, port);
        }
        // Fails if the fault did not take effect; otherwise the test would pass with nothing
        // broken.
        ASSERT_LT(before.size(), order.size()) << fault;
        initialize_available_scanners();
        ASSERT_EQ(get_available_scanner_num(), static_cast<int>(before.size()) + 1) << fault;
        for (size_t i = 0; i < before.size(); ++i) {
            const USB_ADDRESS a = usb_address(select_available_scanner(static_cast<int>(i)));
            EXPECT_EQ(std::make_pair(a.bus, a.port), before[i]) << fault;
        }
        const AVAILABLE_SCANNER &net = *select_available_scanner(static_cast<int>(before.size()));
        EXPECT_EQ(net.type, CONNECTION_NET);
        EXPECT_STREQ(net.name, "Office");
    }
}

TEST_F(UsbEnum, DeviceThatCannotBeOpenedIsLoggedAndSkipped) {
    // Two ways for an open to fail, each with its own libusb error. Unlike an unreadable
    // configuration, a failed open does not end the walk: port 3 is still found.
    devices("vendor=0x3b19 product=0x0100 name=\"SCN-100\" bus=1 port=1 fault=node-missing\n"
            "vendor=0x3b19 product=0x0100 name=\"SCN-100\" bus=1 port=2 fault=node-dir\n"
            "vendor=0x3b19 product=0x0100 name=\"SCN-100\" bus=1 port=3\n");
    // Created before the enumeration, so that the messages logged during it are captured.
    discovery::TraceLog log;
    initialize_available_scanners();
    ASSERT_EQ(get_available_scanner_num(), 1);
    EXPECT_NE(usb_at(1, 3), nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("libusb_open error -4"), std::string::npos) << text;  // LIBUSB_ERROR_NO_DEVICE
    EXPECT_NE(text.find("libusb_open error -1"), std::string::npos) << text;  // LIBUSB_ERROR_IO
}

TEST_F(UsbEnum, UsbFirstThenRegistry) {
    devices("vendor=0x3b19 product=0x0200 name=\"SCN-200\" bus=1 port=1\n");
    // The second line has "Unknown" in place of the product id and a node name in place of an IP
    // address. It is still listed, in the file's order, and its address text is the node name.
    discovery::registry("DEVICE=Office , \"SCN-100\" , 0x3b19:0x100 , IP-ADDRESS=192.168.1.20 \n"
                        "DEVICE=Lab , \"SCN-50F\" , Unknown , NODENAME=KVN_0012AB \n");
    initialize_available_scanners();
    ASSERT_EQ(get_available_scanner_num(), 3);
    EXPECT_EQ(select_available_scanner(0)->type, CONNECTION_USB);
    EXPECT_STREQ(select_available_scanner(1)->name, "Office");
    EXPECT_STREQ(select_available_scanner(2)->name, "Lab");
    EXPECT_STREQ(discovery::address_text(*select_available_scanner(2)), "KVN_0012AB");
}

TEST_F(UsbEnum, NoCatalogueFilesMeansNoScanners) {
    // Takes away the catalogue that SetUp wrote. The device and the registry line below are both
    // accepted when it exists, so its absence alone empties the list.
    discovery::no_models();
    devices("vendor=0x3b19 product=0x0100 name=\"SCN-100\" bus=1 port=1\n");
    discovery::registry("DEVICE=Office , \"SCN-100\" , 0x3b19:0x100 , IP-ADDRESS=192.168.1.20 \n");
    initialize_available_scanners();
    EXPECT_EQ(get_available_scanner_num(), 0);
}

}  // namespace
