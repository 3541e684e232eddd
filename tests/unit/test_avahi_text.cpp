// The checks every text from the network passes: which bytes count as clean UTF-8
// text, where a cut may fall, how the trace escapes the rest.
#include <string>

#include <gtest/gtest.h>

#include "mdns_text.h"

namespace {

TEST(MdnsText, CleanCharacters) {
    const struct {
        std::string bytes;
        bool clean;
    } cases[] = {
        {"A", true},
        {"\xc3\xbc", true},          // ü
        {"\xe6\x97\xa5", true},      // 日
        {"\xf0\x9f\x98\x80", true},  // an emoji, four bytes
        {"\x1b", false},
        {"\x7f", false},
        {"\xc2\x85", false},          // NEL, a C1 control
        {"\xc2\xa0", true},           // no-break space, the first character after C1
        {"\xc0\xaf", false},          // overlong '/'
        {"\xe0\x80\xaf", false},      // overlong, three bytes
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xc3", false},              // lead byte alone
        {"\xbc", false},              // continuation byte alone
        {"\xff", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(mdns_text::is_clean(c.bytes.data(), c.bytes.size()), c.clean);
        // Escaped, anything is clean; clean text is escaped as it is.
        const std::string e = mdns_text::escaped(c.bytes.c_str()).c_str();
        EXPECT_TRUE(mdns_text::is_clean(e.c_str()));
        if (c.clean) {
            EXPECT_EQ(e, c.bytes);
        }
    }
    EXPECT_STREQ(mdns_text::escaped("a\\b\n\xc3").c_str(), "a\\\\b\\x0a\\xc3");
}

TEST(MdnsText, CutsFallBetweenCharacters) {
    const std::string buero = "Drucker und Scanner im 3. OG B\xc3\xbcro";
    EXPECT_EQ(mdns_text::cut_length(buero.c_str(), 31), 30u);  // not inside the ü
    EXPECT_EQ(mdns_text::cut_length(buero.c_str(), 32), 32u);
    EXPECT_EQ(mdns_text::cut_length("ab\xe6\x97\xa5", 4), 2u);
    EXPECT_EQ(mdns_text::cut_length("ab\xe6\x97\xa5", 5), 5u);
    EXPECT_EQ(mdns_text::cut_length("short", 31), 5u);
    const std::string empty;
    EXPECT_EQ(mdns_text::cut_length(empty.c_str(), 31), 0u);
}

TEST(MdnsText, CleanCopyReplacesWhatIsNoText) {
    char out[16];
    EXPECT_FALSE(mdns_text::clean_copy(out, sizeof out, "a\x1b[2J\xff", 6));
    EXPECT_STREQ(out, "a?[2J?");
    EXPECT_TRUE(mdns_text::clean_copy(out, sizeof out, "B\xc3\xbcro", 5));
    EXPECT_STREQ(out, "B\xc3\xbcro");
    // A character that does not fit whole is left out, never cut.
    char small[4];
    mdns_text::clean_copy(small, sizeof small, "ab\xc3\xbc", 4);
    EXPECT_STREQ(small, "ab");
}

}  // namespace
