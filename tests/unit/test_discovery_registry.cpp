// The available-scanner list and the registry file of network scanners.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery_util.h"

using discovery::Catalogue;

namespace {

// The table is global and outlives each test, so a test that skips this would count and compare
// against leftovers. All zero bytes stand for an empty table, and the next successful add returns
// 1.
void clear_table() { std::memset(&available_scanner_list, 0, sizeof available_scanner_list); }

// The add function gets a bare pointer without a length, so the buffer always has the full address
// size. Copying one byte less than that keeps a terminator, and the zero fill makes equal texts
// equal over the whole buffer.
std::vector<unsigned char> net_address(const char *text) {
    std::vector<unsigned char> a(AVAILABLE_ADDRESS_SIZE, 0);
    std::strncpy(reinterpret_cast<char *>(a.data()), text, AVAILABLE_ADDRESS_SIZE - 1);
    return a;
}

TEST(AvailableList, AddCutsTextsAndReplacesSpacesInTheName) {
    clear_table();
    const std::string long_text(80, 'L');
    const auto addr = net_address("10.0.0.1");
    // A successful add returns the new number of entries, while select_available_scanner counts
    // from 0, so result 1 belongs to index 0. Spaces become underscores in the name only; model,
    // vendor and product keep theirs.
    EXPECT_EQ(add_available_scanner_to_list("My Office Scanner", "SCN 100", "Kav rin", "Prod uct", CONNECTION_NET,
                                            addr.data(), MAX_AVAILABLE_SCANNERS),
              1);
    const AVAILABLE_SCANNER &e = *select_available_scanner(0);
    EXPECT_STREQ(e.name, "My_Office_Scanner");
    EXPECT_STREQ(e.model, "SCN 100");
    EXPECT_STREQ(e.vendor, "Kav rin");
    EXPECT_STREQ(e.product, "Prod uct");
    EXPECT_STREQ(e.registered_name, "");
    EXPECT_STREQ(discovery::address_text(e), "10.0.0.1");
    EXPECT_EQ(e.type, CONNECTION_NET);

    const auto addr2 = net_address("10.0.0.2");
    // Texts of 80 characters are cut to 63 without an error, and a null product is stored as an
    // empty string.
    EXPECT_EQ(add_available_scanner_to_list(long_text.c_str(), long_text.c_str(), long_text.c_str(), nullptr,
                                            CONNECTION_NET, addr2.data(), MAX_AVAILABLE_SCANNERS),
              2);
    const AVAILABLE_SCANNER &f = *select_available_scanner(1);
    EXPECT_EQ(std::string(f.name), std::string(63, 'L'));
    EXPECT_EQ(std::string(f.model), std::string(63, 'L'));
    EXPECT_EQ(std::string(f.vendor), std::string(63, 'L'));
    EXPECT_STREQ(f.product, "");
    EXPECT_EQ(get_available_scanner_num(), 2);
}

TEST(AvailableList, SameNetworkAddressRefusedButUsbNeverCompared) {
    clear_table();
    const auto a = net_address("192.168.1.20");
    const auto b = net_address("192.168.1.21");
    EXPECT_EQ(add_available_scanner_to_list("A", "M", "V", nullptr, CONNECTION_NET, a.data(), 16), 1);
    // The address alone decides: another name with the same address is refused with -1, and the
    // count stays as it was. The next add shows the reverse, the same name at a new address being
    // accepted.
    EXPECT_EQ(add_available_scanner_to_list("B", "M", "V", nullptr, CONNECTION_NET, a.data(), 16), -1);
    EXPECT_EQ(get_available_scanner_num(), 1);
    EXPECT_EQ(add_available_scanner_to_list("A", "M", "V", nullptr, CONNECTION_NET, b.data(), 16), 2);
    // A USB entry whose address bytes happen to equal a network text is still added,
    // and USB entries are never compared with each other.
    EXPECT_EQ(add_available_scanner_to_list("U", "M", "V", "P", CONNECTION_USB, a.data(), 16), 3);
    EXPECT_EQ(add_available_scanner_to_list("U", "M", "V", "P", CONNECTION_USB, a.data(), 16), 4);
    // A network entry only compares with network entries.
    clear_table();
    EXPECT_EQ(add_available_scanner_to_list("U", "M", "V", "P", CONNECTION_USB, a.data(), 16), 1);
    // The stored USB entry has the very same address bytes, yet the network entry is added,
    // because the type is looked at before the address.
    EXPECT_EQ(add_available_scanner_to_list("N", "M", "V", nullptr, CONNECTION_NET, a.data(), 16), 2);
}

TEST(AvailableList, FullTableAnswersZero) {
    clear_table();
    for (int i = 0; i < MAX_AVAILABLE_SCANNERS; ++i) {
        // Each address is different, so no add here can be refused as a duplicate.
        const auto a = net_address(("10.0.0." + std::to_string(i)).c_str());
        EXPECT_EQ(add_available_scanner_to_list("N", "M", "V", nullptr, CONNECTION_NET, a.data(), 16), i + 1);
    }
    // The address is new as well, so the 0 below can only mean that the table is full; a duplicate
    // would give -1.
    const auto a = net_address("10.0.1.1");
    EXPECT_EQ(add_available_scanner_to_list("N", "M", "V", nullptr, CONNECTION_NET, a.data(), 16), 0);
    // A limit above the table size does not help: the table's own maximum still holds.
    EXPECT_EQ(add_available_scanner_to_list("N", "M", "V", nullptr, CONNECTION_NET, a.data(), 100), 0);
    EXPECT_EQ(get_available_scanner_num(), MAX_AVAILABLE_SCANNERS);
    clear_table();
    // With a limit of 0 even an empty table counts as full.
    EXPECT_EQ(add_available_scanner_to_list("N", "M", "V", nullptr, CONNECTION_NET, a.data(), 0), 0);
}

TEST(AvailableList, RegisteredNames) {
    clear_table();
    const auto a = net_address("10.0.0.1");
    add_available_scanner_to_list("N", "M", "V", nullptr, CONNECTION_NET, a.data(), 16);
    // 63 characters are the longest name accepted. One of 64 is refused whole with -1 and the
    // earlier name stays, unlike the texts given to the add function, which are cut to fit.
    const std::string n63(63, 'r');
    EXPECT_EQ(set_registored_scanner_name(0, n63.c_str()), 0);
    EXPECT_EQ(std::string(get_registored_scanner_name(0)), n63);
    const std::string n64(64, 's');
    EXPECT_EQ(set_registored_scanner_name(0, n64.c_str()), -1);
    EXPECT_EQ(std::string(get_registored_scanner_name(0)), n63);
    EXPECT_EQ(set_registored_scanner_name(0, "kavrin1:net:N"), 0);
    EXPECT_STREQ(select_available_scanner(0)->registered_name, "kavrin1:net:N");
    EXPECT_EQ(set_registored_scanner_name(0, nullptr), -1);
}

// Quotes matter only if the text begins with one. That quote is dropped and the text ends at the
// next one, so "a"b" inside quotes leaves just a, while a lone closing quote in SCN-100" is kept.
TEST(AvailableList, RemoveDoubleQuotation) {
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"\"SCN-100\"", "SCN-100"},
        {"\"SCN-100", "SCN-100"},
        {"SCN-100\"", "SCN-100\""},
        {"\"a\"b\"", "a"},
        {"\"\"", ""},
        {"\"", ""},
        {"", ""},
        {"plain", "plain"},
    };
    for (const auto &[in, out] : cases) {
        char buf[32];
        // The function edits the text in place, so the literal is copied to writable memory first.
        std::strcpy(buf, in);
        remove_double_quotation(buf);
        EXPECT_STREQ(buf, out) << in;
    }
    // There is no result to check here; the call only has to return.
    remove_double_quotation(nullptr);
}

// ---- registry file ----

struct RegistryCase {
    const char *what;
    const char *file;
    int other;  // the `Other` value passed
    // This is the expected return value, which counts the entries added and not the lines read.
    int added;
    std::vector<std::tuple<const char *, const char *, const char *>> entries;  // name, model, address
};

class Registry : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(Registry, Entries) {
    const RegistryCase &c = GetParam();
    clear_table();
    discovery::registry(c.file);
    // The catalogue has no wildcard entry, so a model missing from it is refused whatever value is
    // passed for `other`.
    Catalogue cat(
        {"0x0100,105,1,\"SCN-100\",600,600", "0x0200,104,1,\"SCN-200\",600,600", "0x1000,205,2,\"SCN-1000W\",600,600"});
    EXPECT_EQ(enum_my_net_scanner_from_ini(cat.get(), c.other), c.added) << c.what;
    // Ending the test on a wrong count keeps the loop below from comparing entries that were not
    // filled.
    ASSERT_EQ(get_available_scanner_num(), static_cast<int>(c.entries.size())) << c.what;
    for (size_t i = 0; i < c.entries.size(); ++i) {
        const AVAILABLE_SCANNER &e = *select_available_scanner(static_cast<int>(i));
        EXPECT_STREQ(e.name, std::get<0>(c.entries[i])) << c.what;
        EXPECT_STREQ(e.model, std::get<1>(c.entries[i])) << c.what;
        EXPECT_STREQ(discovery::address_text(e), std::get<2>(c.entries[i])) << c.what;
        // The cases name no vendor or product field, yet each entry must carry this fixed vendor
        // and an empty product.
        EXPECT_STREQ(e.vendor, "Kavrin");
        EXPECT_STREQ(e.product, "");
        EXPECT_EQ(e.type, CONNECTION_NET);
    }
}

// A line counts only if it starts with DEVICE= in the first column, has a name and gives its
// address after IP-ADDRESS= or NODENAME=. The third field is not checked against the catalogue, as
// "x" and "Unknown" pass. A space inside the quoted model shifts the fields, so the model is cut
// to SCN-100 and the address is left empty, but the entry is still added.
INSTANTIATE_TEST_SUITE_P(
    Lines, Registry,
    ::testing::Values(
        RegistryCase{"the tool's IP line",
                     "DEVICE=Office , \"SCN-100\" , 0x3b19:0x100 , IP-ADDRESS=192.168.1.20 \n",
                     0,
                     1,
                     {{"Office", "SCN-100", "192.168.1.20"}}},
        RegistryCase{"bare commas",
                     "DEVICE=Office,\"SCN-100\",0x3b19:0x100,IP-ADDRESS=192.168.1.20\n",
                     0,
                     1,
                     {{"Office", "SCN-100", "192.168.1.20"}}},
        RegistryCase{"node form",
                     "DEVICE=Lab , \"SCN-1000W\" , Unknown , NODENAME=KVN_0012AB \n",
                     0,
                     1,
                     {{"Lab", "SCN-1000W", "KVN_0012AB"}}},
        RegistryCase{"duplicate address keeps the first; same name twice is fine",
                     "DEVICE=A , \"SCN-100\" , x , IP-ADDRESS=10.0.0.1 \n"
                     "DEVICE=B , \"SCN-200\" , x , IP-ADDRESS=10.0.0.1 \n"
                     "DEVICE=A , \"SCN-100\" , x , IP-ADDRESS=10.0.0.2 \n",
                     0,
                     2,
                     {{"A", "SCN-100", "10.0.0.1"}, {"A", "SCN-100", "10.0.0.2"}}},
        RegistryCase{"model not in the catalogue", "DEVICE=X , \"SCN-9\" , x , IP-ADDRESS=10.0.0.9 \n", 1, 0, {}},
        RegistryCase{"the tool's default friendly name is the quoted model",
                     "DEVICE=\"SCN-200\" , \"SCN-200\" , 0x3b19:0x200 , IP-ADDRESS=10.0.0.3 \n",
                     0,
                     1,
                     {{"SCN-200", "SCN-200", "10.0.0.3"}}},
        RegistryCase{"skipped kinds of line",
                     "log=/tmp/kv_sane.log , 1 , w\n# DEVICE=C , \"SCN-100\" , x , IP-ADDRESS=10.0.0.4\n\n"
                     " DEVICE=C , \"SCN-100\" , x , IP-ADDRESS=10.0.0.5\n[DEVICE=C , \"SCN-100\" , x , "
                     "IP-ADDRESS=10.0.0.6]\n"
                     "DEVICE=C , \"SCN-100\" , x , 10.0.0.7\nDEVICE C SCN-100\nXDEVICE=C , \"SCN-100\" , x , "
                     "IP-ADDRESS=10.0.0.8\nDEVICE= , \"SCN-100\" , x , IP-ADDRESS=10.0.0.9\n",
                     0,
                     0,
                     {}},
        RegistryCase{"model with a space inside its quotes: model cut, address empty",
                     "DEVICE=Sp , \"SCN-100 X\" , x , IP-ADDRESS=10.0.0.10 \n",
                     0,
                     1,
                     {{"Sp", "SCN-100", ""}}},
        RegistryCase{"address cut to 31 characters",
                     "DEVICE=Long , \"SCN-100\" , x , NODENAME=node-name-that-is-far-longer-than-31-chars \n",
                     0,
                     1,
                     {{"Long", "SCN-100", "node-name-that-is-far-longer-th"}}},
        RegistryCase{"quoted address",
                     "DEVICE=Q , \"SCN-100\" , x , IP-ADDRESS=\"10.0.0.11\" \n",
                     0,
                     1,
                     {{"Q", "SCN-100", "10.0.0.11"}}},
        RegistryCase{"IP form wins over the node form",
                     "DEVICE=Both , \"SCN-100\" , x , IP-ADDRESS=10.0.0.12 NODENAME=n \n",
                     0,
                     1,
                     {{"Both", "SCN-100", "10.0.0.12"}}},
        RegistryCase{"maker word before the model",
                     "DEVICE=Mk , Kavrin_SCN-100 , x , IP-ADDRESS=10.0.0.13\n",
                     0,
                     0,
                     {}}));

TEST(RegistryWildcard, AdmittedOnlyWithOtherAtOne) {
    const char *file = "DEVICE=Far , \"Stranger\" , x , IP-ADDRESS=10.1.1.1 \n";
    // Only the exact value 1 lets in a model matched by the wildcard; 2 and -1 behave like 0, so
    // it is not a plain true or false test.
    for (const auto &[other, added] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 0}, {-1, 0}}) {
        // The table is emptied in each round, because the same address would otherwise be refused
        // as a duplicate.
        clear_table();
        discovery::registry(file);
        Catalogue cat({"0x0100,105,1,\"SCN-100\",600,600", "0x0001,1,1,\"*\",0,0"});
        EXPECT_EQ(enum_my_net_scanner_from_ini(cat.get(), other), added) << other;
        if (added == 1) {
            // The stored model gets a leading "*", which tells a wildcard match from a model that
            // the catalogue lists by name.
            EXPECT_STREQ(select_available_scanner(0)->model, "*Stranger");
            EXPECT_STREQ(select_available_scanner(0)->name, "Far");
        }
    }
}

TEST(RegistryMissing, MinusOneAndTheLogLine) {
    clear_table();
    discovery::registry(nullptr);
    discovery::TraceLog log;
    Catalogue cat({"0x0100,105,1,\"SCN-100\",600,600"});
    // -1 sets a file that cannot be opened apart from one that was read but added nothing, which
    // gives 0.
    EXPECT_EQ(enum_my_net_scanner_from_ini(cat.get(), 0), -1);
    EXPECT_NE(log.text().find(std::string("oops:inifile(") + KAVRIN1_REGISTRY_PATH + ") error:"), std::string::npos)
        << log.text();
    // mDNS is off (no Browse key): the sum counts the missing file as 0.
    discovery::settings("");
    EXPECT_EQ(enum_my_net_scanner(cat.get(), 0), 0);
}

TEST(RegistryLimits, LongLinesAndBinaryNeverCrash) {
    clear_table();
    std::string file;
    // The long name, the long address and the run of 1000 commas are all far beyond the 63 and 31
    // characters that an entry keeps.
    file += "DEVICE=" + std::string(400, 'n') + " , \"SCN-100\" , x , IP-ADDRESS=10.2.0.1\n";
    file += "DEVICE=" + std::string(260, 'w') + ",,,,,,,,,,IP-ADDRESS=" + std::string(300, '1') + "\n";
    file += std::string(1000, ',') + "\n";
    // An odd multiplier takes the bytes through all 256 values, so zero bytes and line ends turn
    // up in the middle of the data.
    for (int i = 0; i < 2000; ++i) file.push_back(static_cast<char>((i * 37 + 11) & 0xff));
    // The leading line end closes the binary part, so this valid entry starts in the first column
    // and can be recognised.
    file += "\nDEVICE=Ok , \"SCN-100\" , x , IP-ADDRESS=10.2.0.2\n";
    // The content holds zero bytes, so it is passed as a string with its length; a plain C string
    // would end at the first of them.
    discovery::registry_bytes(file);
    Catalogue cat({"0x0100,105,1,\"SCN-100\",600,600"});
    const int added = enum_my_net_scanner_from_ini(cat.get(), 0);
    // The result for the overlong lines is left open, so only the last valid line is certain to
    // count.
    EXPECT_GE(added, 1);
    EXPECT_LE(get_available_scanner_num(), MAX_AVAILABLE_SCANNERS);
    // The entry is searched for by name, because earlier lines may have taken the first places in
    // the table.
    bool ok = false;
    for (int i = 0; i < get_available_scanner_num(); ++i)
        ok |= std::strcmp(select_available_scanner(i)->name, "Ok") == 0;
    EXPECT_TRUE(ok);
}

TEST(RegistryLimits, SixteenNetworkScannersAtMost) {
    clear_table();
    std::string file;
    // Twenty different addresses rule out refusal as duplicates, so only the table size can stop
    // the reading.
    for (int i = 0; i < 20; ++i)
        file += "DEVICE=N" + std::to_string(i) + " , \"SCN-100\" , x , IP-ADDRESS=10.3.0." + std::to_string(i) + "\n";
    discovery::registry(file.c_str());
    Catalogue cat({"0x0100,105,1,\"SCN-100\",600,600"});
    EXPECT_EQ(enum_my_net_scanner_from_ini(cat.get(), 0), MAX_AVAILABLE_SCANNERS);
    EXPECT_EQ(get_available_scanner_num(), MAX_AVAILABLE_SCANNERS);
    // The table fills in file order, so index 15 holds N15 and the last four lines, N16 to N19,
    // are dropped.
    EXPECT_STREQ(select_available_scanner(15)->name, "N15");
}

}  // namespace
