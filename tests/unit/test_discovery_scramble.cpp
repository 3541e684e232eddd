// The scrambled-line decoder and its encoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scramble.h"

namespace {

// Exercises the line scrambler from both sides. encode writes "?#", two key characters and then
// the scrambled body, and decode (in place) or decode_sub (into a second buffer) takes that prefix
// off and restores the text. The first tests run full round trips; the later ones pin what a round
// trip cannot show, such as unmarked lines, the length limit and the arithmetic of the scramble_
// functions. The tests share no state, so their order does not matter.
constexpr int FIRST_PRINTABLE = 0x20;
constexpr int LAST_PRINTABLE = 0x7e;

// Five bytes are added to the plain size: four for the prefix and one for the terminator. The text
// must hold no NUL, because it goes in as a C string and the result is cut at the first NUL.
std::string encoded(const std::string &plain, char k1, char k2) {
    std::vector<char> out(plain.size() + 5);
    EXPECT_EQ(encode(plain.c_str(), k1, k2, out.data()), 0);
    return out.data();
}

// Decodes in a heap buffer of exactly the line's size, so a read past its end shows.
std::string decoded(const std::string &line, int *rc = nullptr) {
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    const int r = decode(buf.data());
    if (rc) *rc = r;
    return buf.data();
}

// Starts at 1 because a NUL would end the C string, which leaves 255 codes.
std::string every_code() {
    std::string s;
    for (int c = 1; c < 256; ++c) s.push_back(static_cast<char>(c));
    return s;
}

TEST(Scramble, RoundTripsEveryCodeUnderEveryKeyPair) {
    // The transformation is per character, so one line holding every code covers them all.
    const std::string plain = every_code();
    std::vector<char> out(plain.size() + 5);
    std::vector<char> back(plain.size() + 5);
    for (int k1 = 1; k1 < 256; ++k1) {
        for (int k2 = 1; k2 < 256; ++k2) {
            ASSERT_EQ(encode(plain.c_str(), static_cast<char>(k1), static_cast<char>(k2), out.data()), 0);
            // 255 codes plus the prefix make 259. A shorter length would mean that scrambling had
            // produced a NUL inside the line.
            ASSERT_EQ(std::strlen(out.data()), plain.size() + 4);
            ASSERT_EQ(decode_sub(out.data(), back.data()), 0);
            ASSERT_EQ(std::string(back.data()), plain) << "keys " << k1 << " " << k2;
        }
    }
}

TEST(Scramble, RoundTripsRandomLines) {
    // The fixed seed gives the same lines on every run, so a failure can be repeated.
    std::mt19937 rng(20261218);
    for (int i = 0; i < 2000; ++i) {
        // Lengths run from 0 to 299, so with its prefix the longest line has 303 characters and
        // stays under the decoder's limit of 496.
        std::string plain(rng() % 300, ' ');
        for (char &c : plain) c = static_cast<char>(1 + rng() % 255);
        const char k1 = static_cast<char>(1 + rng() % 255);
        const char k2 = static_cast<char>(1 + rng() % 255);
        // Starts at a value that is neither 0 nor -1, so a result that was never stored cannot
        // pass for a real one.
        int rc = -2;
        EXPECT_EQ(decoded(encoded(plain, k1, k2), &rc), plain);
        EXPECT_EQ(rc, 0);
    }
}

TEST(Scramble, ScrambledTextStaysPrintableAndOtherBytesPassThrough) {
    const std::string plain = every_code();
    for (const auto &[k1, k2] : std::vector<std::pair<char, char>>{{'K', 'v'}, {'\x01', '\xff'}, {'~', ' '}}) {
        const std::string s = encoded(plain, k1, k2);
        for (size_t i = 0; i < plain.size(); ++i) {
            // Going through unsigned char keeps codes from 0x80 up positive where char is signed,
            // so the range test and the comparison below work on 0 to 255.
            const int p = static_cast<unsigned char>(plain[i]);
            // The body starts after the four prefix characters, so plain[i] corresponds to s[i +
            // 4].
            const int c = static_cast<unsigned char>(s[i + 4]);
            if (p >= FIRST_PRINTABLE && p <= LAST_PRINTABLE) {
                EXPECT_TRUE(c >= FIRST_PRINTABLE && c <= LAST_PRINTABLE) << p << " -> " << c;
            } else {
                EXPECT_EQ(c, p);
            }
        }
    }
}

TEST(Scramble, LinesWithoutTheMarkerPassUnchanged) {
    // Near misses of the marker: its halves alone, reversed, or preceded by another character. It
    // counts only as the first two characters of the line.
    const std::vector<std::string> lines = {
        "[Support Model]\n",
        "#?0x0100,105,1,\"SCN-100\",0,0",
        "?x0x0100",
        "??#abc",
        "#",
        "?",
        "",
        "#?",
        "0x0100,105,1,\"SCN-100\",0,0\r\n",
        "\x80\xff binary \x01",
        " ?#leading space",
    };
    for (const std::string &line : lines) {
        int rc = -2;
        EXPECT_EQ(decoded(line, &rc), line);
        EXPECT_EQ(rc, 0);
        // Nothing is removed or added here, so the line's own size and a terminator are enough.
        std::vector<char> out(line.size() + 1);
        EXPECT_EQ(decode_sub(line.c_str(), out.data()), 0);
        EXPECT_EQ(std::string(out.data()), line);
    }
}

TEST(Scramble, MarkerWithoutKeysYieldsEmptyText) {
    // The marker alone already makes it a scrambled line. With a key missing the result is empty
    // text and 0, not the line passed through.
    for (const std::string line : {"?#", "?#a"}) {
        int rc = -2;
        EXPECT_EQ(decoded(line, &rc), "") << line;
        EXPECT_EQ(rc, 0);
    }
    EXPECT_EQ(decoded("?#ab"), "");
}

TEST(Scramble, LineBreakStaysAtTheEnd) {
    // Line feed and carriage return lie below 0x20, so they are not scrambled and a line read from
    // a file keeps its ending.
    const std::string s = encoded("0x0100,105,1,\"SCN-100\",0,0\n", 'Q', 'z');
    EXPECT_EQ(s.back(), '\n');
    EXPECT_EQ(decoded(s), "0x0100,105,1,\"SCN-100\",0,0\n");
    EXPECT_EQ(decoded(encoded("a\r\n", 'Q', 'z')), "a\r\n");
}

TEST(Scramble, DecodesUpTo496CharactersOnly) {
    // The limit counts the whole line, prefix included: 496 characters carry a body of 492. At 497
    // decode returns -1 and leaves the buffer as it was.
    struct Case {
        size_t length;
        int rc;
        bool changed;
    };
    for (const Case &c : {Case{495, 0, true}, Case{496, 0, true}, Case{497, -1, false}, Case{600, -1, false}}) {
        const std::string body(c.length - 4, 'x');
        const std::string line = encoded(body, 'A', 'B');
        ASSERT_EQ(line.size(), c.length);
        int rc = -2;
        const std::string out = decoded(line, &rc);
        EXPECT_EQ(rc, c.rc) << c.length;
        EXPECT_EQ(out, c.changed ? body : line) << c.length;
    }
}

TEST(Scramble, KeysOfOneSumDifferOnlyInTheOffset) {
    // Same variant: every body character decodes to the same code shifted by one
    // constant (modulo the range size).
    const int range = LAST_PRINTABLE - FIRST_PRINTABLE + 1;
    std::string body;
    for (int c = FIRST_PRINTABLE; c <= LAST_PRINTABLE; ++c) body.push_back(static_cast<char>(c));
    // Both members of a pair have the same key sum: 131 for the first two pairs, 170 for "0z" and
    // 193 for "Kv", which leave 3, 2 and 1 modulo 8.
    const std::vector<std::pair<std::string, std::string>> pairs = {{"AB", "BA"},
                                                                    {"AB", "@C"},
                                                                    {"0z", "z0"},
                                                                    {"Kv", "Sn"}};
    for (const auto &[a, b] : pairs) {
        ASSERT_EQ((a[0] + a[1]) % 8, (b[0] + b[1]) % 8);
        const std::string da = decoded("?#" + a + body);
        const std::string db = decoded("?#" + b + body);
        ASSERT_EQ(da.size(), body.size());
        // The remainder of a negative difference is negative in C++, so the range of 95 is added
        // before the second modulo: -3 becomes 92.
        const int shift = ((da[0] - db[0]) % range + range) % range;
        for (size_t i = 0; i < body.size(); ++i) {
            EXPECT_EQ(((da[i] - db[i]) % range + range) % range, shift) << a << " " << b << " at " << i;
        }
    }
}

TEST(Scramble, AddWrapsAtMostThreeTimesEachWay) {
    struct Case {
        int code, offset, expected;
    };
    const int w = LAST_PRINTABLE + 1 - FIRST_PRINTABLE;
    // The width is 95. 0x41 - 0x22 gives 0x1f, one below the range, and wraps to 0x7e. At the
    // upper end 0x7f is left alone and 0x80 is the first code to wrap, to 0x21.
    const std::vector<Case> cases = {
        {0x41, 0, 0x41},      {0x41, -0x21, 0x20},          {0x41, -0x22, 0x20 - 1 + w},
        {0x20, -3 * w, 0x20}, {0x20, -3 * w - 1, 0x20 - 1},  // a fourth correction is not made
        {0x7f, 0, 0x7f},      {0x7f, 1, 0x80 - w},          {0x20, 4 * w, 0x20 + w},
    };
    for (const Case &c : cases) EXPECT_EQ(scramble_add(c.code, c.offset), c.expected) << c.code << " " << c.offset;
}

TEST(Scramble, ExchangesArePermutationsOfTheRange) {
    int (*const swaps[])(int) = {scramble_swap1, scramble_swap2, scramble_swap3,
                                 scramble_swap4, scramble_swap5, scramble_swap6};
    for (auto swap : swaps) {
        std::vector<bool> hit(256, false);
        int moved = 0;
        for (int c = FIRST_PRINTABLE; c <= LAST_PRINTABLE; ++c) {
            const int x = swap(c);
            ASSERT_TRUE(x >= FIRST_PRINTABLE && x <= LAST_PRINTABLE);
            // 95 inputs that all land in the range without meeting twice must fill it, so no two
            // characters scramble to the same one.
            EXPECT_FALSE(hit[x]);
            hit[x] = true;
            EXPECT_LT(std::abs(x - c), 8);  // small groups of neighbours
            moved += x != c;
        }
        // A function that returned its argument would pass the checks above, so at least 81 of the
        // 95 codes have to move.
        EXPECT_GT(moved, 80);
        for (int c : {0, int('\n'), 0x7f, 0x80, 0xff}) EXPECT_EQ(swap(c), c);
    }
    for (int c = FIRST_PRINTABLE; c <= LAST_PRINTABLE; ++c) {
        // Applying it twice gives the code back, so the same function serves both directions.
        const int r = scramble_rev(c);
        EXPECT_TRUE(r >= FIRST_PRINTABLE && r <= LAST_PRINTABLE);
        EXPECT_EQ(scramble_rev(r), c);
    }
}

// A NUL key would end the string inside its own prefix, and the decoder could not reach the body.
TEST(Scramble, EncodeRefusesNulKeys) {
    char out[16];
    EXPECT_EQ(encode("abc", '\0', 'x', out), -1);
    EXPECT_EQ(encode("abc", 'x', '\0', out), -1);
}

}  // namespace
