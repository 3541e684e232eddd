// The browse callbacks driven with synthesised Avahi arguments: TXT rules, limits of
// what the network sends, resolver life and the end of the poll loop.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <avahi-common/address.h>

#include "mdns_browse.h"
#include "mdns_text.h"
#include "avahi_fake_lookup.h"
#include "avahi_test_util.h"

namespace {

using avahi_test::txt;

// Whether the running poll loop ends within half a second from now, with its timeouts run:
// the browse ends a moment after its last event.
bool loop_ends() {
    // Ten iterations of at most 50 ms each make up the half second, so a loop that is not told to
    // quit costs the test up to that long. An iteration may also come back before its 50 ms are
    // over, once an event or a timeout has been run, so half a second is the upper bound.
    for (int i = 0; i < 10; ++i) {
        const int r = avahi_simple_poll_iterate(avahi_simple_poll, 50);
        // Avahi returns 0 to go on, 1 once a quit was requested and a negative number on error. A
        // failing poll therefore stops the wait at once but is reported as false, not as an ended
        // loop.
        if (r != 0) return r == 1;
    }
    return false;
}

// Gives each test a new device list and a context pointing to it, so that the callbacks can be
// called directly, without a daemon. What a callback did is then read from three places: the
// entries in context.list, the fake's records of resolvers requested and freed, and the log.
class Resolver : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake keeps its records outside the fixture. Without this reset, resolvers freed or
        // error codes set by an earlier test would still be there and the size checks below would
        // be wrong.
        fake_avahi::reset();
        context.list = create_avahi_device_list();
        context.client = fake_avahi::client();
        // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests can
        // use context.list without checking it again.
        ASSERT_NE(context.list, nullptr);
    }
    void TearDown() override { free_avahi_device_list(context.list); }

    // One FOUND report; the TXT list is freed afterwards as Avahi does.
    // Interface 1 is the loopback interface in every network namespace.
    void found(const std::string &name, const char *address, AvahiStringList *records, AvahiIfIndex interface = 1) {
        AvahiAddress a;
        // AVAHI_PROTO_UNSPEC lets this one helper take IPv4 and IPv6 text. The callback is told
        // AVAHI_PROTO_INET in both cases, so the real family of the address is found only in the
        // parsed structure.
        ASSERT_NE(avahi_address_parse(address, AVAHI_PROTO_UNSPEC, &a), nullptr) << address;
        callbackfunc__service_resolver(fake_avahi::resolver(), interface, AVAHI_PROTO_INET, AVAHI_RESOLVER_FOUND,
                                       name.c_str(),
                                       "_scanner._tcp", "local", "host.local", &a, 80, records,
                                       static_cast<AvahiLookupResultFlags>(0), &context);
        // The tests read the entries after this free, so the model text in an entry has to be a
        // copy. It also means that a list can be passed to found() only once.
        avahi_string_list_free(records);
    }

    // Value-initialised, so a test starts with resolving at 0 and pending at null; SetUp adds the
    // list and the client.
    AVAHI_BROWSE_CONTEXT context{};
};

// All cases feed one growing list, and each is judged by whether the count rises by exactly one.
// An accepted report must land behind the earlier ones, and a refused one must leave the count
// alone.
TEST_F(Resolver, TxtRules) {
    struct Case {
        const char *what;
        AvahiStringList *records;
        bool taken;
        const char *model;
    };
    // The length has to be given: "mfg=Kavrin" is 10 bytes, then come the NUL and the x, which
    // makes 12. Built from the literal alone, the string would stop at the NUL and be a perfectly
    // good maker record.
    const std::string zero_inside("mfg=Kavrin\0x", 12);
    // The maker has to match as a whole but in either case, while the key has to be lower case, as
    // the MDL row shows. A model of 63 characters is taken and one of 64 refuses the whole report,
    // so a model is never cut. A null model means that the entry is expected but its model is not
    // compared.
    const Case cases[] = {
        {"upper-case maker", txt({"mfg=KAVRIN", "mdl=SCN-100"}), true, "SCN-100"},
        {"lower-case maker, model first", txt({"mdl=SCN-200", "mfg=kavrin"}), true, "SCN-200"},
        {"maker with more after it", txt({"mfg=Kavrin Inc", "mdl=SCN-100"}), false, ""},
        {"maker word only as prefix", txt({"mfg=Kavri", "mdl=SCN-100"}), false, ""},
        {"no maker record", txt({"mdl=SCN-100"}), false, ""},
        {"no records at all", nullptr, false, ""},
        {"maker record with a NUL inside", txt({zero_inside, "mdl=SCN-100"}), false, ""},
        {"key in another case is no model", txt({"mfg=Kavrin", "MDL=SCN-100"}), true, ""},
        {"later model replaces earlier", txt({"mdl=SCN-100", "mfg=Kavrin", "mdl=SCN-200"}), true, "SCN-200"},
        {"empty model", txt({"mfg=Kavrin", "mdl="}), true, ""},
        {"model text kept as sent", txt({"mfg=Kavrin", "mdl=Kavrin SCN-100 series"}), true, "Kavrin SCN-100 series"},
        {"model of 63", txt({"mfg=Kavrin", "mdl=" + std::string(63, 'A')}), true, nullptr},
        {"model of 64", txt({"mfg=Kavrin", "mdl=" + std::string(64, 'A')}), false, ""},
        {"model far beyond a TXT string", txt({"mfg=Kavrin", "mdl=" + std::string(5000, 'A')}), false, ""},
        {"empty and bare records", txt({"", "mfg", "mdl", "=", "mfg=Kavrin", "mdl=SCN-50F"}), true, "SCN-50F"},
    };
    int address = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Serves twice: as the count to compare with and, since entries are appended, as the index
        // of the new entry. The ASSERT on the count must come before that index is used.
        const int before = context.list->count;
        const std::string ip = "10.0.0." + std::to_string(address++);
        found(c.what, ip.c_str(), c.records);
        ASSERT_EQ(context.list->count, before + (c.taken ? 1 : 0));
        if (c.taken) {
            const AVAHI_DEVICE_ENTRY &e = context.list->entry[before];
            if (c.model != nullptr) {
                EXPECT_STREQ(e.model, c.model);
            }
            EXPECT_EQ(e.address, ip);
            EXPECT_STREQ(e.name, c.what);
        }
        // The resolver has to be freed exactly once whether the report was taken or refused.
        // Clearing the record afterwards lets the next case expect 1 again instead of a running
        // total.
        ASSERT_EQ(fake_avahi::freed_resolvers.size(), 1u);
        fake_avahi::freed_resolvers.clear();
    }
}

// A name of 127 characters is kept whole, and one of 128 drops the report instead of being cut.
// The two reports differ otherwise only in their address, so the name length alone decides.
TEST_F(Resolver, NameLimit) {
    found(std::string(127, 'n'), "10.0.0.1", txt({"mfg=Kavrin", "mdl=SCN-100"}));
    found(std::string(128, 'n'), "10.0.0.2", txt({"mfg=Kavrin", "mdl=SCN-100"}));
    ASSERT_EQ(context.list->count, 1);
    EXPECT_EQ(strlen(context.list->entry[0].name), 127u);
}

// A scanner entry holds 31 characters of address: a longer IPv6 text is skipped with a
// log line rather than cut into another host's address; the same scanner still
// comes by its IPv4 address.
TEST_F(Resolver, AddressTooLongForAnEntryIsSkipped) {
    avahi_test::start_log();
    const struct {
        const char *address;
        bool taken;
    } cases[] = {
        {"2001:db8:123:5678:9abc:def0:0:1", true},           // 31 characters
        {"2001:db8:1234:5678:9abc:def0:0:1", false},         // 32
        {"2001:1234:5678:9abc:def0:1234:5678:9abc", false},  // 39, the longest there is
        {"192.168.1.20", true},
    };
    for (const auto &c : cases) found("Office", c.address, txt({"mfg=Kavrin", "mdl=SCN-100"}));
    // Collecting the addresses first lets a single comparison check which reports were kept, that
    // nothing else was added and that they stand in the order of arrival.
    std::vector<std::string> kept;
    for (int i = 0; i < context.list->count; ++i) kept.emplace_back(context.list->entry[i].address);
    EXPECT_EQ(kept, (std::vector<std::string>{"2001:db8:123:5678:9abc:def0:0:1", "192.168.1.20"}));
    const std::string log = avahi_test::read_log();
    // Checks both directions: a refused address must have its skip line, and an accepted one, such
    // as the text of exactly 31 characters, must not have one.
    for (const auto &c : cases) {
        const std::string line = std::string("callbackfunc__service_resolver -> 'Office': address ") + c.address +
                                 " is longer than 31 characters: skipped\n";
        EXPECT_EQ(log.find(line) != std::string::npos, !c.taken) << c.address << "\n" << log;
    }
    // Four reports were answered, two of them skipped, and a skipped one must give its resolver
    // back too.
    EXPECT_EQ(fake_avahi::freed_resolvers.size(), 4u);
}

// The program keeps every report of the maker: which of two services on one address
// is offered depends on the models, which the backend decides before it de-duplicates.
TEST_F(Resolver, SameAddressTwiceIsSentTwice) {
    // The unknown model comes first on purpose. If the callback kept only the first report for an
    // address, XYZ-9 would stay and SCN-200, the model that could be offered, would be lost.
    found("first", "192.168.1.20", txt({"mfg=Kavrin", "mdl=XYZ-9"}));
    found("second", "192.168.1.20", txt({"mfg=Kavrin", "mdl=SCN-200"}));
    ASSERT_EQ(context.list->count, 2);
    EXPECT_STREQ(context.list->entry[0].model, "XYZ-9");
    EXPECT_STREQ(context.list->entry[1].model, "SCN-200");
    EXPECT_STREQ(context.list->entry[1].address, "192.168.1.20");
}

// A link-local address reaches the scanner only through its interface, so the zone goes
// with it; without an interface name, or too long for an entry, it is not offered.
TEST_F(Resolver, LinkLocalAddressKeepsItsZone) {
    avahi_test::start_log();
    found("near", "fe80::a8bb:ccff:fedd:ee01", txt({"mfg=Kavrin", "mdl=SCN-100"}));
    // The index 99999 stands for an interface that does not exist, so no name can be found for the
    // zone and the address could not be reached through the entry.
    found("nowhere", "fe80::21", txt({"mfg=Kavrin", "mdl=SCN-100"}), 99999);
    found("global", "2001:db8::21", txt({"mfg=Kavrin", "mdl=SCN-100"}));
    // The address alone has 30 characters and would fit. With "%lo" added it has 33, over the
    // limit of 31, so the length has to be checked after the zone is appended.
    found("wide", "fe80::a8bb:ccff:fedd:ee01:1234", txt({"mfg=Kavrin", "mdl=SCN-100"}));
    ASSERT_EQ(context.list->count, 2);
    EXPECT_STREQ(context.list->entry[0].address, "fe80::a8bb:ccff:fedd:ee01%lo");
    // This report came in on interface 1 as well, but the address is not link-local and so gets no
    // zone.
    EXPECT_STREQ(context.list->entry[1].address, "2001:db8::21");
    const std::string log = avahi_test::read_log();
    EXPECT_NE(log.find("mDNS browse: not offered nowhere: link-local address fe80::21 has no interface name\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("mDNS browse: not offered wide: address fe80::a8bb:ccff:fedd:ee01:1234%lo is longer than 31 "
                       "characters\n"),
              std::string::npos)
        << log;
}

// Text from the network reaches the list clean and the trace escaped, byte for byte:
// one service is one line whatever its name holds.
TEST_F(Resolver, HostileTexts) {
    // The texts are std::string rather than plain pointers because the last case carries a NUL
    // inside its model, which a pointer would cut off.
    struct Case {
        std::string name;
        std::string model;
        const char *entry_name;  // null: not offered
        const char *line;        // the trace line expected, without the module prefix
    };
    // An unclean name is repaired and still offered, while an unclean model refuses the report. In
    // a name each control character or stray byte becomes one question mark: the two stray bytes
    // of "bad" give two, but the two bytes c2 85 form one control character and give one. In the
    // trace, a newline in the name shows as \x0a.
    const Case cases[] = {
        {"Esc\x1b[2J\x1b]0;pwned\x07", "SCN-100", "Esc?[2J?]0;pwned?", nullptr},
        {"two\nlines", "SCN-100", "two?lines", nullptr},
        {"bad\xff\xc3", "SCN-100", "bad??", nullptr},
        {"c1\xc2\x85", "SCN-100", "c1?", nullptr},
        {"back\\slash", "SCN-100", "back\\slash", nullptr},
        {"B\xc3\xbcro", "SCN-100", "B\xc3\xbcro", nullptr},
        {"inject\n", "SCN-100\nmdl=SCN-200", nullptr,
         "mDNS browse: not offered inject\\x0a: model text is not UTF-8 free of control characters\n"},
        {"raw", "SCN-\xff", nullptr, "mDNS browse: not offered raw: model text is not UTF-8 free of control characters\n"},
        {"nul", std::string("SCN-100\0x", 9), nullptr,
         "mDNS browse: not offered nul: model text is not UTF-8 free of control characters\n"},
    };
    avahi_test::start_log();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string address = "10.0.0." + std::to_string(++n);
        found(c.name, address.c_str(), txt({"mfg=Kavrin", "mdl=" + c.model}));
        const int count = context.list->count;
        if (c.entry_name != nullptr) {
            ASSERT_GT(count, 0);
            EXPECT_STREQ(context.list->entry[count - 1].name, c.entry_name);
            EXPECT_EQ(context.list->entry[count - 1].address, address);
        } else if (count > 0) {
            EXPECT_NE(context.list->entry[count - 1].address, address);
        }
        if (c.line != nullptr) {
            const std::string log = avahi_test::read_log();
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
    }
    // All texts are clean here, so this line shows the reason given for a foreign maker rather
    // than for bad bytes.
    found("Other Maker", "10.0.0.99", txt({"mfg=Acme", "mdl=SCN-100"}));
    const std::string log = avahi_test::read_log();
    EXPECT_NE(log.find("mDNS browse: not offered Other Maker: maker text is not Kavrin\n"), std::string::npos) << log;
    // Every byte of the trace is clean text or a line break.
    for (size_t i = 0; i < log.size(); ++i) {
        // Line breaks have to be passed over before the check, because a newline is itself a
        // control character and would be reported as unclean.
        if (log[i] == '\n') continue;
        const size_t len = mdns_text::clean_char(reinterpret_cast<const unsigned char *>(log.data() + i),
                                                 log.size() - i);
        ASSERT_GT(len, 0u) << "byte " << i << " of\n" << log;
        // The loop header adds one more, so a character of two bytes moves i by 1 here and by 1
        // there. Stepping byte by byte would land on a continuation byte and fail on good text.
        i += len - 1;
    }
}

// The loop runs on after ALL_FOR_NOW until every resolver started has answered,
// including those started after it, and a quiet spell has passed.
TEST_F(Resolver, LoopEndsOnceEveryFoundServiceIsResolved) {
    // The poll object is a global that the test has to create before the first event and free at
    // the end; it is not handed over through the context.
    avahi_simple_poll = avahi_simple_poll_new();
    ASSERT_NE(avahi_simple_poll, nullptr);
    auto event = [&](AvahiBrowserEvent e) {
        callbackfunc__service_browser(fake_avahi::browser(), 1, AVAHI_PROTO_INET, e, "x", "_scanner._tcp", "local",
                                      static_cast<AvahiLookupResultFlags>(0), &context);
    };
    // A failed answer counts as an answer, so neither an address nor TXT records are needed to
    // bring the number of open resolvers down.
    auto answer = [&] {
        callbackfunc__service_resolver(fake_avahi::resolver(), 1, AVAHI_PROTO_INET, AVAHI_RESOLVER_FAILURE, "x",
                                       "_scanner._tcp", "local", nullptr, nullptr, 0, nullptr,
                                       static_cast<AvahiLookupResultFlags>(0), &context);
    };
    auto ended = [&] { return loop_ends(); };
    // The open resolvers go 1 with this event, 2 after the second NEW, 1 after the first answer
    // and 0 after the second. ALL_FOR_NOW arrives while one is open, so it must be remembered: it
    // is not sent again, yet the last answer has to end the loop.
    event(AVAHI_BROWSER_NEW);
    event(AVAHI_BROWSER_ALL_FOR_NOW);
    EXPECT_FALSE(ended());
    event(AVAHI_BROWSER_NEW);
    answer();
    EXPECT_FALSE(ended());
    answer();
    EXPECT_TRUE(ended());
    EXPECT_EQ(context.resolving, 0);
    // Nothing may be left pending in the context once the loop has ended, since the poll object is
    // freed next.
    EXPECT_EQ(context.pending, nullptr);
    avahi_simple_poll_free(avahi_simple_poll);
    avahi_simple_poll = nullptr;
}

TEST_F(Resolver, FailureIsLoggedAndFreesTheResolver) {
    avahi_test::start_log();
    // Set before the call, because the callback's log line takes its error text from the client.
    // The expected line is built with avahi_strerror too, so it does not depend on the library's
    // wording.
    fake_avahi::client_error = AVAHI_ERR_TIMEOUT;
    // Maker and model would be accepted in a FOUND report. The list must stay empty all the same,
    // because the event is a failure and has no address.
    AvahiStringList *records = txt({"mfg=Kavrin", "mdl=SCN-100"});
    callbackfunc__service_resolver(fake_avahi::resolver(), 2, AVAHI_PROTO_INET, AVAHI_RESOLVER_FAILURE, "Office",
                                   "_scanner._tcp", "local", nullptr, nullptr, 0, records,
                                   static_cast<AvahiLookupResultFlags>(0), &context);
    avahi_string_list_free(records);
    EXPECT_EQ(context.list->count, 0);
    EXPECT_EQ(fake_avahi::freed_resolvers.size(), 1u);
    const std::string want = std::string("callbackfunc__service_resolver -> AVAHI_RESOLVER_FAILURE:'Office' : "
                                         "type='_scanner._tcp' : domainname='local': ") +
                             avahi_strerror(AVAHI_ERR_TIMEOUT) + "\n";
    EXPECT_NE(avahi_test::read_log().find(want), std::string::npos) << avahi_test::read_log();
}

TEST_F(Resolver, WithoutContextOrResolverNothingHappens) {
    AvahiAddress a;
    avahi_address_parse("10.0.0.1", AVAHI_PROTO_UNSPEC, &a);
    // One list serves all three calls, so it is freed after the last one and found() cannot be
    // used here.
    AvahiStringList *records = txt({"mfg=Kavrin", "mdl=SCN-100"});
    callbackfunc__service_resolver(fake_avahi::resolver(), 2, AVAHI_PROTO_INET, AVAHI_RESOLVER_FOUND, "x", "t", "d",
                                   "h", &a, 80, records, static_cast<AvahiLookupResultFlags>(0), nullptr);
    callbackfunc__service_resolver(nullptr, 2, AVAHI_PROTO_INET, AVAHI_RESOLVER_FOUND, "x", "t", "d", "h", &a, 80,
                                   records, static_cast<AvahiLookupResultFlags>(0), &context);
    // Null texts from a misbehaving library must not crash either.
    callbackfunc__service_resolver(fake_avahi::resolver(), 2, AVAHI_PROTO_INET, AVAHI_RESOLVER_FOUND, nullptr, nullptr,
                                   nullptr, nullptr, &a, 80, records, static_cast<AvahiLookupResultFlags>(0), &context);
    avahi_string_list_free(records);
    // Only the third call is complete and frees its resolver. The first call has a resolver but no
    // context and must leave it alone; otherwise this would be 2.
    EXPECT_EQ(fake_avahi::freed_resolvers.size(), 1u);
    ASSERT_EQ(context.list->count, 1);
    EXPECT_STREQ(context.list->entry[0].name, "");
}

TEST_F(Resolver, BrowserStartsOneResolverPerReport) {
    avahi_test::start_log();
    // The same service is reported once for IPv4 and once for IPv6. Each report needs its own
    // resolver with the interface and protocol it came with; merging them would lose one way to
    // the scanner.
    const struct {
        AvahiIfIndex interface;
        AvahiProtocol protocol;
    } reports[] = {{2, AVAHI_PROTO_INET}, {2, AVAHI_PROTO_INET6}};
    for (const auto &r : reports) {
        callbackfunc__service_browser(fake_avahi::browser(), r.interface, r.protocol, AVAHI_BROWSER_NEW, "Office",
                                      "_scanner._tcp", "local", static_cast<AvahiLookupResultFlags>(0), &context);
    }
    ASSERT_EQ(fake_avahi::resolver_requests.size(), 2u);
    EXPECT_EQ(context.resolving, 2);
    for (size_t i = 0; i < 2; ++i) {
        const auto &q = fake_avahi::resolver_requests[i];
        EXPECT_EQ(q.interface, reports[i].interface);
        EXPECT_EQ(q.protocol, reports[i].protocol);
        EXPECT_EQ(q.name, "Office");
        EXPECT_EQ(q.type, "_scanner._tcp");
        EXPECT_EQ(q.domain, "local");
        // The address family is left open, whichever protocol the report came through, so the
        // answer may hold an IPv4 or an IPv6 address.
        EXPECT_EQ(q.aprotocol, AVAHI_PROTO_UNSPEC);
        EXPECT_EQ(q.callback, &callbackfunc__service_resolver);
        // The resolver callback gets the list and the count of open resolvers only through this
        // pointer.
        EXPECT_EQ(q.userdata, &context);
    }
    // Their answers (the fake hands out one resolver object) end the waiting.
    for (int i = 0; i < 2; ++i) {
        callbackfunc__service_resolver(fake_avahi::resolver(), 2, AVAHI_PROTO_INET, AVAHI_RESOLVER_FAILURE, "Office",
                                       "_scanner._tcp", "local", nullptr, nullptr, 0, nullptr,
                                       static_cast<AvahiLookupResultFlags>(0), &context);
    }
    EXPECT_EQ(context.resolving, 0);

    // From here on no resolver can be created, and the log line has to carry the client's error
    // text.
    fake_avahi::fail_resolver_new = true;
    fake_avahi::client_error = AVAHI_ERR_NO_MEMORY;
    callbackfunc__service_browser(fake_avahi::browser(), 2, AVAHI_PROTO_INET, AVAHI_BROWSER_NEW, "Lobby",
                                  "_scanner._tcp", "local", static_cast<AvahiLookupResultFlags>(0), &context);
    callbackfunc__service_browser(fake_avahi::browser(), 2, AVAHI_PROTO_INET, AVAHI_BROWSER_REMOVE, "Lobby",
                                  "_scanner._tcp", "local", static_cast<AvahiLookupResultFlags>(0), &context);
    const std::string log = avahi_test::read_log();
    EXPECT_NE(log.find(std::string("callbackfunc__service_browser-> AVAHI_BROWSER_NEW: 'Lobby': ") +
                       avahi_strerror(AVAHI_ERR_NO_MEMORY) + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("callbackfunc__service_browser -> AVAHI_BROWSER_REMOVE:service='Lobby' : "
                       "type='_scanner._tcp': domainname='local'\n"),
              std::string::npos)
        << log;

    // Without a context or a browser no resolver is started.
    fake_avahi::fail_resolver_new = false;
    callbackfunc__service_browser(fake_avahi::browser(), 2, AVAHI_PROTO_INET, AVAHI_BROWSER_NEW, "x", "t", "d",
                                  static_cast<AvahiLookupResultFlags>(0), nullptr);
    callbackfunc__service_browser(nullptr, 2, AVAHI_PROTO_INET, AVAHI_BROWSER_NEW, "x", "t", "d",
                                  static_cast<AvahiLookupResultFlags>(0), &context);
    // Still the two requests from the start: the failed creation is not in the fake's record,
    // REMOVE asks for no resolver, and the last two calls return without one.
    EXPECT_EQ(fake_avahi::resolver_requests.size(), 2u);
}

// Which events end the poll loop: a fresh poll object reports a pending quit on its next iteration.
TEST_F(Resolver, BrowserEventsThatEndTheLoop) {
    // ALL_FOR_NOW can end the loop here because this test starts no resolver, so there is no
    // answer to wait for.
    const struct {
        AvahiBrowserEvent event;
        bool ends;
    } cases[] = {{AVAHI_BROWSER_ALL_FOR_NOW, true},
                 {AVAHI_BROWSER_FAILURE, true},
                 {AVAHI_BROWSER_CACHE_EXHAUSTED, false},
                 {AVAHI_BROWSER_REMOVE, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.event);
        avahi_test::start_log();
        // Each case needs a new poll object, since a quit requested in one case would otherwise be
        // seen by the next.
        avahi_simple_poll = avahi_simple_poll_new();
        ASSERT_NE(avahi_simple_poll, nullptr);
        callbackfunc__service_browser(fake_avahi::browser(), 2, AVAHI_PROTO_INET, c.event, "x", "_scanner._tcp",
                                      "local", static_cast<AvahiLookupResultFlags>(0), &context);
        EXPECT_EQ(loop_ends(), c.ends);
        avahi_simple_poll_free(avahi_simple_poll);
        avahi_simple_poll = nullptr;
        if (c.event == AVAHI_BROWSER_FAILURE) {
            EXPECT_NE(avahi_test::read_log().find(std::string("callbackfunc__service_browser -> "
                                                              "AVAHI_BROWSER_FAILURE:") +
                                                  avahi_strerror(fake_avahi::client_error) + "\n"),
                      std::string::npos);
        }
    }
    // With no loop running the events are harmless.
    callbackfunc__service_browser(fake_avahi::browser(), 2, AVAHI_PROTO_INET, AVAHI_BROWSER_ALL_FOR_NOW, "x", "t", "d",
                                  static_cast<AvahiLookupResultFlags>(0), &context);
}

// Uses no fixture because the client callback is given neither a list nor a context; the fake
// therefore has to be reset by hand.
TEST(AvahiClientCallback, FailureEndsTheLoop) {
    fake_avahi::reset();
    fake_avahi::client_error = AVAHI_ERR_DISCONNECTED;
    const struct {
        AvahiClientState state;
        bool ends;
    } cases[] = {{AVAHI_CLIENT_FAILURE, true}, {AVAHI_CLIENT_S_RUNNING, false}, {AVAHI_CLIENT_CONNECTING, false}};
    for (const auto &c : cases) {
        avahi_test::start_log();
        avahi_simple_poll = avahi_simple_poll_new();
        callbackfunc__client_new(fake_avahi::client(), c.state, nullptr);
        // One iteration without any waiting is enough: a client failure asks for the quit
        // directly, without the quiet spell that follows the last browse event.
        EXPECT_EQ(avahi_simple_poll_iterate(avahi_simple_poll, 0), c.ends ? 1 : 0) << c.state;
        avahi_simple_poll_free(avahi_simple_poll);
        avahi_simple_poll = nullptr;
        const std::string log = avahi_test::read_log();
        EXPECT_NE(log.find("callbackfunc__client_new\n"), std::string::npos);
        EXPECT_EQ(log.find(std::string("callbackfunc__client_new->AVAHI_CLIENT_FAILURE: ") +
                           avahi_strerror(AVAHI_ERR_DISCONNECTED) + "\n") != std::string::npos,
                  c.ends);
    }
}

}  // namespace
