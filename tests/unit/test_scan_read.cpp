// Image delivery: whole lines per read, the 32-byte margin, the 257-line cap, the
// three row layouts, buffers smaller than a line, and the debug dump of a page.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "option.h"
#include "scan_fake_core.h"

using namespace scan_test;

namespace {

struct Mode {
    const char *label;
    int row_bytes_per_pixel_x8;  // row bytes = ppl * this / 8, or bpl for 1-bit
};

// Runs the backend's SANE calls against a fake core: one_page() sets the options, gives the core a
// page and starts the job, read() wraps a single read call with an overrun check, and the tests
// compare lengths and bytes with what the page holds. core is declared before h, so it is built
// first and destroyed last, and the handle goes while the fake is still there.
class ImageDelivery : public ::testing::Test {
protected:
    FakeCore core;
    ScanHandle h{options_test::full_profile()};

    // One-page job in the given mode whose only page is already in the list.
    void one_page(const char *mode, FakePage p) {
        // A failed ASSERT_ returns from this helper only; the calling test runs on.
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optMode, mode));
        ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, "FlatBed"));
        // The list is filled before the start, which makes its first page the current one.
        core.pages = {p};
        ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
    }

    // Returns the call's status and copies the delivered bytes to out. The buffer is one byte
    // longer than max and that byte holds 0xEE, so a write past max shows up unless it writes 0xEE
    // itself. len must not be null when out is given: it sets how much is copied, whatever the
    // status.
    SANE_Status read(int max, SANE_Int *len, std::vector<unsigned char> *out = nullptr) {
        std::vector<unsigned char> buf(static_cast<size_t>(max) + 1, 0xEE);
        const SANE_Status st = sane_kavrin1_read(h.get(), buf.data(), max, len);
        EXPECT_EQ(0xEE, buf[static_cast<size_t>(max)]) << "wrote past max_length";
        if (out != nullptr) out->assign(buf.begin(), buf.begin() + *len);
        return st;
    }
};

// A colour row has three bytes per pixel. Tests for the other layouts overwrite bpl: ppl for gray,
// ppl / 8 rounded up for 1-bit, so 100 pixels give 13 bytes and 333 give 42.
FakePage colour_page(int ppl, int lines) {
    FakePage p = page(1);
    p.ppl = ppl;
    p.lines = lines;
    p.bpl = ppl * 3;
    return p;
}

// The first line needs only its own 300 bytes, which is why a 300-byte buffer works. A further
// line is added only while more than 300 + 32 bytes are left: after one line, 633 leaves 333 and
// takes a second, while 632 leaves 332 and stops.
TEST_F(ImageDelivery, ReadSizesFollowTheMargin) {
    struct Case {
        int buffer;
        std::vector<int> lengths;  // of the GOOD reads before EOF
    };
    const Case cases[] = {
        {1000, {900}},          {640, {600, 300}},
        {632, {300, 300, 300}},  // 32 bytes left after two lines is not more than 300 + 32
        {633, {600, 300}},      {300, {300, 300, 300}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.buffer);
        one_page("24bit Color[Fast]", colour_page(100, 3));
        std::vector<int> got;
        SANE_Int len = 0;
        SANE_Status st;
        while ((st = read(c.buffer, &len)) == SANE_STATUS_GOOD) got.push_back(len);
        EXPECT_EQ(SANE_STATUS_EOF, st);
        EXPECT_EQ(0, len);
        EXPECT_EQ(c.lengths, got);
        // The same handle serves the next case, so this job has to end before one_page() starts
        // another.
        sane_kavrin1_cancel(h.get());
    }
}

// Reads a three-line page in three ways: the first line with a buffer of exactly its size, the
// second in pieces, the third with room to spare. A 13-byte line read 5 bytes at a time arrives as
// 5, 5 and 3.
TEST_F(ImageDelivery, BufferSmallerThanALineGetsItInPieces) {
    struct Case {
        const char *mode;
        FakePage page;
        int small;
        int line;
    };
    FakePage gray = colour_page(100, 3);
    gray.bpl = 100;
    FakePage bw = colour_page(100, 3);
    bw.bpl = 13;
    const Case cases[] = {
        {"24bit Color[Fast]", colour_page(100, 3), 299, 300},
        {"24bit Color[Fast]", colour_page(100, 3), 1, 300},
        {"True Gray", gray, 99, 100},
        {"Black & White", bw, 5, 13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " in pieces of " << c.small);
        one_page(c.mode, c.page);
        std::vector<unsigned char> all, piece;
        SANE_Int len = 0;
        ASSERT_EQ(SANE_STATUS_GOOD, read(c.line, &len, &piece));
        all.insert(all.end(), piece.begin(), piece.end());
        // The second line in small pieces, then the rest with a large buffer.
        int got = 0;
        // The request stays at c.small even when less of the line is left. With 299 of 300 bytes
        // read, a call that ran into the third line would push got past c.line.
        while (got < c.line) {
            ASSERT_EQ(SANE_STATUS_GOOD, read(c.small, &len, &piece));
            // A GOOD read of no bytes would keep this loop running for ever.
            ASSERT_GT(len, 0);
            ASSERT_LE(len, c.small);
            got += len;
            all.insert(all.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(c.line, got) << "pieces never run into the next line";
        ASSERT_EQ(SANE_STATUS_GOOD, read(1000, &len, &piece));
        EXPECT_EQ(c.line, len);
        all.insert(all.end(), piece.begin(), piece.end());
        EXPECT_EQ(SANE_STATUS_EOF, read(1000, &len));
        ASSERT_EQ(static_cast<size_t>(3 * c.line), all.size());
        // The 1-bit case is recognised by its 13-byte line, which no other case has.
        const bool inverted = c.line == 13;
        for (size_t i = 0; i < all.size(); ++i) {
            // The expected page bytes count up from fill and wrap at 256, running on from one line
            // to the next, so a byte lost or repeated between two reads shifts what follows.
            const auto core_byte = static_cast<unsigned char>(c.page.fill + i);
            ASSERT_EQ(inverted ? static_cast<unsigned char>(~core_byte) : core_byte, all[i]) << i;
        }
        sane_kavrin1_cancel(h.get());
    }
}

// Calls the line copy directly, without sane_kavrin1_read around it. One byte too few returns -1
// and leaves page->done alone, so the same line can be asked for again.
TEST_F(ImageDelivery, LineCopyRefusesASmallBufferWithoutMoving) {
    one_page("24bit Color[Fast]", colour_page(100, 3));
    pagelink *page = h->job.current_page;
    ASSERT_NE(nullptr, page);
    unsigned char buf[300];
    // Starts at a value other than 0, so that the refused call is seen to clear it.
    int len = 5;
    EXPECT_EQ(-1, get_rawdata_from_vc_bmp(h.get(), page, buf, 299, &len));
    EXPECT_EQ(0, len);
    EXPECT_EQ(0, page->done);
    EXPECT_EQ(1, get_rawdata_from_vc_bmp(h.get(), page, buf, 300, &len));
    EXPECT_EQ(300, len);
    // done has moved by the line's 100 pixels, not by its 300 bytes.
    EXPECT_EQ(100, page->done);
    sane_kavrin1_cancel(h.get());
}

// Reads the three rows of each layout in a single call and checks them byte by byte. Both 1-bit
// modes deliver the complement of the core's bytes; colour and gray pass them through unchanged.
TEST_F(ImageDelivery, RowLayouts) {
    FakePage gray = colour_page(100, 3);
    gray.bpl = 100;
    FakePage bw = colour_page(100, 3);
    bw.bpl = 13;
    bw.depth = 1;
    struct Case {
        const char *mode;
        FakePage page;
        size_t row;
        bool inverted;
    };
    const Case cases[] = {
        {"24bit Color[Fast]", colour_page(100, 3), 300, false},
        {"True Gray", gray, 100, false},
        {"Black & White", bw, 13, true},
        {"Gray[Error Diffusion]", bw, 13, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        one_page(c.mode, c.page);
        std::vector<unsigned char> data;
        SANE_Int len = 0;
        ASSERT_EQ(SANE_STATUS_GOOD, read(10000, &len, &data));
        ASSERT_EQ(3 * c.row, data.size());
        for (size_t i = 0; i < data.size(); ++i) {
            const auto core_byte = static_cast<unsigned char>(c.page.fill + i);
            ASSERT_EQ(c.inverted ? static_cast<unsigned char>(~core_byte) : core_byte, data[i]) << i;
        }
        sane_kavrin1_cancel(h.get());
    }
    // The documented example: 0x0F arrives as 0xF0.
    FakePage one = bw;
    // The first byte of the page equals fill, so data[0] is ~0x0F = 0xF0.
    one.fill = 0x0F;
    one_page("Black & White", one);
    std::vector<unsigned char> data;
    SANE_Int len = 0;
    ASSERT_EQ(SANE_STATUS_GOOD, read(13, &len, &data));
    EXPECT_EQ(0xF0, data[0]);
}

// The buffer could hold the whole 6000-byte page, so only the line cap limits a read: 257 lines of
// 10 bytes twice, then the remaining 600 - 514 = 86.
TEST_F(ImageDelivery, AtMost257LinesPerRead) {
    FakePage gray = colour_page(10, 600);
    gray.bpl = 10;
    one_page("True Gray", gray);
    SANE_Int len = 0;
    EXPECT_EQ(SANE_STATUS_GOOD, read(100000, &len));
    EXPECT_EQ(2570, len);
    EXPECT_EQ(SANE_STATUS_GOOD, read(100000, &len));
    EXPECT_EQ(2570, len);
    EXPECT_EQ(SANE_STATUS_GOOD, read(100000, &len));
    EXPECT_EQ(860, len);
    EXPECT_EQ(SANE_STATUS_EOF, read(100000, &len));
}

// n reads of k lines, then one of the rest.
std::vector<int> lines_then(int n, int k, int rest) {
    // The parentheses ask for n copies of k; braces would mean a list of the two values.
    std::vector<int> v(static_cast<size_t>(n), k);
    v.push_back(rest);
    return v;
}

// Many lines per read, in every layout: the bytes arrive in order (1-bit inverted),
// whole lines only, the cap and the margin as for a single line.
TEST_F(ImageDelivery, ManyLinesPerReadKeepTheirBytes) {
    FakePage gray = colour_page(333, 600);
    gray.bpl = 333;
    FakePage bw = colour_page(333, 600);
    bw.bpl = 42;
    // Colour is limited by the margin: after 31 lines of 999 bytes 1799 are left, more than 999 +
    // 32, but after 32 lines only 800. The two cases with 257 have room for more lines and stop at
    // the cap. Each list adds up to 600 lines, for example 18 x 32 + 24.
    const struct {
        const char *mode;
        FakePage page;
        int line, buffer;
        std::vector<int> lines;  // per GOOD read
    } cases[] = {
        {"24bit Color[Fast]", colour_page(333, 600), 999, 32768, lines_then(18, 32, 24)},
        {"True Gray", gray, 333, 1 << 20, {257, 257, 86}},
        {"Black & White", bw, 42, 32768, {257, 257, 86}},
        {"Black & White", bw, 42, 4096, lines_then(6, 96, 24)},  // 96 x 42 = 4032: no room for 42 + 32 more
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " with " << c.buffer << " bytes");
        one_page(c.mode, c.page);
        std::vector<unsigned char> all, piece;
        std::vector<int> lines;
        SANE_Int len = 0;
        SANE_Status st;
        while ((st = read(c.buffer, &len, &piece)) == SANE_STATUS_GOOD) {
            // Comes before the division below, which would hide a partial line by rounding down.
            ASSERT_EQ(0, len % c.line);
            lines.push_back(len / c.line);
            all.insert(all.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(SANE_STATUS_EOF, st);
        EXPECT_EQ(c.lines, lines);
        ASSERT_EQ(static_cast<size_t>(600 * c.line), all.size());
        const bool inverted = c.line == 42;
        for (size_t i = 0; i < all.size(); ++i) {
            const auto core_byte = static_cast<unsigned char>(c.page.fill + i);
            ASSERT_EQ(inverted ? static_cast<unsigned char>(~core_byte) : core_byte, all[i]) << i;
        }
        sane_kavrin1_cancel(h.get());
    }
}

// Each failing read must also set the length to 0, so a frontend that looks at len alone finds no
// data.
TEST_F(ImageDelivery, EmptyPageAndCallsOutsideAScan) {
    SANE_Int len = 9;
    EXPECT_EQ(SANE_STATUS_INVAL, read(100, &len)) << "never started";
    EXPECT_EQ(0, len);

    // A page without lines still starts with GOOD; the first read reports its end.
    one_page("24bit Color[Fast]", colour_page(100, 0));
    EXPECT_EQ(SANE_STATUS_EOF, read(1000, &len));
    EXPECT_EQ(0, len);
    EXPECT_EQ(SANE_STATUS_NO_DOCS, sane_kavrin1_start(h.get()));
    sane_kavrin1_cancel(h.get());
    // Set again because the EOF read left 0 here, which would make the check below pass by itself.
    len = 9;
    EXPECT_EQ(SANE_STATUS_CANCELLED, read(1000, &len));
    EXPECT_EQ(0, len);
}

// Needs two pages from the feeder, so it sets up the job itself instead of calling one_page(),
// which uses the flatbed and a single page.
TEST_F(ImageDelivery, ParametersFollowTheCurrentPageUntilItIsRemoved) {
    FakePage gray = colour_page(20, 2);
    gray.bpl = 20;
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optMode, "True Gray"));
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, options_test::ADF_LEFT));
    // The second page is also 20 pixels wide. A width other than 20 after the first page's EOF
    // therefore shows that the waiting page has not become current.
    FakePage second = gray;
    second.number = 2;
    core.pages = {gray, second};
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_start(h.get()));
    SANE_Parameters p{};
    sane_kavrin1_get_parameters(h.get(), &p);
    EXPECT_EQ(20, p.pixels_per_line);
    EXPECT_EQ(2, p.lines);
    SANE_Int len = 0;
    EXPECT_EQ(SANE_STATUS_GOOD, read(1000, &len));
    EXPECT_EQ(SANE_STATUS_EOF, read(1000, &len));
    EXPECT_EQ(nullptr, h->job.current_page) << "the delivered page is gone";
    sane_kavrin1_get_parameters(h.get(), &p);
    EXPECT_NE(20, p.pixels_per_line) << "option-based again";
    sane_kavrin1_cancel(h.get());
}

TEST_F(ImageDelivery, ReadCounterInTheTrace) {
    // Lines left by an earlier run could satisfy or spoil the searches below.
    unlink("/tmp/kavrin1.log");
    // nLogFile outlives this test, so its value is put back for the tests that follow.
    const int saved = nLogFile;
    nLogFile = 3;  // the trace file
    FakePage gray = colour_page(10, 5);
    gray.bpl = 10;
    one_page("True Gray", gray);
    SANE_Int len = 0;
    // The buffer holds exactly one 10-byte line, so the five lines take five GOOD reads and the
    // sixth call meets the end of the page.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(SANE_STATUS_GOOD, read(10, &len));
    ASSERT_EQ(SANE_STATUS_EOF, read(10, &len));
    sane_kavrin1_cancel(h.get());
    settle_cancel(h.get());  // the cancel's lines are written by the call that carries it out
    nLogFile = saved;
    std::ifstream in("/tmp/kavrin1.log");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, log.find("sane_read(1)  x 5 ")) << log;
    // In SANE, 5 is also the value of SANE_STATUS_EOF, which the sixth read returns.
    EXPECT_NE(std::string::npos, log.find("<<< sane_read  >>>  return 5")) << log;
    EXPECT_NE(std::string::npos, log.find("sane_read  x 0 SUCCESS")) << log;
    EXPECT_EQ(std::string::npos, log.find("sane_read(2)")) << log;
}

// The dump's result is judged from the files alone: their name, bytes and mode, and a link's
// target that must stay untouched.
TEST(DebugDump, WritesThePageAndRefusesAPlantedLink) {
    unsigned char data[5] = {1, 2, 3, 4, 5};
    pagelink entry{};
    entry.pagenum = 7;
    entry.ScannedBmpData.pDataPtr = data;
    entry.ScannedBmpData.dataSize = sizeof data;

    // With the old file gone, the mode checked below is the one the dump creates the file with.
    unlink("/tmp/scanneddata007.bmp");
    debug_save_scanned_data(&entry);
    std::ifstream in("/tmp/scanneddata007.bmp", std::ios::binary);
    const std::vector<unsigned char> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::vector<unsigned char>(data, data + 5), got);
    struct stat st {};
    ASSERT_EQ(0, stat("/tmp/scanneddata007.bmp", &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    entry.pagenum = 1234;  // at least three digits
    debug_save_scanned_data(&entry);
    EXPECT_EQ(0, access("/tmp/scanneddata1234.bmp", F_OK));

    {
        // The inner block closes the stream, so "keep" is on disk before the dump runs.
        std::ofstream victim("/tmp/victim");
        victim << "keep";
    }
    // symlink() fails when the name already exists.
    unlink("/tmp/scanneddata008.bmp");
    ASSERT_EQ(0, symlink("/tmp/victim", "/tmp/scanneddata008.bmp"));
    entry.pagenum = 8;
    debug_save_scanned_data(&entry);
    std::ifstream v("/tmp/victim");
    std::string text((std::istreambuf_iterator<char>(v)), std::istreambuf_iterator<char>());
    // Had the dump followed the link, the five data bytes would have replaced this text.
    EXPECT_EQ("keep", text);
}

}  // namespace
