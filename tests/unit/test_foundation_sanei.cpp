// SANE utility routines: status texts, constraints, configuration-file helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "bugchk.h"
#include "foundation_util.h"
#include "sanei.h"

namespace {

TEST(StatusText, KnownAndUnknownCodes) {
    // Codes are kept as int so that rows can go beyond the enumeration. For such a code the text
    // is built from the number, with INT_MIN, 11 characters long, as the longest one to fit.
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {SANE_STATUS_GOOD, "Success"},
        {SANE_STATUS_UNSUPPORTED, "Operation not supported"},
        {SANE_STATUS_CANCELLED, "Operation was cancelled"},
        {SANE_STATUS_DEVICE_BUSY, "Device busy"},
        {SANE_STATUS_INVAL, "Invalid argument"},
        {SANE_STATUS_EOF, "End of file reached"},
        {SANE_STATUS_JAMMED, "Document feeder jammed"},
        {SANE_STATUS_NO_DOCS, "Document feeder out of documents"},
        {SANE_STATUS_COVER_OPEN, "Scanner cover is open"},
        {SANE_STATUS_IO_ERROR, "Error during device I/O"},
        {SANE_STATUS_NO_MEM, "Out of memory"},
        {SANE_STATUS_ACCESS_DENIED, "Access to resource has been denied"},
        {12, "Unknown SANE status code 12"},
        {-1, "Unknown SANE status code -1"},
        {INT_MIN, "Unknown SANE status code -2147483648"},
    };
    for (const auto &c : cases) {
        const char *t = sane_strstatus(static_cast<SANE_Status>(c.code));
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, c.text) << c.code;
    }
}

// The descriptor keeps only the address of the range, so the range must outlive the descriptor.
SANE_Option_Descriptor range_option(const SANE_Range *r) {
    SANE_Option_Descriptor d{};
    d.type = SANE_TYPE_INT;
    d.size = sizeof(SANE_Word);
    d.constraint_type = SANE_CONSTRAINT_RANGE;
    d.constraint.range = r;
    return d;
}

TEST(Constrain, Range) {
    // A value is first held to the limits, then rounded to the nearest step counted from min, with
    // halves going up: in 10..100 by 4, 12 lies halfway between 10 and 14 and becomes 14, while 11
    // becomes 10. If rounding passes max, the last full step counts: 1000 is held to 100 and ends
    // at 98, which is 10 + 22 * 4.
    const struct {
        SANE_Word min, max, quant, in, out;
        bool inexact;
    } cases[] = {
        {0, 100, 0, 150, 100, true},
        {0, 100, 0, 50, 50, false},
        {0, 100, 0, -5, 0, true},
        {0, 100, 0, 100, 100, false},
        {10, 100, 4, 13, 14, true},
        {10, 100, 4, 12, 14, true},
        {10, 100, 4, 11, 10, true},
        {10, 100, 4, 14, 14, false},
        {10, 100, 4, 9, 10, true},
        // Width no multiple of the step: rounding up must not leave the range.
        {0, 10, 4, 10, 8, true},
        {0, 10, 4, 9, 8, true},
        {0, 10, 4, 11, 8, true},
        {10, 100, 4, 100, 98, true},
        {10, 100, 4, 1000, 98, true},
        {0, 2, 4, 2, 0, true},
        {-100, 100, 10, -47, -50, true},
        {-100, 100, 10, -44, -40, true},
        // Fixed-point millimetres, as the geometry options use them.
        {SANE_FIX(0), SANE_FIX(215.9), SANE_FIX(1), SANE_FIX(215.9), SANE_FIX(215), true},
        // Extremes must not overflow.
        {INT_MIN, INT_MAX, 1000, INT_MAX, INT_MIN + 1000 * ((static_cast<long long>(INT_MAX) - INT_MIN) / 1000), true},
        {INT_MIN, INT_MAX, 0, INT_MIN, INT_MIN, false},
    };
    // The width of the widest row, 4294967295, does not fit an int, hence the long long in its
    // expected value: 4294967 whole steps of 1000 lead from INT_MIN to 2147483352.
    for (const auto &c : cases) {
        const SANE_Range r{c.min, c.max, c.quant};
        const auto d = range_option(&r);
        SANE_Word v[2] = {c.in, 12345};
        // Starts with another flag set, so that the test notices if the call overwrites the word
        // instead of adding its own flag.
        SANE_Word info = SANE_INFO_RELOAD_PARAMS;
        EXPECT_EQ(sanei_constrain_value(&d, v, &info), SANE_STATUS_GOOD);
        EXPECT_EQ(v[0], c.out) << c.min << ".." << c.max << " q " << c.quant << " in " << c.in;
        EXPECT_EQ(info, SANE_INFO_RELOAD_PARAMS | (c.inexact ? SANE_INFO_INEXACT : 0)) << c.in;
        EXPECT_EQ(v[1], 12345) << "only the first word is examined";
        // Without an info word the value is corrected all the same.
        SANE_Word w = c.in;
        EXPECT_EQ(sanei_constrain_value(&d, &w, nullptr), SANE_STATUS_GOOD);
        EXPECT_EQ(w, c.out);
    }
}

TEST(Constrain, WordList) {
    // The first word is the count of the values that follow, so 3 is not itself a choice and must
    // be refused although it stands in the array.
    const SANE_Word list[] = {3, 75, 150, 300};
    // A count of 0 leaves no choices; the value 0 must not match the count.
    const SANE_Word empty[] = {0};
    SANE_Option_Descriptor d{};
    d.type = SANE_TYPE_INT;
    d.size = sizeof(SANE_Word);
    d.constraint_type = SANE_CONSTRAINT_WORD_LIST;
    const struct {
        const SANE_Word *list;
        SANE_Word value;
        SANE_Status status;
    } cases[] = {
        {list, 150, SANE_STATUS_GOOD},  {list, 75, SANE_STATUS_GOOD}, {list, 300, SANE_STATUS_GOOD},
        {list, 200, SANE_STATUS_INVAL}, {list, 3, SANE_STATUS_INVAL}, {empty, 0, SANE_STATUS_INVAL},
    };
    for (const auto &c : cases) {
        d.constraint.word_list = c.list;
        SANE_Word v = c.value;
        SANE_Word info = 0;
        EXPECT_EQ(sanei_constrain_value(&d, &v, &info), c.status) << c.value;
        EXPECT_EQ(v, c.value) << "never changed";
        EXPECT_EQ(info, 0);
    }
}

TEST(Constrain, StringList) {
    // A value matches without regard to case, either in full or as the beginning of exactly one
    // entry, and is then replaced by the entry's own spelling: LINE becomes Lineart. An empty text
    // begins all three entries and is refused.
    const SANE_String_Const modes[] = {"Color", "Gray", "Lineart", nullptr};
    // One entry begins the other here. A full match wins, so gray gives Gray; gr fits both and is
    // refused; gray1 fits Gray16 alone.
    const SANE_String_Const grays[] = {"Gray", "Gray16", nullptr};
    const SANE_String_Const none[] = {nullptr};
    const struct {
        const SANE_String_Const *list;
        // Bytes the option declares, terminator included: Color needs 6, so completing co fails
        // with 4.
        int size;
        const char *value;
        SANE_Status status;
        const char *result;
    } cases[] = {
        {modes, 8, "gray", SANE_STATUS_GOOD, "Gray"},
        {modes, 8, "Gray", SANE_STATUS_GOOD, "Gray"},
        {modes, 8, "co", SANE_STATUS_GOOD, "Color"},
        {modes, 8, "LINE", SANE_STATUS_GOOD, "Lineart"},
        {modes, 8, "x", SANE_STATUS_INVAL, "x"},
        {modes, 8, "", SANE_STATUS_INVAL, ""},
        {modes, 8, "Colour", SANE_STATUS_INVAL, "Colour"},
        {grays, 8, "gray", SANE_STATUS_GOOD, "Gray"},
        {grays, 8, "gr", SANE_STATUS_INVAL, "gr"},
        {grays, 8, "GRAY16", SANE_STATUS_GOOD, "Gray16"},
        {grays, 8, "gray1", SANE_STATUS_GOOD, "Gray16"},
        {none, 8, "Gray", SANE_STATUS_INVAL, "Gray"},
        // A completion that would not fit the option's buffer is refused.
        {modes, 4, "co", SANE_STATUS_INVAL, "co"},
    };
    for (const auto &c : cases) {
        SANE_Option_Descriptor d{};
        d.type = SANE_TYPE_STRING;
        d.size = c.size;
        d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
        d.constraint.string_list = c.list;
        char value[16] = {};
        strcpy(value, c.value);
        SANE_Word info = 0;
        EXPECT_EQ(sanei_constrain_value(&d, value, &info), c.status) << c.value;
        EXPECT_STREQ(value, c.result) << c.value;
        // Completion or a change of case is not reported as inexact.
        EXPECT_EQ(info, 0) << c.value;
    }
}

TEST(Constrain, OtherTypesAcceptAnything) {
    SANE_Option_Descriptor d{};
    d.type = SANE_TYPE_BOOL;
    d.size = sizeof(SANE_Word);
    d.constraint_type = SANE_CONSTRAINT_NONE;
    // Neither SANE_FALSE nor SANE_TRUE, yet without a constraint it passes unchanged.
    SANE_Word v = 5;
    SANE_Word info = 0;
    EXPECT_EQ(sanei_constrain_value(&d, &v, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(info, 0);
}

TEST(ConfigText, ReadTrimsWhiteSpace) {
    const struct {
        const char *input;
        // Buffer size handed to the reader, one byte of which goes to the terminator; it may not
        // exceed the 64 bytes of buf below.
        int size;
        const char *first;  // nullptr: end of file
    } cases[] = {
        {"   key = value  \n", 64, "key = value"},
        {"\t\v\f\r\n", 64, ""},
        {"plain\r\n", 64, "plain"},
        {"", 64, nullptr},
        {"  abcdefgh\n", 6, "abc"},  // five characters read: two blanks and "abc"
    };
    for (const auto &c : cases) {
        // fmemopen refuses an empty buffer: an empty temporary file stands in.
        FILE *f = strlen(c.input) > 0 ? fmemopen(const_cast<char *>(c.input), strlen(c.input), "r") : tmpfile();
        ASSERT_NE(f, nullptr);
        char buf[64];
        memset(buf, 'Z', sizeof buf);
        const char *r = sanei_config_read(buf, c.size, f);
        // The end of the file is told apart from a blank line: the first gives a null pointer, the
        // second an empty string.
        if (c.first == nullptr) {
            EXPECT_EQ(r, nullptr) << c.input;
        } else {
            // The text must begin at buf itself, so leading blanks are removed by moving the text
            // to the front, not by returning a later address.
            ASSERT_EQ(r, buf) << c.input;
            EXPECT_STREQ(buf, c.first) << c.input;
        }
        fclose(f);
    }
}

TEST(ConfigText, SkipWhitespace) {
    EXPECT_EQ(sanei_config_skip_whitespace(nullptr), nullptr);
    const char *text = " \t\n x y";
    EXPECT_EQ(sanei_config_skip_whitespace(text), text + 4);
    const char *blank = "   ";
    // With nothing but blanks the result points at the terminator, not past it and not at null.
    EXPECT_EQ(sanei_config_skip_whitespace(blank), blank + 3);
    const char *none = "x";
    EXPECT_EQ(sanei_config_skip_whitespace(none), none);
}

TEST(ConfigText, GetString) {
    const struct {
        const char *input;
        const char *string;  // nullptr: no string
        // Counted from the start of the input to just after the word or closing quote: two blanks
        // and the five characters of the quoted text give 7. Blanks after it stay unread, and an
        // unterminated quote runs to the end, at 13.
        int rest;            // offset of the returned position
    } cases[] = {
        {"  \"a b\" rest", "a b", 7},
        {"\"unterminated", nullptr, 13},
        {"word next", "word", 4},
        {"  word", "word", 6},
        {"\"\" x", "", 2},
        {"", "", 0},
        {"   ", "", 3},
        {"tab\tsep", "tab", 3},
    };
    for (const auto &c : cases) {
        // An address that cannot be a result, so that the null expected for an unterminated quote
        // must have been stored by the call.
        char *s = reinterpret_cast<char *>(1);
        const char *pos = sanei_config_get_string(c.input, &s);
        EXPECT_EQ(pos, c.input + c.rest) << c.input;
        if (c.string == nullptr) {
            EXPECT_EQ(s, nullptr) << c.input;
        } else {
            ASSERT_NE(s, nullptr) << c.input;
            EXPECT_STREQ(s, c.string) << c.input;
        }
        free(s);  // the caller's copy comes from the system allocator
    }
}

// The search list is decided once per process, so every case runs in a child.
TEST(ConfigOpen, SearchList) {
    mkdir("/tmp/cfgA", 0755);
    mkdir("/tmp/cfgB", 0755);
    mkdir("/tmp/cwd", 0755);
    foundation::write_file("/tmp/cfgB/both.conf", "from B\n");
    foundation::write_file("/tmp/cwd/both.conf", "from cwd\n");
    foundation::write_file("/tmp/cwd/here.conf", "from cwd\n");
    foundation::write_file("/usr/local/etc/sane.d/sys.conf", "from system\n");
    // At trace level 4 the routine reports the paths it tries, and comparing them checks the order
    // of the search and not just the file found.
    const std::string attempt = "[sanei_config] sanei_config_open: attempting to open `";
    const struct {
        const char *what;
        // A trailing colon adds the default list, the current directory and then the system one.
        // In /tmp/cfgA:: the last colon does that, and the empty element before it yields /x.conf
        // in the root directory.
        const char *dirs;  // SANE_CONFIG_DIR, nullptr for unset
        const char *file;
        const char *content;  // nullptr: not found
        std::string trace;
    } cases[] = {
        {"colon appends the default list", "/tmp/cfgA:", "missing.conf", nullptr,
         attempt + "/tmp/cfgA/missing.conf'\n" + attempt + "./missing.conf'\n" + attempt +
             "/usr/local/etc/sane.d/missing.conf'\n" +
             "[sanei_config] sanei_config_open: could not find config file `missing.conf'\n"},
        {"first directory wins", "/tmp/cfgB:", "both.conf", "from B\n",
         attempt + "/tmp/cfgB/both.conf'\n[sanei_config] sanei_config_open: using file `/tmp/cfgB/both.conf'\n"},
        {"default list starts with the current directory", nullptr, "both.conf", "from cwd\n",
         attempt + "./both.conf'\n[sanei_config] sanei_config_open: using file `./both.conf'\n"},
        {"default list then the system directory", nullptr, "sys.conf", "from system\n",
         attempt + "./sys.conf'\n" + attempt +
             "/usr/local/etc/sane.d/sys.conf'\n[sanei_config] sanei_config_open: using file "
             "`/usr/local/etc/sane.d/sys.conf'\n"},
        {"without a colon only the given list", "/tmp/cfgA:/tmp/cfgB", "here.conf", nullptr,
         attempt + "/tmp/cfgA/here.conf'\n" + attempt + "/tmp/cfgB/here.conf'\n" +
             "[sanei_config] sanei_config_open: could not find config file `here.conf'\n"},
        {"empty value is the root directory", "", "x.conf", nullptr,
         attempt + "/x.conf'\n[sanei_config] sanei_config_open: could not find config file `x.conf'\n"},
        {"empty element", "/tmp/cfgA::", "x.conf", nullptr,
         attempt + "/tmp/cfgA/x.conf'\n" + attempt + "/x.conf'\n" + attempt + "./x.conf'\n" + attempt +
             "/usr/local/etc/sane.d/x.conf'\n" +
             "[sanei_config] sanei_config_open: could not find config file `x.conf'\n"},
    };
    for (const auto &c : cases) {
        const auto r = foundation::in_child([&c] {
            // Changing the directory in the child makes ./ mean /tmp/cwd there and leaves the
            // parent's directory as it was.
            if (chdir("/tmp/cwd") != 0) return 2;
            foundation::set_env("SANE_CONFIG_DIR", c.dirs);
            // Must be set before the first open, because the trace level is read then, together
            // with the search list.
            setenv("SANE_DEBUG_SANEI_CONFIG", "4", 1);
            FILE *f = sanei_config_open(c.file);
            if (f != nullptr) {
                char line[64];
                if (fgets(line, sizeof line, f) != nullptr) printf("%s", line);
                fclose(f);
            }
            return 0;
        });
        ASSERT_EQ(r.exit_code, 0) << c.what;
        EXPECT_EQ(r.out, c.content ? c.content : "") << c.what;
        EXPECT_EQ(r.err, "[sanei_debug] Setting debug level of sanei_config to 4.\n" + c.trace) << c.what;
    }
}

TEST(ConfigOpen, DecidedOnceAndQuietByDefault) {
    // Same file name, different content: C or D in the output shows which setting was in force.
    mkdir("/tmp/cfgC", 0755);
    mkdir("/tmp/cfgD", 0755);
    foundation::write_file("/tmp/cfgC/a.conf", "C\n");
    foundation::write_file("/tmp/cfgD/a.conf", "D\n");
    const auto r = foundation::in_child([] {
        unsetenv("SANE_DEBUG_SANEI_CONFIG");
        setenv("SANE_CONFIG_DIR", "/tmp/cfgC", 1);
        FILE *f = sanei_config_open("a.conf");
        if (f == nullptr) return 2;
        fclose(f);
        // Later changes of the environment have no effect.
        setenv("SANE_CONFIG_DIR", "/tmp/cfgD", 1);
        // If the level were read again, the second open would leave its trace in r.err, which must
        // stay empty.
        setenv("SANE_DEBUG_SANEI_CONFIG", "4", 1);
        f = sanei_config_open("a.conf");
        if (f == nullptr) return 3;
        char line[8] = {};
        if (fgets(line, sizeof line, f) == nullptr) return 4;
        fclose(f);
        printf("%s", line);
        // A null name gives a null result instead of a crash; the separate exit codes tell which
        // step failed.
        return sanei_config_open(nullptr) == nullptr ? 0 : 5;
    });
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "C\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
