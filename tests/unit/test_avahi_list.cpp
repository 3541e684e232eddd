// The mDNS device list: limits, one entry per address text, growth with the lock in place.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mdns_list.h"
#include "avahi_test_util.h"

namespace {

// Checks the list that collects scanners found over mDNS: what it accepts, how it recognises a
// known address, how it grows and how its lock behaves. ListGuard creates a list for each test and
// frees it at scope end, also when an assertion leaves early. Registering hands back the list
// whether or not the entry was taken, so the tests judge by count, by the stored entries and by
// the trace log, which start_log must open before the call being checked.
struct ListGuard {
    AVAHI_DEVICE_LIST *list = create_avahi_device_list();
    ~ListGuard() { free_avahi_device_list(list); }
};

// The size field counts the bytes of the entry slots alone, without the list header.
TEST(AvahiList, CreatedEmptyWithSixteenSlots) {
    ListGuard g;
    ASSERT_NE(g.list, nullptr);
    EXPECT_EQ(g.list->capacity, 16);
    EXPECT_EQ(g.list->count, 0);
    EXPECT_EQ(g.list->size, 16 * static_cast<int>(sizeof(AVAHI_DEVICE_ENTRY)));
}

// The longest accepted texts are 63 characters for the model, 39 for the address and 127 for the
// name.
TEST(AvahiList, LengthLimits) {
    struct Case {
        size_t model, address, name;
        bool taken;
        const char *log;  // expected trace line of a rejection
    };
    // Each single-field rejection is one character over its limit, with the other two at theirs,
    // so the log line names the field at fault. Empty texts are accepted.
    const Case cases[] = {
        {63, 39, 127, true, nullptr},
        {64, 39, 127, false, "register_avahi_device_list: ERROR Invalid model "},
        {63, 40, 127, false, "register_avahi_device_list: ERROR Invalid IP "},
        {63, 39, 128, false, "register_avahi_device_list: ERROR Invalid name "},
        {0, 0, 0, true, nullptr},
        {300, 1, 1, false, "register_avahi_device_list: ERROR Invalid model "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + "/" + std::to_string(c.address) + "/" + std::to_string(c.name));
        avahi_test::start_log();
        ListGuard g;
        const std::string model(c.model, 'm'), address(c.address, '1'), name(c.name, 'n');
        EXPECT_EQ(register_avahi_device_list(model.c_str(), address.c_str(), name.c_str(), g.list), g.list);
        // Stops here on a mismatch, before entry[0] is read from a list that may be empty.
        ASSERT_EQ(g.list->count, c.taken ? 1 : 0);
        if (c.taken) {
            EXPECT_EQ(g.list->entry[0].model, model);
            EXPECT_EQ(g.list->entry[0].address, address);
            EXPECT_EQ(g.list->entry[0].name, name);
        } else {
            EXPECT_NE(avahi_test::read_log().find(c.log), std::string::npos) << avahi_test::read_log();
        }
    }
}

// The 64-character model is refused between two good entries; the third then takes slot 1, leaving
// no gap.
TEST(AvahiList, RejectedServiceLeavesListInUse) {
    ListGuard g;
    const std::string long_model(64, 'X');
    register_avahi_device_list("SCN-100", "10.0.0.1", "first", g.list);
    register_avahi_device_list(long_model.c_str(), "10.0.0.2", "bad", g.list);
    register_avahi_device_list("SCN-200", "10.0.0.3", "third", g.list);
    ASSERT_EQ(g.list->count, 2);
    EXPECT_STREQ(g.list->entry[0].name, "first");
    EXPECT_STREQ(g.list->entry[1].name, "third");
}

// For a repeated address the first registration wins: "second" is dropped and the entry keeps both
// the name "first" and the model SCN-100.
TEST(AvahiList, OneEntryPerAddressText) {
    ListGuard g;
    register_avahi_device_list("SCN-100", "192.168.1.20", "first", g.list);
    register_avahi_device_list("SCN-200", "192.168.1.20", "second", g.list);
    // The same scanner seen over IPv6 has another address text, so another entry.
    register_avahi_device_list("SCN-100", "fe80::1", "first", g.list);
    register_avahi_device_list("SCN-100", "192.168.1.2", "prefix", g.list);
    ASSERT_EQ(g.list->count, 3);
    EXPECT_STREQ(g.list->entry[0].name, "first");
    EXPECT_STREQ(g.list->entry[0].model, "SCN-100");
    EXPECT_STREQ(g.list->entry[1].address, "fe80::1");
    EXPECT_STREQ(g.list->entry[2].address, "192.168.1.2");

    // Lookup compares the whole text and its case: neither a longer nor a shorter address matches,
    // and FE80::1 does not find fe80::1.
    const struct {
        const char *address;
        int found;
    } lookups[] = {{"192.168.1.20", 1}, {"192.168.1.2", 1}, {"192.168.1.200", 0},
                   {"192.168.1.", 0},   {"FE80::1", 0},     {"", 0}};
    for (const auto &l : lookups) EXPECT_EQ(check_sane_avahi_device_in_list(l.address, g.list), l.found) << l.address;
    EXPECT_EQ(check_sane_avahi_device_in_list("192.168.1.20", nullptr), 0);
}

// Capacity grows by 16 when a full list gets another entry: 16 to 32 at the 17th, 32 to 48 at the
// 33rd, so 40 services end at 48.
TEST(AvahiList, GrowthKeepsEveryEntryAndTheLock) {
    ListGuard g;
    pthread_mutex_t *const lock = &g.list->lock;
    constexpr int kServices = 40;
    for (int i = 0; i < kServices; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(register_avahi_device_list(("M" + n).c_str(), ("10.0.0." + n).c_str(), ("svc" + n).c_str(), g.list),
                  g.list);
        // Index 15 is the sixteenth entry: it fills the last slot without growing the list.
        if (i == 15) {
            EXPECT_EQ(g.list->capacity, 16);
        }
        if (i == 16) {
            EXPECT_EQ(g.list->capacity, 32);
        }
    }
    EXPECT_EQ(g.list->capacity, 48);
    EXPECT_EQ(g.list->size, 48 * static_cast<int>(sizeof(AVAHI_DEVICE_ENTRY)));
    ASSERT_EQ(g.list->count, kServices);
    for (int i = 0; i < kServices; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(g.list->entry[i].model, "M" + n);
        EXPECT_EQ(g.list->entry[i].address, "10.0.0." + n);
        EXPECT_EQ(g.list->entry[i].name, "svc" + n);
    }
    // A lock that moved during growth would leave waiting threads on the old address.
    EXPECT_EQ(&g.list->lock, lock);

    // The lock is recursive: a holder may register, growth included, without deadlock,
    // and another thread waits until the holder lets go.
    ListGuard h;
    ASSERT_EQ(EnterCriticalSection(&h.list->lock), 0);
    // Twenty entries pass the 16 slots, so the list grows while this thread holds the lock.
    for (int i = 0; i < 20; ++i) {
        register_avahi_device_list("SCN-100", ("10.1.0." + std::to_string(i)).c_str(), "held", h.list);
    }
    std::atomic<int> seen{-1};
    std::thread other([&] {
        EnterCriticalSection(&h.list->lock);
        seen = h.list->count;
        LeaveCriticalSection(&h.list->lock);
    });
    // The 21st entry goes in before the lock is released, so the other thread reads 21 however the
    // two are scheduled.
    register_avahi_device_list("SCN-100", "10.1.1.1", "last", h.list);
    ASSERT_EQ(LeaveCriticalSection(&h.list->lock), 0);
    // Joining first guarantees that seen has been written; -1 would mean it never was.
    other.join();
    EXPECT_EQ(seen, 21);
    EXPECT_EQ(h.list->capacity, 32);
}

// Without a list, registering logs an error and returns null, while freeing accepts null and
// returns 0.
TEST(AvahiList, NoList) {
    avahi_test::start_log();
    EXPECT_EQ(register_avahi_device_list("SCN-100", "10.0.0.1", "x", nullptr), nullptr);
    EXPECT_NE(avahi_test::read_log().find("register_avahi_device_list: ERROR Invalid list 1 \n"), std::string::npos);
    EXPECT_EQ(free_avahi_device_list(nullptr), 0);
}

TEST(AvahiList, CountBeyondCapacityIsRefused) {
    ListGuard g;
    avahi_test::start_log();
    // With 16 slots this makes the count 17, the pair of numbers the log line must show.
    g.list->count = g.list->capacity + 1;  // a damaged header must not lead to a write
    register_avahi_device_list("SCN-100", "10.0.0.1", "x", g.list);
    EXPECT_EQ(g.list->count, g.list->capacity + 1);
    EXPECT_NE(avahi_test::read_log().find("register_avahi_device_list: ERROR Invalid list 2 num = 17 max= 16\n"),
              std::string::npos);
    // Puts a valid count back before the guard frees the list.
    g.list->count = 0;
}

}  // namespace
