// The setup checker's output: text from outside reaches the terminal and the JSON
// document as printable UTF-8, and a bug report's JSON parses whatever it holds.
#include <gtest/gtest.h>

#include "check.h"

namespace {

TEST(CheckReport, OutsideTextBecomesOnePrintableLine) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"SCN-100 Series", "SCN-100 Series"},
        {"line\nbreak\r", "line?break?"},
        {"\x1b[31mred", "?[31mred"},
        {"B\xc3\xbcro", "B\xc3\xbcro"},          // ü stays
        {"cut \xc3", "cut ?"},                    // a lead byte at the end
        {"\xc0\xaf", "??"},                       // overlong '/'
        {"\xed\xa0\x80", "???"},                  // a surrogate
        {"c1 \xc2\x85 end", "c1 ?? end"},         // NEL, a C1 control
        {"del\x7f", "del?"},
        {"\xf0\x9f\x96\xa8 printer", "\xf0\x9f\x96\xa8 printer"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.out, check::clean(c.in)) << c.in;
}

TEST(CheckReport, TextLinesAndOneFixPerRun) {
    check::Report r;
    r.ok("sane", "fine");
    r.problem("registry", "a:17: skipped", "remove one");
    r.problem("registry", "a:18: skipped", "remove one");
    r.problem("registry", "a:19: other", "edit it");
    EXPECT_EQ("OK      sane: fine\n"
              "PROBLEM registry: a:17: skipped\n"
              "PROBLEM registry: a:18: skipped\n"
              "        fix: remove one\n"
              "PROBLEM registry: a:19: other\n"
              "        fix: edit it\n",
              check::text_report(r));
}

TEST(CheckReport, JsonEscapesQuotesAndBackslashes) {
    check::Report r;
    r.problem("mdns", "\"Scan \\ Two\"\tnot offered", "register it");
    r.devices.push_back({"kavrin1:net1;dev0", "Kavrin", "o\"ffice", "SCN-1000W", 1});
    r.usable = 1;
    const std::string json = check::json_report(r);
    EXPECT_NE(json.find(R"("text": "\"Scan \\ Two\"?not offered", "fix": "register it")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("model": "o\"ffice")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("opens": true)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("usable": 1)"), std::string::npos) << json;
}

}  // namespace
