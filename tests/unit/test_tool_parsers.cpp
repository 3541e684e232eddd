// The tool's readers and validators, case by case: what each input line or
// argument value becomes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tool.h"

namespace {

// An address is four decimal parts from 0 to 255 with single dots between them and nothing before
// or after. Leading zeros do not count against a part, so 0000255 passes as 255, while 256, a
// sign, a trailing space or a number too big for 32 bits is refused.
TEST(ToolAddress, DottedAddressRules) {
    struct Case {
        const char *address;
        bool valid;
    } cases[] = {
        {"192.168.1.20", true},  {"0.0.0.0", true},    {"255.255.255.255", true}, {"010.000.0.7", true},
        {"0000255.1.1.1", true}, {"1.2.3", false},     {"1.2.3.256", false},      {".1.2.3", false},
        {"1..2.3", false},       {"1.2.3.4.", false},  {"1.2.3.4.5", false},      {"1.2.3.x", false},
        {"1.2.3.-4", false},     {"", false},          {"1.2.34", false},         {"99999999999.1.1.1", false},
        {"1.2.3.4 ", false},     {"1.2.3.0004", true}, {"12.3.4", false},
    };
    for (const Case &c : cases) EXPECT_EQ(is_valid_dotted_address(c.address), c.valid) << c.address;
}

// Letters, digits, underscore and hyphen pass; spaces, punctuation and the bytes of a UTF-8 letter
// do not. The empty name passes too, so a caller that needs a name has to test for that
// separately.
TEST(ToolAddress, FriendlyNameCharacters) {
    for (const char *ok : {"Office", "office_2", "A-b_C-9", ""}) EXPECT_TRUE(is_valid_friendly_name(ok)) << ok;
    for (const char *bad : {"My Office", "a.b", "a/b", "a;b", "a\tb", "\"Q\"", "$(id)", "\xc3\xa9"})
        EXPECT_FALSE(is_valid_friendly_name(bad)) << bad;
}

// A control byte is shown as \x and two lowercase hex digits, tab and DEL included. Since a
// backslash is not escaped, a real escape byte and the four typed characters \x1b look the same
// when printed; has_control_character() tells them apart. Bytes from 0x80 up are left alone, as
// they belong to UTF-8 sequences.
TEST(ToolText, ControlCharactersEscaped) {
    struct Case {
        std::string text;
        const char *shown;
        bool control;
    } cases[] = {
        {"Office", "Office", false},
        {"\x1b[31mRed\x1b[0m", "\\x1b[31mRed\\x1b[0m", true},
        {std::string("a\0b", 3), "a\\x00b", true},
        {"\x01\x0b\x1f\x7f", "\\x01\\x0b\\x1f\\x7f", true},
        {"tab\there", "tab\\x09here", true},
        // Printable ASCII, a backslash and UTF-8 stay as they are.
        {" ~\\x1b", " ~\\x1b", false},
        {"B\xc3\xbcro \xe2\x80\x9c", "B\xc3\xbcro \xe2\x80\x9c", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printable(c.text), c.shown) << c.shown;
        EXPECT_EQ(has_control_character(c.text), c.control) << c.shown;
    }
}

// The return value only says that the line counts as an entry. An entry whose text does not fit
// the device pattern still returns true with its fields empty, so callers cannot take true to mean
// that a name or address was found. In the line with a, b, c and d, the fourth field is not an
// address key: the first three are kept and the address stays empty. The log= line, comments and
// section lines return false although they contain an equals sign.
TEST(ToolRegistry, LinesAsTheReaderSeesThem) {
    struct Case {
        const char *line;
        bool entry;
        NetEntry want;
    } cases[] = {
        {"DEVICE=Office , \"SCN-100\" , 0x3b19:0x100 , IP-ADDRESS=192.168.1.20 \n",
         true,
         {"Office", "\"SCN-100\"", "192.168.1.20", "", "0x3b19:0x100"}},
        {"DEVICE=Lab,\"SCN-1000W\",Unknown,NODENAME=KVN_0012AB\n",
         true,
         {"Lab", "\"SCN-1000W\"", "", "KVN_0012AB", "Unknown"}},
        // The IP form wins when both keys appear; its pattern then stops at NODENAME=.
        {"DEVICE=Both , M , I , NODENAME=N IP-ADDRESS=1.2.3.4\n", true, {"Both", "M", "", "", "I"}},
        {"DEVICE=NoAddress , M , I\n", true, {}},
        {"colour=blue\n", true, {}},
        {" DEVICE=Indented , M , I , IP-ADDRESS=1.2.3.4\n", true, {}},
        {"DEVICE=a,b,c,d,IP-ADDRESS=1.2.3.4\n", true, {"a", "b", "", "", "c"}},
        {"log=/tmp/kv_sane.log , 1 , w\n", false, {}},
        {"# DEVICE=x , m , i , IP-ADDRESS=1.2.3.4\n", false, {}},
        {"[net]=1\n", false, {}},
        {"\n", false, {}},
        {"no equals sign\n", false, {}},
        {"", false, {}},
    };
    for (const Case &c : cases) {
        // A fresh entry for each line, so that fields the parser leaves alone compare as empty.
        NetEntry e;
        EXPECT_EQ(parse_registry_line(c.line, e), c.entry) << c.line;
        EXPECT_EQ(e.name, c.want.name) << c.line;
        EXPECT_EQ(e.model, c.want.model) << c.line;
        EXPECT_EQ(e.ip, c.want.ip) << c.line;
        EXPECT_EQ(e.node, c.want.node) << c.line;
        EXPECT_EQ(e.id, c.want.id) << c.line;
    }
}

TEST(ToolRegistry, LongFieldsAreCutAndLongLinesSplit) {
    const std::string name(100, 'n');
    NetEntry e;
    // MAX_FIELD_TEXT must not exceed 100 here, or the name would be too short to be cut.
    ASSERT_TRUE(parse_registry_line(("DEVICE=" + name + " , m , i , NODENAME=" + name + "\n").c_str(), e));
    EXPECT_EQ(e.name, std::string(MAX_FIELD_TEXT, 'n'));
    EXPECT_EQ(e.node, std::string(MAX_FIELD_TEXT, 'n'));

    // 276 characters at a time: the tail of a long line is a line of its own.
    const std::string tail = "x=1";
    // The text before the padding has 41 characters, so the first piece ends after 235 of the 276
    // spaces. The other 41 spaces and x=1 form the second piece, which counts as an entry without
    // a name.
    const std::string text = "DEVICE=Long , m , i , IP-ADDRESS=1.2.3.4 " + std::string(276, ' ') + tail + "\n";
    // fmemopen() takes a non-const pointer, but mode "r" only reads. The stream uses the string's
    // own memory, so text has to live until fclose().
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<NetEntry> entries;
    read_registry_stream(f, entries);
    fclose(f);
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].ip, "1.2.3.4");
    EXPECT_EQ(entries[1].name, "");
}

// The index is right-aligned in three columns, and name and model are padded to 20 each. A node
// name is shown as N: and wins over an IP address, shown as I:; with neither, the line ends after
// the padding. The escaped name in the last case has five characters but is shown as eight, so 12
// spaces follow it.
TEST(ToolRegistry, ListColumns) {
    struct Case {
        NetEntry e;
        const char *want;
    } cases[] = {
        {{"Office", "\"SCN-100\"", "192.168.1.20", "", ""},
         "  0 Office              \"SCN-100\"           I:192.168.1.20\n"},
        {{"Lab", "M", "1.2.3.4", "KVN_1", ""}, "  0 Lab                 M                   N:KVN_1\n"},
        {{"eighteen_chars_abc", "M", "", "", ""}, "  0 eighteen_chars_abc  M                   \n"},
        {{"nineteen_chars_abcd", "M", "", "", ""}, "  0 nineteen_chars_abcd M                   \n"},
        {{}, "  0                                         \n"},
        // Columns are counted on the text as shown.
        {{"\x1b[1mA", "\"\x07\"", "", "KVN\x7f", ""}, "  0 \\x1b[1mA            \"\\x07\"              N:KVN\\x7f\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(format_net_entry(0, c.e), c.want);
    // An index wider than its column is printed in full and still followed by a space.
    EXPECT_EQ(format_net_entry(1234, {}).substr(0, 5), "1234 ");
}

// Only neighbouring lines that match byte for byte collapse, so the later a after b stays and a
// carriage return makes a difference. A last line without a newline gains one, but empty input
// stays empty.
TEST(ToolRegistry, RewriteCollapsesAdjacentDuplicates) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"", ""},
        {"a", "a\n"},
        {"a\na\nb\na\n", "a\nb\na\n"},
        {"\n\n\nx\n", "\nx\n"},
        {"a \na\n", "a \na\n"},  // trailing spaces make lines differ
        {"a\r\na\n", "a\r\na\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(join_collapsed(split_lines(c.in)), c.out) << c.in;
}

// Blanks are dropped even inside the quoted name, and an ID without a vendor part gets 0x3b19. A
// numeric field that is missing counts as 65535, whereas one that is present but not a number
// gives 0, or 0xffffffff for RE and WE. TYPE is the remainder by 100: 105 gives 5, a missing type
// gives 35, and -103 gives -3 because C++ keeps the sign. Of the fields after WE only three are
// kept.
TEST(ToolModels, ModelLines) {
    struct Case {
        const char *line;
        const char *listed;
    } cases[] = {
        {"0x3b19:0x0100,105,1,\"SCN-100\",600,600,Duplex,Flatbed,USB\n",
         "MODEL:\"SCN-100\",ID:0x3b19:0x100,TYPE:5,1,RE:0x258,WE:0x258 CM:Duplex,Flatbed,USB\n"},
        {"0x0200,103\n", "MODEL:,ID:0x3b19:0x200,TYPE:3,65535,RE:0xffff,WE:0xffff CM:,,\n"},
        {"0x0300,abc,,\"Bad numbers\",x,,a,b,c,d,e\n",
         "MODEL:\"Badnumbers\",ID:0x3b19:0x300,TYPE:0,0,RE:0xffffffff,WE:0xffffffff CM:a,b,c\n"},
        {" 0x05 00 , 1 0 5,1,\"SCN 500 Plus\"\r\n",
         "MODEL:\"SCN500Plus\",ID:0x3b19:0x500,TYPE:5,1,RE:0xffff,WE:0xffff CM:,,\n"},
        {"123,1,1,\"NoPrefix\"", "MODEL:\"NoPrefix\",ID:0x3b19:0xffff,TYPE:1,1,RE:0xffff,WE:0xffff CM:,,\n"},
        {"0x12:0x,1", "MODEL:,ID:0x12:0xffff,TYPE:1,65535,RE:0xffff,WE:0xffff CM:,,\n"},
        {"", "MODEL:,ID:0x3b19:0xffff,TYPE:35,65535,RE:0xffff,WE:0xffff CM:,,\n"},
        {"0x1,-103,-1", "MODEL:,ID:0x3b19:0x1,TYPE:-3,-1,RE:0xffff,WE:0xffff CM:,,\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(format_model_record(parse_model_line(c.line)), c.listed) << c.line;
    EXPECT_EQ(parse_model_line("0x1,103").type_hundreds, 1);
    // The missing type again: 65535 / 100 = 655.
    EXPECT_EQ(parse_model_line("0x1").type_hundreds, 655);

    const std::string name(200, 'N');
    EXPECT_EQ(parse_model_line(("0x1,1,1," + name + "," + "1,1," + name).c_str()).name.size(), 127u);
    // The cut name must not shift the fields behind it: the seventh field still arrives as cm[0],
    // with a limit of its own.
    EXPECT_EQ(parse_model_line(("0x1,1,1," + name + "," + "1,1," + name).c_str()).cm[0].size(), 63u);
}

// Records count only between the [Support Model] line and the next section line. Words after the
// header and blanks before a section, comment or record line make no difference, so 0x1 and 0x4
// are left out and the tab-indented 0x3 is read.
TEST(ToolModels, SectionRules) {
    const std::string text = "0x1,1,1,\"Before\"\n"
                             "[Support Model] trailing words\n"
                             "  # indented comment\n"
                             "\t\n"
                             "\n"
                             "0x2,1,1,\"One\"\n"
                             "\t0x3,1,1,\"Two\"\n"
                             "  [Other]\n"
                             "0x4,1,1,\"After\"\n";
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<ModelRecord> records;
    read_model_stream(f, records);
    fclose(f);
    // The blank line of a tab alone is not empty after the tab is skipped: it is "\n".
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "\"One\"");
    EXPECT_EQ(records[1].name, "\"Two\"");
}

}  // namespace
