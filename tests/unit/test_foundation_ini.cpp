// Settings file readers: which line sets a key, and what reaches the caller.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bugchk.h"
#include "foundation_util.h"
#include "ini.h"

using foundation::settings;

namespace {

// One settings file with the number its key must give. An expected 0 stands for no matching line
// as well as for a matched value that does not convert, so only the row's file text tells the two
// apart.
struct IntCase {
    const char *what;
    const char *file;  // nullptr: no settings file
    const char *key;
    int expected;
};

// The line break counts towards the room for a value, although it is not part of the result: 15
// digits and the break are refused, 14 digits and the break are read as 42.
const std::string kLongDigits15 = "000000000000042";  // 15 characters: too long with its line break
const std::string kLongDigits14 = "00000000000042";   // 14 characters: the longest that fits

TEST(SettingsInt, MatchingRulesAndConversion) {
    const std::string fifteen = "LOG=" + kLongDigits15 + "\n";
    const std::string fourteen = "LOG=" + kLongDigits14 + "\n";
    // An over-long value still uses up the match. The LOG=4 below it is not consulted, and the
    // result is 0 rather than 4.
    const std::string too_long_then_again = "LOG=" + kLongDigits15 + "\nLOG=4\n";
    // A physical line longer than one piece: its continuation is examined on its own.
    const std::string continued = std::string(126, 'x') + "LOG=4\n";
    // A piece holds 126 characters. After 126 fillers the next piece starts with LOG=4 and
    // matches; after 125 the L still belongs to the first piece, the next one starts with OG=4,
    // and no key is found.
    const std::string continued_short = std::string(125, 'x') + "LOG=4\n";
    const IntCase cases[] = {
        {"first match wins", "name_type=2\nname_type=1\n", "name_type", 2},
        {"blanks around equals", "LOG = 3\n", "LOG", 0},
        {"blank before equals", "LOG =3\n", "LOG", 0},
        {"blank before key", " LOG=3\n", "LOG", 0},
        {"longer key does not set its prefix", "LOGFILE=3\n", "LOG", 0},
        {"prefix of the key does not match", "LO=3\n", "LOG", 0},
        {"keys are case-sensitive", "log=3\n", "LOG", 0},
        {"comment", "#LOG=3\n", "LOG", 0},
        {"comment then setting", "#LOG=3\nLOG=2\n", "LOG", 2},
        {"below a section header", "[backend]\nMEMCHK=2\n", "MEMCHK", 2},
        {"word value", "Browse=yes\n", "Browse", 0},
        {"switch on", "Browse=1\n", "Browse", 1},
        {"trailing garbage", "LOG=3x\n", "LOG", 3},
        {"leading blanks of the value", "LOG=  -7\n", "LOG", -7},
        {"plus sign", "LOG=+5\n", "LOG", 5},
        {"no leading digit", "LOG=x3\n", "LOG", 0},
        {"empty value", "LOG=\n", "LOG", 0},
        {"carriage return line end", "LOG=3\r\n", "LOG", 3},
        {"last line without a line break", "LOG=4", "LOG", 4},
        {"15 characters with a line break", fifteen.c_str(), "LOG", 0},
        {"14 characters with a line break", fourteen.c_str(), "LOG", 42},
        {"too long value still decides", too_long_then_again.c_str(), "LOG", 0},
        {"continuation of a long line", continued.c_str(), "LOG", 4},
        {"long line within one piece", continued_short.c_str(), "LOG", 0},
        {"no settings file", nullptr, "LOG", 0},
        {"empty file", "", "MEMCHK", 0},
    };
    for (const auto &c : cases) {
        settings(c.file);
        EXPECT_EQ(get_inifile_int(c.key, 0), c.expected) << c.what;
    }
    // Ends with no settings file, so that the last row's file does not reach later tests.
    settings(nullptr);
}

struct StringCase {
    const char *what;
    const char *file;
    const char *key;
    // Handed to the reader as the buffer size, and also the extent of the zero-fill check. It must
    // stay below the 300 bytes of the test's buffer, since the byte after it is examined.
    int size;
    const char *default_text;
    const char *expected;
};

TEST(SettingsString, ValuesDefaultsAndLengthLimits) {
    const std::string path150 = "/" + std::string(149, 'p');
    const std::string long_app = "SKEYAPP=" + path150 + "\n";
    // SKEYAPP= takes 8 of the 126 characters in a piece, which leaves 118 for the value: the slash
    // and 117 letters.
    const std::string first118 = path150.substr(0, 118);
    const StringCase cases[] = {
        {"plain value", "SKEYAPP=/usr/bin/xsane\n", "SKEYAPP", 256, nullptr, "/usr/bin/xsane"},
        {"carriage return kept", "SKEYAPP=/usr/bin/xsane\r\n", "SKEYAPP", 256, nullptr, "/usr/bin/xsane\r"},
        {"lone carriage return removed", "SKEYAPP=/usr/bin/xsane\r", "SKEYAPP", 256, nullptr, "/usr/bin/xsane"},
        {"value beyond one piece is cut", long_app.c_str(), "SKEYAPP", 256, nullptr, first118.c_str()},
        {"missing key gives the default", "OTHER=1\n", "K", 16, "dflt", "dflt"},
        {"missing key and no default", "OTHER=1\n", "K", 16, nullptr, ""},
        {"size-1 characters on a last line", "K=1234567", "K", 8, "d", "1234567"},
        {"size-1 characters with a line break", "K=1234567\n", "K", 8, "d", "d"},
        {"size-2 characters with a line break", "K=123456\n", "K", 8, "d", "123456"},
        {"too long, later line ignored", "K=123456789\nK=1\n", "K", 8, "d", "d"},
        {"value keeps inner blanks and equals", "K= a = b \n", "K", 16, nullptr, " a = b "},
        {"no file", nullptr, "K", 16, "x", "x"},
    };
    for (const auto &c : cases) {
        settings(c.file);
        char buf[300];
        // A non-zero filler, so that the terminating and filling zeros must come from the call,
        // and so that a write one past the size shows.
        memset(buf, 'Z', sizeof buf);
        ASSERT_EQ(get_inifile_string(c.key, buf, c.size, c.default_text), buf) << c.what;
        EXPECT_STREQ(buf, c.expected) << c.what;
        // The rest of the buffer is zero-filled, and nothing beyond it is touched.
        for (int i = static_cast<int>(strlen(c.expected)); i < c.size; ++i) ASSERT_EQ(buf[i], '\0') << c.what << i;
        EXPECT_EQ(buf[c.size], 'Z') << c.what;
    }
    settings(nullptr);
}

TEST(SettingsString, RefusedArgumentsReturnNullAndMarkTheError) {
    settings("K=1\n");
    // Level 1 sends error markers to standard error, where the capture below can count them.
    nLogFile = 1;
    char buf[8] = "keep";
    foundation::Capture err;
    EXPECT_EQ(get_inifile_string("K", buf, 0, nullptr), nullptr);
    // Seven characters and the terminator need 8 bytes, so this default is refused for size 4,
    // even though the file sets K, and accepted for size 8 in the next call.
    EXPECT_EQ(get_inifile_string("K", buf, 4, "toolong"), nullptr);
    EXPECT_EQ(get_inifile_string("K", buf, 8, "1234567"), buf);  // exactly fits
    const std::string text = err.text();
    nLogFile = 0;
    EXPECT_STREQ(buf, "1");
    // Two failures, two markers, no other output.
    size_t markers = 0;
    for (size_t at = text.find("DETECT ERROR @ini("); at != std::string::npos;
         at = text.find("DETECT ERROR @ini(", at + 1))
        ++markers;
    EXPECT_EQ(markers, 2u) << text;
    settings(nullptr);
}

TEST(SettingsString, FileIsReadAfreshAtEveryCall) {
    settings("Other=1\n");
    EXPECT_EQ(get_inifile_int("Other", 0), 1);
    settings("Other=0\n");
    // A reader that kept the first file's contents would give 1 here.
    EXPECT_EQ(get_inifile_int("Other", 0), 0);
    settings(nullptr);
}

}  // namespace
