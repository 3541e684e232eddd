// The mDNS source of the available-scanner list: model-text reduction and the Browse switch.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "avahi_test_util.h"
#include "process_maps.h"
#include "enumdev.h"
#include "modelenum.h"

namespace {

TEST(AvahiEnum, ModelReduction) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"SCN-100", "SCN-100"},
        {"Kavrin SCN-100 series", "SCN-100"},
        {"KAVRIN_SCN-100_series", "SCN-100"},
        {"kavrin scn-100 SERIES", "scn-100"},
        {"Kavrin SCN-1000W Wireless", "SCN-1000W"},
        {"Kavrin Kavrin_SCN-200", "SCN-200"},  // the space form first, then the underscore form
        {"Kavrin_Kavrin SCN-200", "Kavrin"},   // the underscore form does not unlock the space form
        {"KavrinSCN-100", "KavrinSCN-100"},
        {"Kavrin ", ""},
        {"Kavrin", "Kavrin"},
        {" SCN-100", ""},
        {"SCN-100_Series_2", "SCN-100"},
        {"SCN-100series", "SCN-100series"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char text[64];
        std::snprintf(text, sizeof text, "%s", c.in);
        remove_vendor_name_and_postfix(text);
        EXPECT_STREQ(text, c.out) << '"' << c.in << '"';
    }
    remove_vendor_name_and_postfix(nullptr);
}

// Browse off means -1 and no browse at all; "yes" is not a number and reads as off.
TEST(AvahiEnum, BrowseOff) {
    SD_LIST *list = init_support_devices_list();
    ASSERT_NE(list, nullptr);
    for (const char *settings : {"", "Browse=0\n", "Browse=yes\n", "Browse = 1\n", "#Browse=1\n"}) {
        std::ofstream("/usr/local/etc/sane.d/kavrin1.ini") << settings;
        EXPECT_EQ(enum_my_net_scanner_from_mdns(8, list, 1), -1) << settings;
    }
    delete_support_devices_list(list);
}

// Browse on but nothing to talk to: no list, 0 scanners; the browse ran in its
// program, so neither Avahi nor D-Bus came into this process.
TEST(AvahiEnum, NoDaemon) {
    // A bus address that cannot exist keeps the machine's own bus, if any, out of reach.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/tmp/no-such-bus", 1);
    SD_LIST *list = init_support_devices_list();
    ASSERT_NE(list, nullptr);
    avahi_test::start_log();
    std::ofstream("/usr/local/etc/sane.d/kavrin1.ini") << "LOG=3\nBrowse=1\n";
    EXPECT_EQ(enum_my_net_scanner_from_mdns(8, list, 1), 0);
    EXPECT_EQ(avahi_mappings(), 0);
    const std::string log = avahi_test::read_log();
    EXPECT_NE(log.find("call avahi_client_new Failed:Daemon not running\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  avahi_device_list = 0 \n"), std::string::npos) << log;
    delete_support_devices_list(list);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
