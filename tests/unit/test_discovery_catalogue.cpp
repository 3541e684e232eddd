// The supported-model catalogue: model-file rules, the guarded list, the supported test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery_util.h"
#include "scramble.h"

using discovery::Catalogue;

namespace {

// A result of 0 accepts the name and -1 rejects it. The ending must be exactly ".ini" in lower
// case at the very end, so "a.ini.bak" and "a.ini " with its trailing space fail, while "x.y.ini"
// passes. A leading dot rejects the name even when nothing but ".ini" is there.
TEST(CatalogueNames, OnlyLowerCaseIniFilesNotHidden) {
    const std::vector<std::pair<const char *, int>> cases = {
        {"a.ini", 0},  {"kavrin1_usb.ini", 0}, {"x.y.ini", 0},    {".hidden.ini", -1}, {".ini", -1}, {"old.INI", -1},
        {"a.Ini", -1}, {"notes.txt", -1},      {"a.ini.bak", -1}, {"ini", -1},         {"", -1},     {"a.ini ", -1},
    };
    for (const auto &[name, expected] : cases) EXPECT_EQ(check_inifile_name(name), expected) << name;
    // A null name is answered like any bad name, with -1, and must not be read.
    EXPECT_EQ(check_inifile_name(nullptr), -1);
}

TEST(CatalogueLines, ParseLineFields) {
    struct Case {
        const char *line;
        // The name is compared for rejected lines too, but pid only for accepted ones, because a
        // rejected line has to leave the caller's pid alone.
        bool accepted;
        const char *name;
        uint16_t pid;
    };
    // Forty characters are more than the name the table expects back, so the unquoted and the
    // unclosed quoted form both have to be cut.
    const std::string forty(40, 'N');
    const std::string long_unquoted = "0x10,1,1," + forty + ",0,0";
    const std::string long_open_quote = "0x10,1,1,\"" + forty;
    const std::string long_field = "0x10,1,1,\"M\"," + std::string(200, '9');
    // The first field is read as hexadecimal with or without 0x, so "123" gives 0x0123, and
    // reading stops at a colon, so "0x3b19:0x0100" gives 0x3b19. The value must fit 16 bits:
    // 0xffff passes, 0x10000 and -1 do not. A missing or empty name rejects the line, but missing
    // trailing fields do not.
    const std::vector<Case> cases = {
        {"0x0123,105,1,\"SCN-100\",0,0", true, "SCN-100", 0x0123},
        {"123,105,1,\"SCN-100\",0,0", true, "SCN-100", 0x0123},
        {"0xffff,1,1,\"Top\",0,0", true, "Top", 0xffff},
        {"0x0,1,1,\"Zero\"", true, "Zero", 0},
        {"0x10000,1,1,\"Big\",0,0", false, "Big", 0},
        {"-1,1,1,\"Neg\",0,0", false, "Neg", 0},
        {"zz,1,1,\"NoHex\",0,0", false, "NoHex", 0},
        {",1,1,\"NoId\",0,0", false, "NoId", 0},
        {"0x0100,1,1,,0,0", false, "", 0},
        {"0x0100,1,1,\"\",0,0", false, "", 0},
        {"0x0100,1,1", false, "", 0},
        {"0x3b19:0x0100,1,1,\"Pair\",0,0", true, "Pair", 0x3b19},
        {"0x0100,1,1,SCN 100 plain,0,0", true, "SCN 100 plain", 0x0100},
        {"0x0100,1,1,\"With space\" tail,0,0", true, "With space", 0x0100},
        {"0x0100,1,1,\"Unclosed,0,0", true, "Unclosed", 0x0100},
        {"[Another Section]", false, "", 0},
        {long_unquoted.c_str(), true, "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", 0x10},
        {long_open_quote.c_str(), true, "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", 0x10},
        {long_field.c_str(), true, "M", 0x10},
        {"", false, "", 0},
    };
    for (const Case &c : cases) {
        char name[SD_NAME_SIZE];
        // The fill leaves no terminator in the buffer, so a line without a name passes only if
        // parse_line itself writes the empty string. Zeroed memory would hide a buffer that was
        // never written.
        std::memset(name, '@', sizeof name);
        uint16_t pid = 0xabcd;
        EXPECT_EQ(parse_line(c.line, name, sizeof name, &pid), c.accepted) << c.line;
        EXPECT_STREQ(name, c.name) << c.line;
        // 0xabcd is the preset from above; finding it again after a rejected line proves that pid
        // was not written.
        EXPECT_EQ(pid, c.accepted ? c.pid : 0xabcd) << c.line;
    }
}

TEST(CatalogueLines, NameCutToTheBuffer) {
    char small[5];
    uint16_t pid = 0;
    // Five bytes hold four characters and the terminator, so "SCN-100" becomes "SCN-" and the line
    // still counts as accepted.
    EXPECT_TRUE(parse_line("0x1,1,1,\"SCN-100\",0,0", small, sizeof small, &pid));
    EXPECT_STREQ(small, "SCN-");
}

// The log object has to exist before the parse_line calls whose output it is searched for. The
// value appears in hexadecimal without a prefix: an unreadable id shows as ffffffff, and 0x0123
// shows as 123 beside its original text.
TEST(CatalogueLines, RejectedLineLogsTheValueRead) {
    discovery::TraceLog log;
    char name[SD_NAME_SIZE];
    uint16_t pid;
    parse_line("nothex,105,1,\"SCN-X\",0,0", name, sizeof name, &pid);
    parse_line("0x0123,105,1,\"SCN-100\",0,0", name, sizeof name, &pid);
    const std::string text = log.text();
    EXPECT_NE(text.find("parsed ffffffff nothex 105 SCN-X"), std::string::npos) << text;
    EXPECT_NE(text.find("parsed 123 0x0123 105 SCN-100"), std::string::npos) << text;
}

// An empty list already has room for two entries. Its size covers the header and those two slots
// but not the guard, which starts at byte offset size.
TEST(CatalogueList, StartsEmptyWithTheGuard) {
    Catalogue c({});
    ASSERT_NE(c.get(), nullptr);
    EXPECT_EQ(c.get()->count, 0);
    EXPECT_EQ(c.get()->capacity, 2);
    EXPECT_EQ(c.get()->size, static_cast<int32_t>(offsetof(SD_LIST, entry) + 2 * sizeof(SD_ENTRY)));
    EXPECT_EQ(discovery::guard_text(c.get()), "LAST");
    EXPECT_EQ(check_support_devices_list(c.get()), 0);
    // Without a list there is nothing to extend, so add_element returns null instead of creating
    // one.
    EXPECT_EQ(add_element(nullptr, "0x1,1,1,\"A\",0,0"), nullptr);
}

// Two entries exactly fill the first capacity, so the third forces the first growth, from 2 to 4.
// Each result of add_element is stored back through address(), so the test does not rely on a
// grown list staying at the same place in memory.
TEST(CatalogueList, GrowsByTwoKeepingEveryEntryInOrder) {
    Catalogue c({"0x1,1,1,\"M1\",0,0", "0x2,1,1,\"M2\",0,0"});
    EXPECT_EQ(c.get()->capacity, 2);
    *c.address() = add_element(c.get(), "0x3,1,1,\"M3\",0,0");
    EXPECT_EQ(c.get()->count, 3);
    EXPECT_EQ(c.get()->capacity, 4);
    EXPECT_EQ(c.get()->size, static_cast<int32_t>(offsetof(SD_LIST, entry) + 4 * sizeof(SD_ENTRY)));
    // Growth moves the end of the entries, so the guard has to be written again at the new offset.
    EXPECT_EQ(discovery::guard_text(c.get()), "LAST");

    // A rejected line leaves its slot free for the next one.
    *c.address() = add_element(c.get(), "bad line");
    EXPECT_EQ(c.get()->count, 3);
    for (int i = 4; i <= 100; ++i) {
        // The decimal digits of i are placed after 0x, so i = 10 is parsed as 0x10, which is 16.
        // The check further down converts the same digits with base 16 to get the matching number.
        const std::string line = "0x" + std::to_string(i) + ",1,1,\"M" + std::to_string(i) + "\",0,0";
        *c.address() = add_element(c.get(), line.c_str());
    }
    ASSERT_EQ(c.get()->count, 100);
    // Capacity grows only when the list is full, in steps of two from 4, so it stands at exactly
    // 100 when the hundredth entry goes in. A slot lost to the rejected line would have pushed it
    // to 102.
    EXPECT_EQ(c.get()->capacity, 100);
    EXPECT_EQ(discovery::guard_text(c.get()), "LAST");
    for (int i = 1; i <= 100; ++i) {
        EXPECT_EQ(std::string(c.entry(i - 1).name), "M" + std::to_string(i));
        EXPECT_EQ(c.entry(i - 1).pid, std::stoi(std::to_string(i), nullptr, 16));
    }
}

TEST(CatalogueListDeathTest, DamagedGuardEndsTheProcess) {
    // In this style the child process runs the test binary afresh up to the death statement,
    // instead of carrying on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // This is a regular expression for the text of the failed assertion, hence the escapes.
    // Matching it means that a crash for some other reason does not pass the test.
    const char *expected = "\\*\\(int \\*\\)\\(\\(char \\*\\)sd_list \\+ sd_list->size\\) == MARK";
    // The write hits the second byte of the guard, turning "LAST" into "LXST". The guard is
    // compared as one int, so a single changed byte is enough.
    auto damage = [](SD_LIST *list) { reinterpret_cast<char *>(list)[list->size + 1] = 'X'; };
    // The block runs in a child process, so each case has to build and damage a list of its own.
    EXPECT_DEATH(
        {
            SD_LIST *list = init_support_devices_list();
            damage(list);
            check_support_devices_list(list);
        },
        expected);
    // The list is empty and has room for two, so the guard must be checked even when an addition
    // needs no growth.
    EXPECT_DEATH(
        {
            SD_LIST *list = init_support_devices_list();
            damage(list);
            add_element(list, "0x1,1,1,\"A\",0,0");
        },
        expected);
    EXPECT_DEATH(
        {
            SD_LIST *list = init_support_devices_list();
            damage(list);
            is_supported_scanner("A", list, -1);
        },
        expected);
    // Deleting must also stop at the damaged guard instead of quietly releasing the list.
    EXPECT_DEATH(
        {
            SD_LIST *list = init_support_devices_list();
            damage(list);
            delete_support_devices_list(list);
        },
        expected);
    // A damaged header must not send the guard read elsewhere.
    EXPECT_DEATH(
        {
            SD_LIST *list = init_support_devices_list();
            list->size = 1 << 30;
            check_support_devices_list(list);
        },
        expected);
}

TEST(CatalogueSupport, Results) {
    Catalogue c({"0x0123,105,1,\"SCN-100\",0,0", "0x0200,1,1,\"SCN-200\",0,0", "0x0300,1,1,\"SCN-200\",0,0",
                 "0x0400,1,1,\"With Space\",0,0"});
    struct Case {
        const char *name;
        // The type is wider than the stored 16-bit id so that -1 can mean "no id given" and large
        // values arrive whole. 0x10123 must give 3; cut to 16 bits it would wrongly match 0x0123.
        int64_t pid;
        int expected;
    };
    // 1 means the name matches and the id agrees or is not given, 3 means the name matches but the
    // id differs, and 0 means no match. An entry matches when its whole name is followed by the
    // end, a space or a tab, so "SCN-100 series" fits and "SCN-1000" does not. One leading "kavrin
    // " in any letter case is skipped, with exactly one space.
    const std::vector<Case> cases = {
        {"SCN-100", -1, 1},
        {"SCN-100", 0x0123, 1},
        {"SCN-100", 0x0124, 3},
        {"SCN-100", 0x10123, 3},
        {"SCN-100", 0x7fffffffLL, 3},
        {"SCN-100 series", -1, 1},
        {"SCN-100\tx", -1, 1},
        {"kavrin SCN-100 series", -1, 1},
        {"KAVRIN SCN-100 series", 0x0123, 1},
        {"Kavrin SCN-100", -1, 1},
        {"kAvRiN SCN-100", 0x0999, 3},
        {"kavrinSCN-100", -1, 0},
        {"kavrin  SCN-100", -1, 0},
        {"SCN-1000", -1, 0},
        {"scn-100", -1, 0},
        {"SCN-10", -1, 0},
        {"", -1, 0},
        {"SCN-200", 0x0200, 1},
        {"SCN-200", 0x0300, 3},  // only the first entry of a name counts
        {"With Space", 0x0400, 1},
        {"With Space more", 0x0400, 1},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(is_supported_scanner(k.name, c.get(), k.pid), k.expected) << k.name << " " << k.pid;
    }
    EXPECT_EQ(is_supported_scanner(nullptr, c.get(), -1), 0);

    // With the wildcard entry every 0 becomes 2; the other results stay.
    *c.address() = add_element(c.get(), "0x0001,1,1,\"*\",0,0");
    // A known name with the wrong id keeps its 3: the wildcard covers unmatched names only and
    // does not excuse an id mismatch.
    for (const Case &k : cases) {
        EXPECT_EQ(is_supported_scanner(k.name, c.get(), k.pid), k.expected == 0 ? 2 : k.expected) << k.name;
    }
    // Asked for literally, "*" is found like an ordinary name, so the result is 1 and not 2.
    EXPECT_EQ(is_supported_scanner("*", c.get(), 0x0001), 1);
    EXPECT_EQ(is_in_blacklist("anything"), 0);
}

TEST(CatalogueSupport, WildcardNeedsAValidProductId) {
    // Both lines fail on the id, one for exceeding 16 bits and one for not being a number, so no
    // wildcard is stored and an unknown name still gets 0.
    Catalogue c({"0x10000,1,1,\"*\",0,0", "nothex,1,1,\"*\",0,0"});
    EXPECT_EQ(c.get()->count, 0);
    EXPECT_EQ(is_supported_scanner("Other", c.get(), -1), 0);
}

TEST(CatalogueSupport, NameByProductId) {
    // Two entries share id 0x0100, and the lookup has to return the earlier one.
    Catalogue c({"0x0100,1,1,\"First\",0,0", "0x0100,1,1,\"Second\",0,0", "0x0200,1,1,\"SCN-200\",0,0"});
    // The preset text shows that a failed lookup writes nothing to the buffer.
    char buf[SD_NAME_SIZE] = "untouched";
    EXPECT_EQ(get_name_by_pid(c.get(), 0x0999, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(get_name_by_pid(c.get(), 0x0100, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "First");
    EXPECT_EQ(get_name_by_pid(c.get(), 0x0200, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "SCN-200");
    char small[4];
    // A cut name still counts as found: four bytes take "SCN" and the terminator, and the result
    // stays 1.
    EXPECT_EQ(get_name_by_pid(c.get(), 0x0200, small, sizeof small), 1);
    EXPECT_STREQ(small, "SCN");
}

// ---- reading the model directory ----

struct DirectoryCase {
    const char *what;
    std::vector<const char *> fixtures;
    std::vector<std::pair<std::string, uint16_t>> entries;  // in reading order
};

class CatalogueDirectory : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(CatalogueDirectory, ReadsTheEntries) {
    const DirectoryCase &c = GetParam();
    // This has to come first, because the next step deletes the whole model directory.
    discovery::require_sandbox();
    discovery::run(std::string("rm -rf '") + KAVRIN1_MODEL_DIR + "' && mkdir -p '" + KAVRIN1_MODEL_DIR + "'");
    for (const char *f : c.fixtures) {
        // A failed copy stops the test here, since it would otherwise look like a reader that
        // skipped the file.
        ASSERT_EQ(discovery::run("cp -a " + discovery::fixture(f) + " '" + KAVRIN1_MODEL_DIR + "/'"), 0) << f;
    }
    Catalogue cat({});
    EXPECT_EQ(scan_model_directory(cat.address()), 0);
    ASSERT_NE(cat.get(), nullptr);
    // This must be an assertion that ends the test, because the loop below indexes the list by the
    // expected count.
    ASSERT_EQ(cat.get()->count, static_cast<int>(c.entries.size())) << c.what;
    for (size_t i = 0; i < c.entries.size(); ++i) {
        EXPECT_EQ(cat.entry(i).name, c.entries[i].first) << c.what;
        EXPECT_EQ(cat.entry(i).pid, c.entries[i].second) << c.what;
    }
    EXPECT_EQ(discovery::guard_text(cat.get()), "LAST");
}

// The section header has to be the first line, so a file with it on the second gives no entries. A
// later header is just a rejected line, and the entries below it still count. An overlong line
// comes back in pieces that are parsed separately, which is how "Tail" becomes an entry of its
// own.
INSTANTIATE_TEST_SUITE_P(
    Files, CatalogueDirectory,
    ::testing::Values(
        DirectoryCase{"only lower-case .ini files that are not hidden",
                      {"names/.hidden.ini", "names/old.INI", "names/notes.txt", "names/a.ini"},
                      {{"SCN-100", 0x0100}}},
        DirectoryCase{"header on the second line", {"header-second-line.ini"}, {}},
        DirectoryCase{"comments, empty and CRLF lines",
                      {"comments-crlf.ini"},
                      {{"SCN-100", 0x0100}, {"SCN-200", 0x0200}, {"SCN-50F", 0x0050}}},
        DirectoryCase{"later section header rejected, reading goes on",
                      {"later-section.ini"},
                      {{"SCN-100", 0x0100}, {"SCN-200", 0x0200}}},
        DirectoryCase{"scrambled and plain lines",
                      {"scrambled.ini"},
                      {{"SCN-100", 0x0100}, {"SCN-200", 0x0200}, {"SCN-1000W", 0x1000}, {"SCN-50F", 0x0050}}},
        DirectoryCase{"a line over 239 characters is read in pieces",
                      {"long-line.ini"},
                      {{"SCN-100", 0x0100}, {"Tail", 0x0042}, {"SCN-200", 0x0200}}},
        DirectoryCase{"the sample models",
                      {"../../../packaging/models/kavrin1_usb.ini"},
                      {{"SCN-100", 0x0100}, {"SCN-200", 0x0200}}}));

TEST(CatalogueDirectoryMissing, LeavesTheListAsItWas) {
    discovery::no_models();
    Catalogue cat({"0x1,1,1,\"Kept\",0,0"});
    SD_LIST *before = cat.get();
    EXPECT_EQ(scan_model_directory(cat.address()), 0);
    // Comparing the pointers shows that the scan neither replaced nor emptied the list when it
    // found nothing to read.
    EXPECT_EQ(cat.get(), before);
    EXPECT_EQ(cat.get()->count, 1);
}

TEST(CatalogueDirectoryMissing, LogsEveryLineWithItsFile) {
    discovery::models_from({"later-section.ini"});
    discovery::TraceLog log;
    Catalogue cat({});
    scan_model_directory(cat.address());
    const std::string text = log.text();
    // The header line itself is expected in the log, so lines are traced whether or not they
    // produce an entry.
    EXPECT_NE(text.find(std::string("inifile=") + KAVRIN1_MODEL_DIR + "/later-section.ini  : [Support Model]"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[Other Section]"), std::string::npos);
}

TEST(CatalogueJunk, DirectoryFullOfJunkNeverCrashes) {
    discovery::require_sandbox();
    discovery::no_models();
    std::string binary = "[Support Model]\n";
    // The multiplier is odd, so each run of 256 steps goes through every byte value once,
    // including zero bytes and line ends, and the content is the same on each run.
    for (int i = 0; i < 5000; ++i) binary.push_back(static_cast<char>((i * 131 + 7) & 0xff));
    std::string scrambled_junk = "[Support Model]\n";
    // Each round writes three short forms: one changing character from '!' to 'z' with empty
    // fields, the bare "?#", and "?#x".
    for (int i = 0; i < 300; ++i) scrambled_junk += "?#" + std::string(1, char('!' + i % 90)) + ",,,\"\"\n?#\n?#x\n";
    discovery::model_file("binary.ini", binary);
    discovery::model_file("empty.ini", "");
    discovery::model_file("header-only.ini", "[Support Model]");
    discovery::model_file("scrambled-junk.ini", scrambled_junk);
    discovery::model_file("huge.ini", "[Support Model]\n" + std::string(100000, ',') + "\n" + std::string(70000, '"'));
    // The decimal digits are again read as hexadecimal, so the highest id is 0x999. That fits 16
    // bits, and all 1000 lines are valid entries.
    discovery::model_file("many.ini", [] {
        std::string s = "[Support Model]\n";
        for (int i = 0; i < 1000; ++i)
            s += "0x" + std::to_string(i % 9999) + ",1,1,\"Many" + std::to_string(i) + "\"\n";
        return s;
    }());
    // A directory whose name passes the file name rule must not upset the scan either.
    discovery::run(std::string("mkdir -p '") + KAVRIN1_MODEL_DIR + "/dir.ini'");
    Catalogue cat({});
    EXPECT_EQ(scan_model_directory(cat.address()), 0);
    ASSERT_NE(cat.get(), nullptr);
    // Only a lower bound is certain, because some of the junk may happen to parse as an entry.
    EXPECT_GE(cat.get()->count, 1000);
    EXPECT_LE(cat.get()->count, cat.get()->capacity);
    EXPECT_EQ(discovery::guard_text(cat.get()), "LAST");
}

}  // namespace
