// The backend's wrappers driving the simulated core, loaded as the backend loads
// the maker's: the two descriptions of the table of operations must agree, and the
// simulator must scan the way its profile says.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "core_fake.h"
#include "file_util.h"
#include "document.h"
#include "vcsdkwrapper.h"

namespace {

// Fixed paths shared by the tests here: each Core removes the old trace before it starts, and a
// profile text overwrites the previous one.
const char TRACE[] = "/tmp/core_simcore.trace";
const char PROFILE[] = "/tmp/core_simcore.profile";

using testfs::read_file;

// Returns the traced calls, one per line. Lines beginning with '#' are notes, such as the one
// about pages never freed; dropping them lets the number of lines stand for the number of calls.
std::vector<std::string> trace_lines() {
    std::vector<std::string> out;
    std::istringstream in(read_file(TRACE));
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#') out.push_back(l);
    return out;
}
// An empty trace gives an empty string, so a comparison with it fails as an ordinary test failure
// instead of reading back() of an empty vector.
std::string last_line() {
    const auto l = trace_lines();
    return l.empty() ? "" : l.back();
}
// A string shorter than the prefix compares as unequal, so no length check is needed.
bool starts_with(const std::string &s, const std::string &p) { return s.compare(0, p.size(), p) == 0; }

// Loads the simulated core with a profile (nullptr: the default one) through the wrappers.
class Core {
public:
    // Sets the environment first, because the simulator reads its profile during Initialize, then
    // loads it and selects a network scanner. Tests that make their own selection, or that expect
    // the load to fail, pass false for select.
    explicit Core(const char *profile, bool select = true) {
        remove(TRACE);
        setenv("KAVRIN1_SIMCORE_TRACE", TRACE, 1);
        if (profile != nullptr) {
            std::ofstream(PROFILE, std::ios::trunc) << profile;
            setenv("KAVRIN1_SIMCORE_PROFILE", PROFILE, 1);
        } else {
            // Drops a path that a test may have left set, so that nullptr really gives the default
            // profile.
            unsetenv("KAVRIN1_SIMCORE_PROFILE");
        }
        // The result is stored for the test to check: googletest's fatal assertions cannot be used
        // in a constructor, and the tests of bad profiles need the failing code itself.
        rc = vcsdkwrapper_Initialize(nullptr, 0);
        if (rc == 0 && select) {
            VC_DEVICE_SELECT s;
            memset(&s, 0, sizeof s);
            s.kind = 2;
            s.code = 3;
            strcpy(s.name, "net1;dev0");
            strcpy(s.address, "192.168.1.20");
            select_rc = vcsdkwrapper_SelectDevice(&s);
        }
    }
    // Also runs when a fatal assertion leaves the test early. A test may have called UnInitialize
    // already; a second call without a loaded core returns 0. Pages that were not freed are
    // reported at this point.
    ~Core() {
        vcsdkwrapper_UnInitialize();
        unsetenv("KAVRIN1_SIMCORE_PROFILE");
    }
    // Both stay at -1 until their call has been made, so a skipped step cannot pass for success.
    int32_t rc = -1;
    int32_t select_rc = -1;
};

// Builds the request for one scan. Widths and heights come in millimetres and are stored in
// hundredths, so 210 becomes 21000. Source 1 is the flatbed, 2 the feeder and 3 the card slot;
// colour types 1 and 2 give 1 bit per pixel, 3 gives 8 and 5 gives 24.
VC_SCAN_PARAM params(int dpi, int colortype, int source, int duplex, int w_mm, int h_mm) {
    VC_SCAN_PARAM p;
    memset(&p, 0, sizeof p);
    p.resolutionX = p.resolutionY = dpi;
    p.colortype = colortype;
    p.papertype = 26;
    p.customSizeX = 21590;
    p.customSizeY = 29700;
    p.customSizeUnit = 1;
    // The selected area decides the page size; the custom size above takes effect only when a test
    // clears this field.
    p.areaSelected = 1;
    p.width = w_mm * 100;
    p.height = h_mm * 100;
    p.areaUnit = 1;
    p.duplextype = duplex;
    p.paperSource = source;
    return p;
}

// One page as it was read. The pixels in data are a copy and outlive the core's buffer;
// rec.pDataPtr keeps the old address after the free, so it may be compared with null but not read
// through.
struct Page {
    int32_t number;
    uint32_t result;
    VC_BMP_DATA rec;
    std::vector<uint8_t> data;
};

// Polls like the reader thread, reads every page, frees each at once.
std::vector<Page> scan_all(bool free_pages = true) {
    std::vector<Page> pages;
    // The limit turns a simulator that does not finish into a failed test instead of a hang. Each
    // call reads one job, up to VC_ALLEND.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const int32_t st = vcsdkwrapper_GetScanStatus();
        if (st == VC_ALLEND) return pages;
        if (st != VC_XFERREADY) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        Page pg{};
        memset(&pg.rec, 0, sizeof pg.rec);
        // The result is stored, not checked, because several tests expect a page to come back with
        // an error code.
        pg.result = static_cast<uint32_t>(vcsdkwrapper_ReadImageData(&pg.rec, &pg.number));
        // The copy has to happen before the free below. A page without pixels leaves data empty.
        if (pg.rec.pDataPtr != nullptr) pg.data.assign(pg.rec.pDataPtr, pg.rec.pDataPtr + pg.rec.dataSize);
        // Pages that carry an error are freed too, and that must succeed. With free_pages false
        // the caller takes over the frees, or leaves pages unfreed on purpose.
        if (free_pages) {
            EXPECT_EQ(0, vcsdkwrapper_FreeImageData(pg.number));
        }
        pages.push_back(pg);
    }
    ADD_FAILURE() << "the core never reached ALLEND";
    return pages;
}

// Calls each operation through the backend's table and checks which name the simulator wrote to
// its trace. If the two sides ordered the table differently, the call would land in another
// function and the trace would show that function's name.
TEST(CoreSimcore, TableSlotsReachTheirOperations) {
    Core core(nullptr);
    ASSERT_EQ(0, core.rc);
    ASSERT_EQ(0, core.select_rc);
    ASSERT_NE(nullptr, dlhandle);
    ASSERT_NE(nullptr, pp);
    EXPECT_TRUE(starts_with(trace_lines().at(0), "Initialize(pointer=null flag=0) -> 0x00000000"));
    EXPECT_TRUE(starts_with(last_line(), "SelectDevice(kind=2 code=3 name=\"net1;dev0\"")) << last_line();

    VC_DEVICE_INFO info;
    VC_DEVCAP_V1 cap;
    VC_PUSHSCAN_PARAM push;
    memset(&cap, 0xFE, sizeof cap);
    memset(&push, 0, sizeof push);
    VC_SCAN_PARAM sp = params(100, 5, 1, 0, 50, 40);
    VC_BMP_DATA bmp;
    int32_t page = 0;
    int dummy = 0;
    using Slot = int32_t (*)(VC_CORE *);
    // The order of the cases matters: a scan must be started before a page is ready, the page read
    // before its bitmap information is asked for, and freed last. The lambdas capture by
    // reference, so the free uses the page number stored by the read.
    const struct {
        const char *op;
        std::function<void()> call;
    } cases[] = {
        {"EnumerateDevice(p1=set p2=null)", [&] { EXPECT_EQ(0, vcsdkwrapper_EnumerateDevice(&dummy, nullptr)); }},
        {"GetSelectedDevInfo(info=set) -> 0x00000000", [&] { EXPECT_EQ(0, vcsdkwrapper_GetSelectedDevInfo(&info)); }},
        {"CheckConnection() -> 1", [&] { EXPECT_EQ(1, vcsdkwrapper_CheckConnection()); }},
        {"QueryDeviceCapabilities(version=1) -> 0x00000000 category=2",
         [&] { EXPECT_EQ(0, vcsdkwrapper_QueryDeviceCapabilities(1, &cap)); }},
        {"GetIccProfile(p1=null p2=set)", [&] { EXPECT_EQ(0, vcsdkwrapper_GetIccProfile(nullptr, &dummy)); }},
        {"GetPushScanParameter(version=1) -> 0x00000000 paramSet=0 duplextype=0",
         [&] { EXPECT_EQ(0, vcsdkwrapper_GetPushScanParameter(1, &push)); }},
        {"IsAdfInserted() -> 2", [&] { EXPECT_EQ(1, vcsdkwrapper_IsAdfInserted()); }},
        {"StartScanning(resolutionX=100 resolutionY=100 colortype=5 ",
         [&] { EXPECT_EQ(0, vcsdkwrapper_StartScanning(&sp)); }},
        {"GetScanStatus() -> 3", [&] { EXPECT_EQ(VC_XFERREADY, vcsdkwrapper_GetScanStatus()); }},
        {"ReadImageData(page=1 pDataPtr=set dataSize=",
         [&] {
             memset(&bmp, 0, sizeof bmp);
             EXPECT_EQ(0, vcsdkwrapper_ReadImageData(&bmp, &page));
         }},
        {"GetCurrentReceivedLines(arg=7) -> 160", [&] { EXPECT_EQ(160, vcsdkwrapper_GetCurrentReceivedLines(7)); }},
        {"GetScanBitmapImageInfo() -> pixelsPerLine=192 lines=160 bytesPerLine=576 bitDepth=24",
         [&] {
             // Returned by value through the hidden result pointer: both sides must agree.
             const VC_BMP_INFO bi = vcsdkwrapper_GetScanBitmapImageInfo();
             // The record is a block of raw bytes; its first four 32-bit values are taken out with
             // memcpy, which needs no alignment and breaks no aliasing rule.
             int32_t v[4];
             memcpy(v, bi.raw, sizeof v);
             EXPECT_EQ(192, v[0]);
             EXPECT_EQ(160, v[1]);
             EXPECT_EQ(576, v[2]);
             EXPECT_EQ(24, v[3]);
         }},
        {"FreeImageData(page=1) -> 0x00000000", [&] { EXPECT_EQ(0, vcsdkwrapper_FreeImageData(page)); }},
        {"AbortScanning() -> 1", [&] { EXPECT_EQ(1, vcsdkwrapper_AbortScanning()); }},
        {"Unused4() -> 0x00000000", [&] { EXPECT_EQ(0, reinterpret_cast<Slot>(pp->ops->unused4)(pp)); }},
        {"Unused5() -> 0x00000000", [&] { EXPECT_EQ(0, reinterpret_cast<Slot>(pp->ops->unused5)(pp)); }},
        {"Unused14() -> 0x00000000", [&] { EXPECT_EQ(0, reinterpret_cast<Slot>(pp->ops->unused14)(pp)); }},
        {"Unused18() -> 0x00000000", [&] { EXPECT_EQ(0, reinterpret_cast<Slot>(pp->ops->unused18)(pp)); }},
        {"Unused21() -> 0x00000000", [&] { EXPECT_EQ(0, reinterpret_cast<Slot>(pp->ops->unused21)(pp)); }},
        {"Unused22() -> 0x00000000", [&] { EXPECT_EQ(0, reinterpret_cast<Slot>(pp->ops->unused22)(pp)); }},
        {"Unused23() -> 0x00000000", [&] { EXPECT_EQ(0, reinterpret_cast<Slot>(pp->ops->unused23)(pp)); }},
    };
    for (const auto &c : cases) {
        // Counting the lines shows that this call wrote one of its own; without it, an operation
        // that traced nothing would be judged by the line of the call before it.
        const size_t before = trace_lines().size();
        c.call();
        const auto lines = trace_lines();
        ASSERT_EQ(before + 1, lines.size()) << c.op << ": one trace line per call";
        EXPECT_TRUE(starts_with(lines.back(), c.op)) << "expected " << c.op << "\n got " << lines.back();
    }
    // The page's record came back field by field.
    EXPECT_EQ(192, bmp.pixelsPerLine);
    // The sizes follow from the 50 x 40 mm area: at 100 dpi that is 196.85 x 157.48 dots, and the
    // nearest multiples of 16 are 192 and 160. With three bytes per pixel a line has 576 bytes and
    // the page 92160.
    EXPECT_EQ(160, bmp.lines);
    EXPECT_EQ(576, bmp.bytesPerLine);
    EXPECT_EQ(24, bmp.bitDepth);
    EXPECT_EQ(192 * 3 * 160, bmp.dataSize);
    EXPECT_EQ(1, page);

    // Called here to see both globals cleared; the destructor of core then calls it a second time,
    // with nothing loaded.
    EXPECT_EQ(0, vcsdkwrapper_UnInitialize());
    EXPECT_TRUE(starts_with(last_line(), "UnInitialize() -> 0x00000000"));
    EXPECT_EQ(nullptr, dlhandle);
    EXPECT_EQ(nullptr, pp);
}

// With pp already set by ScopedCore, Initialize uses that core and opens no library, so dlhandle
// stays null. UnInitialize must then leave pp alone, as the object belongs to the test.
TEST(CoreSimcore, InjectedCoreIsNotUnloaded) {
    core_test::ScopedCore sc;
    VC_CORE *mine = pp;
    EXPECT_EQ(0, vcsdkwrapper_Initialize(nullptr, 0));
    EXPECT_EQ(nullptr, dlhandle);
    EXPECT_EQ(0, vcsdkwrapper_UnInitialize());
    EXPECT_EQ(mine, pp);
}

TEST(CoreSimcore, AdfInsertedOnlyForTwo) {
    core_test::ScopedCore sc;
    // Static, because a lambda that captured a local variable could not be converted to the
    // function pointer the table needs.
    static int32_t answer;
    sc.core.ops.IsAdfInserted = [](VC_CORE *) -> int32_t { return answer; };
    // Pairs of the core's answer and the wrapper's. The whole 32-bit value is compared: 0x102 has
    // 2 in its low byte and still gives 0.
    const int32_t answers[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {-1, 0}, {0x102, 0}};
    for (const auto &a : answers) {
        answer = a[0];
        EXPECT_EQ(a[1], vcsdkwrapper_IsAdfInserted()) << a[0];
    }
}

TEST(CoreSimcore, WithoutACoreEveryOperationFails) {
    // A precondition: the tests that ran before must have put the global back to null.
    ASSERT_EQ(nullptr, pp);
    VC_DEVICE_SELECT s{};
    // Operations that return a status answer with the error code, the two yes-or-no questions
    // answer 0, and UnInitialize has nothing to undo and succeeds.
    EXPECT_EQ(static_cast<int32_t>(VC_ERR_CORE_NOT_LOADED), vcsdkwrapper_SelectDevice(&s));
    EXPECT_EQ(0, vcsdkwrapper_CheckConnection());
    EXPECT_EQ(0, vcsdkwrapper_IsAdfInserted());
    EXPECT_EQ(0, vcsdkwrapper_UnInitialize());
}

TEST(CoreSimcore, Selection) {
    const struct {
        const char *profile;
        VC_DEVICE_SELECT sel;
        bool ok;
    } cases[] = {
        {nullptr, {1, 2, "", "", 0x3b19, 0x0100, 0}, true},
        {nullptr, {1, 2, "", "", 0x3b19, 0x0050, 0}, true},
        {nullptr, {1, 2, "", "", 0x3b19, 0x9999, 0}, false},
        {nullptr, {1, 3, "", "", 0x3b19, 0x0100, 0}, false},
        {nullptr, {2, 3, "anything", "10.1.1.1", 0, 0, 0}, true},
        {nullptr, {2, 3, "", "", 0, 0, 0}, false},
        {"net = office 10.0.0.5\n", {2, 3, "net1;dev0", "10.0.0.5", 0, 0, 0}, true},
        {"net = office 10.0.0.5\n", {2, 3, "net1;dev0", "10.0.0.6", 0, 0, 0}, false},
        {"usb = 3b19:0042\n", {1, 2, "", "", 0x3b19, 0x0100, 0}, false},
        {"usb = 3b19:0042\n", {1, 2, "", "", 0x3b19, 0x0042, 0}, true},
        {"result.SelectDevice = 0x80000042\n", {2, 3, "a", "b", 0, 0, 0}, false},
    };
    for (const auto &c : cases) {
        // The constructor's own selection is left out, so the one below is the first this core
        // sees.
        Core core(c.profile, false);
        ASSERT_EQ(0, core.rc);
        VC_DEVICE_SELECT sel = c.sel;
        const int32_t rc = vcsdkwrapper_SelectDevice(&sel);
        EXPECT_EQ(c.ok, rc == 0) << (c.profile ? c.profile : "default") << " " << last_line();
        // A refused selection must not leave a connection behind.
        EXPECT_EQ(c.ok ? 1 : 0, vcsdkwrapper_CheckConnection());
    }
}

TEST(CoreSimcore, CapabilityRecordFromProfile) {
    {
        Core core(nullptr);
        VC_DEVCAP_V1 cap;
        // Filling the record with 0xFE makes bytes the core does not write distinguishable from
        // bytes it sets to 0.
        memset(&cap, 0xFE, sizeof cap);
        ASSERT_EQ(0, vcsdkwrapper_QueryDeviceCapabilities(1, &cap));
        EXPECT_EQ(2, cap.deviceCategory);
        EXPECT_EQ(100, cap.resolutions[0]);
        EXPECT_EQ(600, cap.resolutions[5]);
        EXPECT_EQ(1, cap.flatbed);
        EXPECT_EQ(1, cap.adfDuplex);
        EXPECT_EQ(0, cap.cardSlot);
        EXPECT_EQ(6u, cap.paperIdCount);
        EXPECT_EQ(0, cap.paperIds[0]);
        EXPECT_EQ(2, cap.deskew[0]);
        EXPECT_EQ(2, cap.multifeedDetect);
        EXPECT_EQ(90, cap.blankLevelMax);
        EXPECT_EQ(21590, cap.maxSize.width1);
        EXPECT_EQ(1, cap.maxSize.unit);
        EXPECT_EQ(0xFE, reinterpret_cast<unsigned char *>(&cap)[0]) << "bytes outside the fields stay";
    }
    {
        // A key replaces the default value of its field. The list of two resolutions replaces the
        // whole default list, so the third slot reads back as four 0xFE bytes, which is -16843010
        // as a signed number. The number after raw32 is a byte offset; adfPaperAlign lies at 456.
        Core core("cap.flatbed = fill\ncap.resolutions = 300 19200\ncap.raw32.456 = 7\ncap.maxsize.unit = 0\n");
        VC_DEVCAP_V1 cap;
        memset(&cap, 0xFE, sizeof cap);
        ASSERT_EQ(0, vcsdkwrapper_QueryDeviceCapabilities(1, &cap));
        EXPECT_EQ(0xFE, cap.flatbed);
        EXPECT_EQ(300, cap.resolutions[0]);
        EXPECT_EQ(19200, cap.resolutions[1]);
        EXPECT_EQ(-16843010, cap.resolutions[2]);
        EXPECT_EQ(7, cap.adfPaperAlign);
        EXPECT_EQ(0, cap.maxSize.unit);
    }
    {
        // An empty base offers no capability fields, so the query succeeds and leaves the whole
        // record as the caller filled it. The base line has to come before the other keys; the
        // opposite order is refused in BadProfilesFailInitialize.
        Core core("base = empty\nnet = *\n");
        ASSERT_EQ(0, core.select_rc);
        VC_DEVCAP_V1 cap, untouched;
        memset(&cap, 0xFE, sizeof cap);
        untouched = cap;
        ASSERT_EQ(0, vcsdkwrapper_QueryDeviceCapabilities(1, &cap));
        EXPECT_EQ(0, memcmp(&cap, &untouched, sizeof cap));
    }
}

// Keys a recorded profile uses: a raw byte, the device-information record, page
// geometry given outright, and a page file named beside the profile.
TEST(CoreSimcore, RecordedProfileKeys) {
    {
        // The inner block closes the stream, so the image is completely written before the
        // simulator opens it. It is 2 pixels wide and 1 high, with the grey values 0x10 and 0x20.
        std::ofstream f("/tmp/core_simcore_beside.pgm", std::ios::binary);
        f << "P5\n2 1\n255\n" << '\x10' << '\x20';
    }
    Core core("cap.raw8.1001 = 7\ncap.raw8.2 = fill\ndevinfo = 4b41ff\npage.1.pixels = 40 9\n"
              "page.1.file = core_simcore_beside.pgm\n");
    ASSERT_EQ(0, core.rc);
    VC_DEVCAP_V1 cap;
    memset(&cap, 0xFE, sizeof cap);
    ASSERT_EQ(0, vcsdkwrapper_QueryDeviceCapabilities(1, &cap));
    EXPECT_EQ(7, reinterpret_cast<unsigned char *>(&cap)[1001]);
    VC_DEVICE_INFO info;
    // The filler shows what the core writes: the three bytes from the profile, then zeros, checked
    // right behind them and at the very end of the record.
    memset(&info, 0x55, sizeof info);
    ASSERT_EQ(0, vcsdkwrapper_GetSelectedDevInfo(&info));
    EXPECT_EQ((std::vector<uint8_t>{0x4b, 0x41, 0xff, 0}), std::vector<uint8_t>(info.raw, info.raw + 4));
    EXPECT_EQ(0, info.raw[sizeof info.raw - 1]);
    VC_SCAN_PARAM p = params(100, 3, 2, 0, 5, 5);
    ASSERT_EQ(0, vcsdkwrapper_StartScanning(&p));
    const auto pages = scan_all();
    ASSERT_EQ(3u, pages.size());
    // The pixel size from the profile overrides the requested area for page 1. The image covers
    // its first two pixels and the third is already white.
    EXPECT_EQ(40, pages[0].rec.pixelsPerLine);
    EXPECT_EQ(9, pages[0].rec.lines);
    EXPECT_EQ(0x10, pages[0].data[0]);
    EXPECT_EQ(0x20, pages[0].data[1]);
    EXPECT_EQ(0xFF, pages[0].data[2]);
    // 5 mm at 100 dpi are 19.7 dots, and the nearest multiple of 16 is 16.
    EXPECT_EQ(16, pages[1].rec.pixelsPerLine) << "the other pages follow the area";
}

TEST(CoreSimcore, FixtureProfilesLoad) {
    const std::string dir = std::string(getenv("KAVRIN1_SOURCE_DIR")) + "/tests/fixtures/core/";
    for (const char *name : {"flatbed_only", "jam_on_page2", "untouched", "pushscan_duplex", "slow_feeder", "card_slot",
                             "recorded_default"}) {
        // Sets the variable directly instead of using Core, which takes the text of a profile and
        // not a path. UnInitialize follows each load so that the next Initialize reads the next
        // file.
        setenv("KAVRIN1_SIMCORE_PROFILE", (dir + name + ".profile").c_str(), 1);
        EXPECT_EQ(0, vcsdkwrapper_Initialize(nullptr, 0)) << name;
        vcsdkwrapper_UnInitialize();
    }
    unsetenv("KAVRIN1_SIMCORE_PROFILE");
}

TEST(CoreSimcore, BadProfilesFailInitialize) {
    // Each text breaks one rule of the format. Among them: pages and jobs are numbered from 1, a
    // byte field does not take 300, the hex digits of devinfo come in pairs, a delay is not
    // negative, and the sheet count cannot be set per job.
    for (const char *bad : {"no equals sign\n", "unknown.key = 1\n", "cap.flatbed = 300\n", "sheets = many\n",
                            "usb = 3b19\n", "cap.resolutions = 1 2 3 4 5 6 7 8 9 10 11 12\n", "page.0.result = 1\n",
                            "cap.raw32.1094 = 1\n", "net = *\nbase = empty\n", "content = photo\n", "devinfo = 4b4\n",
                            "devinfo = zz\n", "page.1.pixels = 10\n", "cap.raw8.1096 = 1\n", "job.1.sheets = 2\n",
                            "job.0.delay.insert = 1\n", "job.1.page.1.colour = 1\n", "job.2.delay.insert = -1\n"}) {
        // The message is written while Core is being built, so the capture has to surround the
        // constructor.
        testing::internal::CaptureStderr();
        Core core(bad, false);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(static_cast<int32_t>(0x8000000A), core.rc) << bad;
        EXPECT_NE(std::string::npos, err.find("simcore: /tmp/core_simcore.profile:")) << bad << err;
    }
}

// Three sheets give 3 pages, or 6 in duplex, and the flatbed gives one. Source 0 scans like the
// feeder here. An error page is the last of its job: with page.2.result set to 0x01000091, two
// pages arrive instead of three. An empty feeder still delivers one page, which carries only the
// error.
TEST(CoreSimcore, PagesPerSource) {
    const struct {
        const char *profile;
        int source, duplex;
        std::vector<uint32_t> results;  // one per page, in order
    } cases[] = {
        {nullptr, 2, 0, {0, 0, 0}},
        {nullptr, 2, 1, {0, 0, 0, 0, 0, 0}},
        {nullptr, 1, 0, {0}},
        {nullptr, 0, 0, {0, 0, 0}},
        {"sheets = 0\n", 2, 0, {0x01000090}},
        {"sheets = 1\ncap.cardslot = 1\n", 3, 0, {0}},
        {"page.2.result = 0x01000091\n", 2, 0, {0, 0x01000091}},
        {"page.1.result = 0x010000A0\n", 2, 1, {0x010000A0}},
        {"page.3.result = 0x00000055\n", 2, 0, {0, 0, 0x55}},
        {"sheets = 5\npage.4.result = 0x01000090\n", 2, 0, {0, 0, 0, 0x01000090}},
    };
    for (const auto &c : cases) {
        Core core(c.profile);
        VC_SCAN_PARAM p = params(100, 3, c.source, c.duplex, 100, 50);
        ASSERT_EQ(0, vcsdkwrapper_StartScanning(&p)) << last_line();
        const auto pages = scan_all();
        ASSERT_EQ(c.results.size(), pages.size()) << (c.profile ? c.profile : "default");
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(static_cast<int32_t>(i + 1), pages[i].number);
            // The top byte separates errors from other results: 0x01000091 >> 24 is 1, so there
            // must be no pixels, while 0x55 >> 24 is 0 and the page still has them.
            EXPECT_EQ(c.results[i], pages[i].result) << i;
            // Errors come without pixels, everything else with them.
            EXPECT_EQ((c.results[i] >> 24) == 0, pages[i].rec.pDataPtr != nullptr) << i;
        }
    }
}

// Without a refill key the sheets are used up by the first job. A second job can still be started,
// but its only page is the error 0x01000090.
TEST(CoreSimcore, FeederEmptiesAcrossJobs) {
    Core core("sheets = 2\n");
    VC_SCAN_PARAM p = params(100, 3, 2, 0, 20, 20);
    EXPECT_EQ(1, vcsdkwrapper_IsAdfInserted());
    ASSERT_EQ(0, vcsdkwrapper_StartScanning(&p));
    EXPECT_EQ(2u, scan_all().size());
    EXPECT_EQ(0, vcsdkwrapper_IsAdfInserted());
    ASSERT_EQ(0, vcsdkwrapper_StartScanning(&p));
    const auto again = scan_all();
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ(0x01000090u, again[0].result);
    // The flatbed does not depend on the feeder.
    VC_SCAN_PARAM fb = params(100, 3, 1, 0, 20, 20);
    ASSERT_EQ(0, vcsdkwrapper_StartScanning(&fb));
    EXPECT_EQ(1u, scan_all().size());
}

// job.<j>. keys hold for the j-th job only, over the profile-wide keys; later jobs
// scan as the profile-wide keys say.
TEST(CoreSimcore, JobKeysHoldForTheirJob) {
    // Job 2 overrides the profile-wide error on page 2 and fails on page 3 instead; its insertion
    // delay of 150 ms shows in the first status. The third job has no keys of its own and finds
    // the feeder empty, so the page 2 error does not come up again.
    Core core("sheets = 5\npage.2.result = 0x01000091\njob.1.page.1.nodeliver = 1\n"
              "job.2.page.2.result = 0\njob.2.page.3.result = 0x010000A0\njob.2.delay.insert = 150\n");
    VC_SCAN_PARAM p = params(100, 3, 2, 0, 20, 20);
    const struct {
        int32_t first_status;
        std::vector<uint32_t> results;
        std::vector<uint8_t> nodeliver;
    } jobs[] = {
        {VC_XFERREADY, {0, 0x01000091}, {1, 0}},
        {VC_WAITINGDOCUMENTINSERTION, {0, 0, 0x010000A0}, {0, 0, 0}},
        {VC_XFERREADY, {0x01000090}, {0}},  // the jam and the open cover took two sheets each
    };
    // The jobs run in order on one core, because each depends on the sheets the earlier ones left.
    for (size_t j = 0; j < sizeof jobs / sizeof jobs[0]; ++j) {
        ASSERT_EQ(0, vcsdkwrapper_StartScanning(&p)) << last_line();
        // Asked straight after the start, while the delay of job 2 is still running; the other two
        // jobs have no delay and report a page at once.
        EXPECT_EQ(jobs[j].first_status, vcsdkwrapper_GetScanStatus()) << "job " << j + 1;
        const auto pages = scan_all();
        ASSERT_EQ(jobs[j].results.size(), pages.size()) << "job " << j + 1;
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(jobs[j].results[i], pages[i].result) << "job " << j + 1 << " page " << i + 1;
            EXPECT_EQ(jobs[j].nodeliver[i], pages[i].rec.noDeliver) << "job " << j + 1 << " page " << i + 1;
        }
    }
}

// page.<n>.number misnumbers a page in every job, job.<j>.page.<n>.number in job j
// only (over the profile-wide one); the page's result stays its own.
TEST(CoreSimcore, PageNumbersPerJob) {
    // In the third case job 1 reports -1 for page 2, as its own key wins, and job 2 falls back to
    // the profile-wide 5. In the fourth, page 2 ends job 1 with an error but keeps its false
    // number 9.
    const struct {
        const char *profile;
        std::vector<std::vector<int32_t>> numbers;  // per job, per page
    } cases[] = {
        {"page.3.number = 1\n", {{1, 2, 1}, {1, 2, 1}}},
        {"job.2.page.2.number = 7\n", {{1, 2, 3}, {1, 7, 3}}},
        {"page.2.number = 5\njob.1.page.2.number = -1\n", {{1, -1, 3}, {1, 5, 3}}},
        {"job.1.page.2.number = 9\njob.1.page.2.result = 0x01000091\n", {{1, 9}, {1, 2, 3}}},
    };
    for (const auto &c : cases) {
        // Three sheets in every job.
        Core core(("sheets = 3\nrefill = 1\n" + std::string(c.profile)).c_str());
        VC_SCAN_PARAM p = params(100, 3, 2, 0, 20, 20);
        for (size_t j = 0; j < c.numbers.size(); ++j) {
            ASSERT_EQ(0, vcsdkwrapper_StartScanning(&p)) << last_line();
            // All pages of the job are held before the first is freed. With page.3.number = 1 two
            // held pages share the number 1, and both frees of that number must succeed.
            const auto pages = scan_all(false);
            std::vector<int32_t> got;
            for (const auto &pg : pages) {
                got.push_back(pg.number);
                EXPECT_EQ(0, vcsdkwrapper_FreeImageData(pg.number)) << c.profile;
            }
            EXPECT_EQ(c.numbers[j], got) << c.profile << "job " << j + 1;
        }
    }
}

// The byte only marks the page: it is still counted and delivered with its pixels, so skipping it
// is left to whoever reads it.
TEST(CoreSimcore, NoDeliverByte) {
    Core core("page.2.nodeliver = 1\n");
    VC_SCAN_PARAM p = params(100, 1, 2, 0, 20, 20);
    ASSERT_EQ(0, vcsdkwrapper_StartScanning(&p));
    const auto pages = scan_all();
    ASSERT_EQ(3u, pages.size());
    EXPECT_EQ(0, pages[0].rec.noDeliver);
    EXPECT_EQ(1, pages[1].rec.noDeliver);
    EXPECT_NE(nullptr, pages[1].rec.pDataPtr);
}

// Records the sequence of states and the time of each page. A phase lasts 150 ms and the loop
// polls about every 10 ms, so each phase should be seen.
TEST(CoreSimcore, PhasesFollowTheDelays) {
    Core core("sheets = 2\ndelay.insert = 150\ndelay.receiving = 150\ndelay.waitnext = 150\n");
    VC_SCAN_PARAM p = params(100, 3, 2, 0, 20, 20);
    EXPECT_EQ(VC_STANDBY, vcsdkwrapper_GetScanStatus());
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(0, vcsdkwrapper_StartScanning(&p));
    std::vector<int32_t> seen;
    std::vector<double> ready_at;
    int read = 0;
    // Two sheets are loaded, so the limit of three reads only stops a simulator that delivers too
    // many; the clock stops one that does not finish.
    while (read < 3 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
        const int32_t st = vcsdkwrapper_GetScanStatus();
        // Only changes are recorded, so repeated polls within one phase become a single entry.
        if (seen.empty() || seen.back() != st) seen.push_back(st);
        if (st == VC_ALLEND) break;
        if (st == VC_XFERREADY) {
            ready_at.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            VC_BMP_DATA b{};
            int32_t n;
            EXPECT_EQ(0, vcsdkwrapper_ReadImageData(&b, &n));
            vcsdkwrapper_FreeImageData(n);
            ++read;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<int32_t> expected = {VC_WAITINGDOCUMENTINSERTION,
                                           VC_RECEIVING,
                                           VC_XFERREADY,
                                           VC_WAITINGNEXTPAGE,
                                           VC_RECEIVING,
                                           VC_XFERREADY,
                                           VC_ALLEND};
    EXPECT_EQ(expected, seen);
    ASSERT_EQ(2u, ready_at.size());
    // Insertion and receiving take 150 ms each, so the first page cannot be ready before 0.3 s.
    // Between pages the wait for the next sheet and its receiving add up to 0.3 s again.
    EXPECT_GE(ready_at[0], 0.3);
    EXPECT_GE(ready_at[1] - ready_at[0], 0.3);
    // Reading while not ready is refused.
    VC_BMP_DATA b{};
    int32_t n = 0;
    EXPECT_EQ(static_cast<int32_t>(0x80000007), vcsdkwrapper_ReadImageData(&b, &n));
}

TEST(CoreSimcore, GeneratedPagesMatchThePattern) {
    // Edges go to the nearest multiple of 16 dots: 210 mm at 150 dpi is 1240.2 and becomes 1248.
    // The height of a 1-bit page is not rounded that way: 297 mm at 300 dpi is 3507.9 dots, giving
    // 3507 lines in 1-bit but 3504 in colour.
    const struct {
        int dpi, colortype, w_mm, h_mm;
        int ppl, lines, bpl, depth;
    } cases[] = {
        {300, 5, 210, 297, 2480, 3504, 7440, 24},
        {300, 1, 210, 297, 2480, 3507, 310, 1},
        {150, 3, 210, 297, 1248, 1760, 1248, 8},
        {100, 5, 210, 297, 832, 1168, 2496, 24},
        // Horizontal edges that meet are moved 16 apart; 1-bit rows keep exact vertical edges.
        {100, 2, 1, 1, 16, 3, 2, 1},
        {200, 3, 33, 21, 256, 160, 256, 8},
    };
    for (const auto &c : cases) {
        Core core("content = pattern\n");
        VC_SCAN_PARAM p = params(c.dpi, c.colortype, 1, 0, c.w_mm, c.h_mm);
        ASSERT_EQ(0, vcsdkwrapper_StartScanning(&p)) << last_line();
        const auto pages = scan_all();
        ASSERT_EQ(1u, pages.size());
        const VC_BMP_DATA &r = pages[0].rec;
        EXPECT_EQ(c.ppl, r.pixelsPerLine) << c.dpi << "/" << c.colortype;
        EXPECT_EQ(c.lines, r.lines) << c.dpi << "/" << c.colortype;
        EXPECT_EQ(c.bpl, r.bytesPerLine);
        EXPECT_EQ(c.depth, r.bitDepth);
        ASSERT_EQ(static_cast<size_t>(c.bpl) * c.lines, pages[0].data.size());
        std::vector<uint8_t> row(c.bpl);
        // The first rows are compared one by one, then one row in 97, which spreads the checks
        // down to the end of a large page at little cost.
        for (int y = 0; y < c.lines; y += (y < 40 ? 1 : 97)) {
            simcore::render_row(1, c.colortype, c.ppl, c.lines, y, row.data());
            ASSERT_EQ(0, memcmp(row.data(), pages[0].data.data() + static_cast<size_t>(y) * c.bpl, c.bpl)) << y;
        }
    }
}

TEST(CoreSimcore, PatternShowsFrameMarksAndGradients) {
    using simcore::pattern_rgb;
    // Sizes picked so the expected values are easy to work out: the point (200, 150) lies halfway
    // in both directions, which gives 128 for red and green.
    const int w = 400, h = 300;
    EXPECT_EQ(0, pattern_rgb(1, 0, 150, w, h).r);                // frame
    EXPECT_EQ(0, pattern_rgb(1, 200, h - 1, w, h).g);            // frame
    const auto mark = pattern_rgb(3, 8 + 2 * 24 + 3, 10, w, h);  // third page mark
    EXPECT_EQ(0, mark.r + mark.g + mark.b);
    const auto gap = pattern_rgb(2, 8 + 2 * 24 + 3, 10, w, h);  // no third mark on page 2
    // Blue is 50 times the page number. The point lies 3 dots into the third mark, as marks begin
    // at x = 8 and are 24 apart; page 2 has only two, so the background shows there.
    EXPECT_EQ(2 * 50, gap.b);
    const auto p = pattern_rgb(1, 200, 150, w, h);
    EXPECT_EQ(128, p.r);
    EXPECT_EQ(128, p.g);
    EXPECT_EQ(50, p.b);
    // 400 pixels at 1 bit need 50 bytes. The highest bit is the leftmost pixel, so x = 397 is byte
    // 49, sixth bit, mask 0x04. A set bit is white.
    uint8_t bits[50];
    simcore::render_row(1, 1, w, h, 150, bits);
    EXPECT_EQ(0, bits[0] & 0x80) << "frame is black";
    EXPECT_NE(0, bits[49] & 0x04) << "bright right side is white (x = 397)";
}

// The default content: every side of every sheet is its own document page, byte
// for byte what the generator computes from the page's identity.
TEST(CoreSimcore, DocumentPagesMatchTheGenerator) {
    // In duplex each sheet gives its front and then its back, so page 4 of the first case is the
    // back of sheet 2.
    const struct {
        int dpi, colortype, source, duplex;
        std::vector<std::pair<int, bool>> sides;  // sheet and back side of each page
    } cases[] = {
        {100, 5, 2, 1, {{1, false}, {1, true}, {2, false}, {2, true}, {3, false}, {3, true}}},
        {150, 3, 2, 0, {{1, false}, {2, false}, {3, false}}},
        {200, 1, 1, 0, {{1, false}}},
    };
    for (const auto &c : cases) {
        Core core(nullptr);
        VC_SCAN_PARAM p = params(c.dpi, c.colortype, c.source, c.duplex, 210, 297);
        ASSERT_EQ(0, vcsdkwrapper_StartScanning(&p)) << last_line();
        const auto pages = scan_all();
        ASSERT_EQ(c.sides.size(), pages.size()) << c.dpi;
        std::vector<std::vector<uint8_t>> seen;
        for (size_t i = 0; i < pages.size(); ++i) {
            const VC_BMP_DATA &r = pages[i].rec;
            // Rebuilds the page's identity from the request and its place in the job; size alone
            // comes from the delivered record. The flatbed counts as one sheet of one, the feeder
            // as three from the default profile.
            simcore::PageSpec desc;
            desc.page = static_cast<int>(i) + 1;
            desc.sheet = c.sides[i].first;
            desc.sheets = c.source == 1 ? 1 : 3;
            desc.back = c.sides[i].second;
            desc.duplex = c.duplex != 0;
            desc.source = c.source;
            desc.dpi_x = desc.dpi_y = c.dpi;
            desc.colortype = c.colortype;
            desc.w = r.pixelsPerLine;
            desc.h = r.lines;
            std::vector<uint8_t> want(pages[i].data.size());
            const simcore::PageRenderer page(desc);
            for (int y = 0; y < r.lines; ++y) page.row(y, want.data() + static_cast<size_t>(y) * r.bytesPerLine);
            ASSERT_TRUE(want == pages[i].data) << "page " << desc.page << " at " << c.dpi << " dpi";
            // Rows are independent: one row alone comes out the same.
            std::vector<uint8_t> one(static_cast<size_t>(r.bytesPerLine));
            simcore::page_row(desc, r.lines / 3, one.data());
            EXPECT_EQ(0,
                      memcmp(one.data(), want.data() + static_cast<size_t>(r.lines / 3) * r.bytesPerLine, one.size()));
            // Each page names its own sheet and side, so two equal pages in a job would mean that
            // the identity did not reach the drawing.
            for (const auto &other : seen) EXPECT_FALSE(other == want) << "page " << desc.page << " repeats";
            seen.push_back(want);
        }
    }
}

// The bytes of generated pages are fixed: demos and end-to-end tests compare scans
// with them, so drawing them faster must not move a pixel. Each case is a whole page,
// drawn at once and row by row, against the FNV-1a hash of the bytes as first drawn.
TEST(CoreSimcore, GeneratedPagesKeepTheirBytes) {
    using simcore::Content;
    // A hash belongs to all the values in its row; changing the size, source or numbering of a
    // case needs a new hash.
    const struct {
        Content content;
        int page, sheet, sheets;
        bool back, duplex;
        int source, dpi_x, dpi_y, colortype, w, h;
        uint64_t hash;
    } cases[] = {
        {Content::Document, 1, 1, 1, false, false, simcore::SOURCE_FLATBED, 300, 300, 5, 2480, 3504,
         0x2db3b0e61b9c5a07},
        {Content::Document, 12, 6, 7, true, true, simcore::SOURCE_ADF, 150, 150, 3, 1248, 1760, 0x15cad7a1b6a5cce6},
        {Content::Document, 2, 2, 3, false, false, simcore::SOURCE_ADF, 200, 200, 1, 1653, 2339, 0xb4f4384414d57723},
        {Content::Document, 5, 3, 3, false, true, simcore::SOURCE_PUSH, 600, 600, 2, 1001, 1203, 0x27aae7b82edae353},
        {Content::Document, 3, 2, 2, false, true, simcore::SOURCE_PUSH, 100, 100, 5, 832, 1168, 0x6904e3a7b9e82837},
        {Content::Document, 1, 1, 1, false, false, simcore::SOURCE_CARD, 300, 150, 3, 1000, 900, 0x4ee1100aeb11b0aa},
        {Content::Document, 7, 1, 1, false, false, simcore::SOURCE_FLATBED, 50, 50, 5, 16, 16, 0x67dfc46e4542bb0b},
        {Content::Pattern, 1, 1, 1, false, false, simcore::SOURCE_FLATBED, 300, 300, 5, 2480, 3504, 0x302a2904f546b2c3},
        {Content::Pattern, 9, 1, 1, false, false, simcore::SOURCE_ADF, 150, 150, 3, 1250, 1751, 0x19dd0f2b910650a7},
        {Content::Pattern, 4, 1, 1, false, false, simcore::SOURCE_ADF, 200, 200, 1, 1653, 2339, 0x693d8ddc7700fef8},
    };
    // The result depends on the order of the bytes and on doing the xor before the multiplication.
    // The product wraps modulo 2^64, which is well defined for unsigned types.
    auto fnv1a = [](const std::vector<uint8_t> &bytes) {
        uint64_t h = 1469598103934665603u;
        for (uint8_t b : bytes) h = (h ^ b) * 1099511628211u;
        return h;
    };
    for (const auto &c : cases) {
        simcore::PageSpec s;
        s.content = c.content;
        s.page = c.page;
        s.sheet = c.sheet;
        s.sheets = c.sheets;
        s.back = c.back;
        s.duplex = c.duplex;
        s.source = c.source;
        s.dpi_x = c.dpi_x;
        s.dpi_y = c.dpi_y;
        s.colortype = c.colortype;
        s.w = c.w;
        s.h = c.h;
        SCOPED_TRACE(testing::Message() << "page " << c.page << " colortype " << c.colortype << " at " << c.dpi_x);
        const auto bpl = static_cast<size_t>(simcore::bytes_per_line(c.colortype, c.w));
        // The two buffers start with different fillers, so a byte that the drawing does not write
        // makes them unequal instead of passing unnoticed.
        std::vector<uint8_t> whole(bpl * static_cast<size_t>(c.h), 0x5A), by_row(whole.size(), 0xA5);
        const simcore::PageRenderer page(s);
        page.rows(0, c.h, whole.data(), bpl);
        EXPECT_EQ(c.hash, fnv1a(whole));
        for (int y = 0; y < c.h; ++y) page.row(y, by_row.data() + static_cast<size_t>(y) * bpl);
        EXPECT_TRUE(whole == by_row);
    }
}

// A kept buffer is turned into the next page by drawing again only what differs:
// the result must be the next page's every byte, whatever changed between the two.
TEST(CoreSimcore, RedrawnPagesEqualFreshOnes) {
    using simcore::PageSpec;
    // Describes an A4 page. Multiplying before dividing keeps the integer result exact to the dot:
    // at 150 dpi the width is 315000 / 254 = 1240 and the height 445500 / 254 = 1753.
    const auto desc = [](int page, int sheet, int sheets, bool back, int source, int dpi, int colortype) {
        PageSpec s;
        s.page = page;
        s.sheet = sheet;
        s.sheets = sheets;
        s.back = back;
        s.duplex = back || source == simcore::SOURCE_PUSH;
        s.source = source;
        s.dpi_x = s.dpi_y = dpi;
        s.colortype = colortype;
        s.w = dpi * 210 * 10 / 254;
        s.h = dpi * 297 * 10 / 254;
        return s;
    };
    const int adf = simcore::SOURCE_ADF, flatbed = simcore::SOURCE_FLATBED;
    // Pages of the same size and colour type can be turned into each other, even when the source
    // or the number of digits changes. Another resolution or colour type changes the layout of the
    // buffer, so redrawing must be refused.
    const struct {
        const char *what;
        PageSpec before, after;
        bool redrawn;
    } cases[] = {
        {"front to back", desc(1, 1, 3, false, adf, 150, 5), desc(2, 1, 3, true, adf, 150, 5), true},
        {"one digit to two", desc(9, 5, 9, false, adf, 100, 3), desc(10, 5, 9, true, adf, 100, 3), true},
        {"two digits to one", desc(12, 6, 7, true, adf, 200, 1), desc(3, 2, 7, false, adf, 200, 1), true},
        {"same page again", desc(4, 2, 2, true, adf, 100, 2), desc(4, 2, 2, true, adf, 100, 2), true},
        {"other source", desc(1, 1, 1, false, flatbed, 100, 5), desc(1, 1, 1, false, adf, 100, 5), true},
        {"other resolution", desc(1, 1, 1, false, adf, 100, 5), desc(2, 2, 2, false, adf, 150, 5), false},
        {"other mode", desc(1, 1, 1, false, adf, 150, 3), desc(2, 2, 2, false, adf, 150, 2), false},
    };
    simcore::GlyphCache glyphs;  // one for all cases, as the core keeps one for all its pages
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto bpl = static_cast<size_t>(simcore::bytes_per_line(c.after.colortype, c.after.w));
        const size_t size = bpl * static_cast<size_t>(c.after.h);
        std::vector<uint8_t> want(size), got(size, 0x5A);
        simcore::PageRenderer(c.after).rows(0, c.after.h, want.data(), bpl);
        // The earlier page is drawn only where its layout matches the buffer, which is sized for
        // the later page. In "other mode" an 8-bit page would not fit into the 1-bit buffer.
        if (c.redrawn) simcore::PageRenderer(c.before).rows(0, c.before.h, got.data(), bpl, &glyphs);
        const std::vector<uint8_t> before = got;
        const simcore::PageRenderer after(c.after), before_page(c.before);
        // The return value tells whether the redraw was possible. When it was not, the buffer must
        // be unchanged, so the caller can still draw the page whole.
        ASSERT_EQ(c.redrawn, after.redraw_over(before_page, got.data(), bpl, &glyphs));
        EXPECT_TRUE(c.redrawn ? got == want : got == before);
    }
    // Texts that begin beyond a narrow page's right edge are redrawn as nothing.
    for (const int colortype : {5, 3, 1}) {
        PageSpec a = desc(7, 4, 4, false, adf, 150, colortype), b = desc(8, 4, 4, true, adf, 150, colortype);
        // Only 40 pixels wide but full height, so texts placed further to the right start outside
        // the row; a redraw that wrote them anyway would spill into other rows.
        a.w = b.w = 40;
        a.h = b.h = 1700;
        const auto bpl = static_cast<size_t>(simcore::bytes_per_line(colortype, a.w));
        std::vector<uint8_t> want(bpl * static_cast<size_t>(a.h)), got(want.size());
        simcore::PageRenderer(b).rows(0, b.h, want.data(), bpl);
        simcore::PageRenderer(a).rows(0, a.h, got.data(), bpl);
        ASSERT_TRUE(simcore::PageRenderer(b).redraw_over(simcore::PageRenderer(a), got.data(), bpl)) << colortype;
        EXPECT_TRUE(got == want) << colortype;
    }
    // A pattern page is drawn whole, never over another.
    PageSpec a = desc(1, 1, 1, false, adf, 100, 5), b = desc(2, 2, 2, false, adf, 100, 5);
    a.content = b.content = simcore::Content::Pattern;
    std::vector<uint8_t> buf(static_cast<size_t>(simcore::bytes_per_line(5, a.w)) * static_cast<size_t>(a.h));
    const simcore::PageRenderer first(a), second(b);
    // Both pages have the same size and colour type, so the refusal can only come from the
    // content.
    EXPECT_FALSE(second.redraw_over(first, buf.data(), static_cast<size_t>(a.w) * 3));
}

// What a reader checks: the header names sheet, side and total; the layout is not
// symmetric, so a page turned round or mirrored differs from every real page.
TEST(CoreSimcore, DocumentHeaderAndOrientation) {
    simcore::PageSpec s;
    s.sheet = 2;
    s.sheets = 3;
    s.back = true;
    EXPECT_EQ("SHEET 2 OF 3 - BACK", simcore::header_text(s));
    s.back = false;
    s.sheet = 1;
    EXPECT_EQ("SHEET 1 OF 3 - FRONT", simcore::header_text(s));

    s.dpi_x = s.dpi_y = 100;
    s.colortype = 3;
    s.w = 832;
    s.h = 1168;
    const simcore::PageRenderer page(s);
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(s.h), std::vector<uint8_t>(static_cast<size_t>(s.w)));
    for (int y = 0; y < s.h; ++y) page.row(y, rows[static_cast<size_t>(y)].data());
    // Counts pixels below 128 in a box whose right and lower bounds are excluded. The page is
    // 8-bit grey, one byte per pixel, so x indexes the row directly.
    auto dark = [&](int x0, int y0, int x1, int y1) {  // dark pixels in a box
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += rows[static_cast<size_t>(y)][static_cast<size_t>(x)] < 128;
        return n;
    };
    // The margin is twice the ruler's width, so the boxes that begin at edge contain no ruler
    // marks.
    const int w = s.w, h = s.h, edge = 40;  // the ruler takes 5 mm, 20 pixels
    // The filled corners, top left and bottom right, lie diagonally opposite each other. The two
    // empty ones are checked next: a mirrored page would fill them.
    EXPECT_GT(dark(w / 2, h - h / 5, w, h), 1000) << "the large number, bottom right";
    EXPECT_GT(dark(edge, edge, w / 2, h / 5), 1000) << "header and text, top left";
    // Where a page turned upside down or mirrored would put them, there is nothing.
    EXPECT_EQ(0, dark(w / 2, edge, w, h / 5)) << "top right";
    EXPECT_EQ(0, dark(edge, h - h / 5, w / 2, h)) << "bottom left";
    // The rulers run along the top and the left edge only.
    EXPECT_GT(dark(0, 0, w, 5), w / 10);
    EXPECT_GT(dark(0, 0, 5, h), h / 10);
    // The boxes start at edge to leave out the rulers, and the one on the right stops at h - h /
    // 5, above the corner with the large number.
    EXPECT_EQ(0, dark(edge, h - 5, w, h));
    EXPECT_EQ(0, dark(w - 5, edge, w, h - h / 5));
}

TEST(CoreSimcore, SizeDetectionAndCustomSize) {
    Core core("sheet.size = 14800 21000\nsheet.2.size = 10000 10000\n");
    VC_SCAN_PARAM p = params(100, 3, 2, 0, 0, 0);
    // With neither a paper type nor an area, the page takes the size of its sheet. The key for
    // sheet 2 overrides the general one, so only the second page is 10000 wide.
    p.papertype = 0;
    p.areaSelected = 0;
    ASSERT_EQ(0, vcsdkwrapper_StartScanning(&p));
    const auto pages = scan_all();
    ASSERT_EQ(3u, pages.size());
    EXPECT_EQ(simcore::span_dots(0, 14800, 100, true), pages[0].rec.pixelsPerLine);
    EXPECT_EQ(simcore::span_dots(0, 21000, 100, true), pages[0].rec.lines);
    EXPECT_EQ(simcore::span_dots(0, 10000, 100, true), pages[1].rec.pixelsPerLine);
    // Card slot style: no area, the custom paper size.
    VC_SCAN_PARAM fb = params(100, 3, 1, 0, 0, 0);
    // The paper type set by params() remains, so with no area selected the size comes from the
    // custom fields and not from the sheet.
    fb.areaSelected = 0;
    fb.customSizeX = 8560;
    fb.customSizeY = 5400;
    ASSERT_EQ(0, vcsdkwrapper_StartScanning(&fb));
    const auto card = scan_all();
    ASSERT_EQ(1u, card.size());
    EXPECT_EQ(simcore::span_dots(0, 8560, 100, true), card[0].rec.pixelsPerLine);
}

// Each case differs from a valid request in one point. The refusals share one code, so the trace
// is checked for the reason, and the state must stay at VC_STANDBY because no job has begun.
TEST(CoreSimcore, RefusedScanParameters) {
    const struct {
        const char *what;
        int dpi, colortype, source, duplex, w_mm;
    } cases[] = {
        {"resolution not offered", 50, 5, 1, 0, 10},
        {"colour type 4", 100, 4, 1, 0, 10},
        {"card slot absent", 100, 5, 3, 0, 10},
        {"duplex on the flatbed", 100, 5, 1, 1, 10},
        {"empty area", 100, 5, 1, 0, 0},
    };
    for (const auto &c : cases) {
        Core core(nullptr);
        VC_SCAN_PARAM p = params(c.dpi, c.colortype, c.source, c.duplex, c.w_mm, 10);
        EXPECT_EQ(static_cast<int32_t>(0x80000003), vcsdkwrapper_StartScanning(&p)) << c.what;
        EXPECT_NE(std::string::npos, last_line().find(" refused: ")) << last_line();
        EXPECT_EQ(VC_STANDBY, vcsdkwrapper_GetScanStatus()) << c.what;
    }
    // The parameters are valid here; the code comes from the profile alone, which lets a test
    // force a failure of its choice.
    Core forced("result.StartScanning = 0x80001234\n");
    VC_SCAN_PARAM p = params(100, 5, 1, 0, 10, 10);
    EXPECT_EQ(static_cast<int32_t>(0x80001234), vcsdkwrapper_StartScanning(&p));
}

TEST(CoreSimcore, PnmPages) {
    // A 4 x 2 colour image: the page shows it in its top-left corner, white elsewhere.
    const char pnm_path[] = "/tmp/core_simcore.ppm";
    {
        std::ofstream f(pnm_path, std::ios::binary);
        f << "P6\n# test\n4 2\n255\n";
        // Two rows of four pixels, three bytes each.
        const uint8_t px[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 1, 2, 3, 4, 5, 6, 7, 8, 9, 90, 60, 30};
        f.write(reinterpret_cast<const char *>(px), sizeof px);
    }
    Core core("page.1.file = /tmp/core_simcore.ppm\npage.2.file = /tmp/missing.ppm\n");
    VC_SCAN_PARAM p = params(100, 5, 2, 0, 5, 5);
    ASSERT_EQ(0, vcsdkwrapper_StartScanning(&p));
    // The missing file is reported while the pages are being scanned, not when the job starts, so
    // the capture surrounds scan_all.
    testing::internal::CaptureStderr();
    const auto pages = scan_all();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(2u, pages.size());
    const auto &d = pages[0].data;
    const int bpl = pages[0].rec.bytesPerLine;
    ASSERT_EQ(16 * 3, bpl);
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 255, 255, 255}),
              std::vector<uint8_t>(d.begin(), d.begin() + 15));
    // Byte 9 of the second row is the red value of its fourth pixel, 90. The third row lies below
    // the image and is white.
    EXPECT_EQ(90, d[bpl + 9]);
    EXPECT_EQ(255, d[2 * bpl]);
    // A file that cannot be read fails its page.
    EXPECT_EQ(0x80000003u, pages[1].result);
    EXPECT_NE(std::string::npos, err.find("/tmp/missing.ppm")) << err;
}

TEST(CoreSimcore, PnmShorterThanItsHeaderIsRefusedBeforeAllocating) {
    // The header promises 10000 x 13000 pixels (about 390 MB once decoded) over a few bytes.
    const char huge_path[] = "/tmp/core_simcore_huge.ppm";
    {
        std::ofstream f(huge_path, std::ios::binary);
        // Only 30 pixel bytes follow the header, enough for 10 pixels. The loader has to compare
        // the promised size with the file before it reserves memory.
        f << "P6\n10000 13000\n255\n" << std::string(30, '\x7f');
    }
    Core core("page.1.file = /tmp/core_simcore_huge.ppm\n");
    VC_SCAN_PARAM p = params(100, 5, 2, 0, 5, 5);
    ASSERT_EQ(0, vcsdkwrapper_StartScanning(&p));
    testing::internal::CaptureStderr();
    const auto pages = scan_all();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(1u, pages.size());
    EXPECT_EQ(0x80000003u, pages[0].result);
    EXPECT_NE(std::string::npos, err.find("/tmp/core_simcore_huge.ppm: truncated")) << err;
    // Sanitizer runtimes keep memory of their own; the figure means something only without them.
    const char *sanitize = getenv("KAVRIN1_SANITIZE");
    if (sanitize == nullptr || *sanitize == '\0') {
        struct rusage usage {};
        // On Linux ru_maxrss is the peak of the whole process in kilobytes, earlier tests
        // included. The limit of 300 MB lies below the 390 MB the decoded image would need.
        getrusage(RUSAGE_SELF, &usage);
        EXPECT_LT(usage.ru_maxrss, 300L * 1024) << "peak resident kB";
    }
}

TEST(CoreSimcore, UnfreedPagesAreReported) {
    testing::internal::CaptureStderr();
    {
        // Lives in an inner block so that its destructor unloads the core, which triggers the
        // report, before the captured text is read.
        Core core("sheets = 2\n");
        VC_SCAN_PARAM p = params(100, 3, 2, 0, 20, 20);
        ASSERT_EQ(0, vcsdkwrapper_StartScanning(&p));
        const auto pages = scan_all(false);
        ASSERT_EQ(2u, pages.size());
        EXPECT_EQ(0, vcsdkwrapper_FreeImageData(1));
        // A page can be freed once. Freeing it again gives the same error as a number that was not
        // delivered, such as 9.
        EXPECT_EQ(static_cast<int32_t>(0x80000008), vcsdkwrapper_FreeImageData(1)) << "freed twice";
        EXPECT_EQ(static_cast<int32_t>(0x80000008), vcsdkwrapper_FreeImageData(9));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("simcore: page 2 of scan job 1 never freed (")) << err;
    EXPECT_EQ(std::string::npos, err.find("page 1 of scan job 1 never freed")) << err;
    // Reads the raw trace, because trace_lines() drops the lines that begin with '#'. The file is
    // still there after the core has been unloaded.
    EXPECT_NE(std::string::npos, read_file(TRACE).find("# page 2 of scan job 1 never freed"));
}

// The reader thread polls and reads while the frontend's thread frees: the core's
// one object is shared without a lock of the backend's.
TEST(CoreSimcore, ReaderAndFrontendThreads) {
    Core core("sheets = 6\ndelay.receiving = 5\n");
    VC_SCAN_PARAM p = params(100, 5, 2, 1, 30, 30);
    ASSERT_EQ(0, vcsdkwrapper_StartScanning(&p));
    // Guards only the test's own ready and done. The calls into the core are made outside it on
    // purpose, so that the two threads really overlap there.
    std::mutex m;
    std::vector<int32_t> ready;
    bool done = false;
    std::thread reader([&] {
        for (;;) {
            const int32_t st = vcsdkwrapper_GetScanStatus();
            if (st == VC_ALLEND) break;
            if (st == VC_XFERREADY) {
                VC_BMP_DATA b{};
                int32_t n = 0;
                if (vcsdkwrapper_ReadImageData(&b, &n) == 0) {
                    // The number is published only after the read has returned, so the other
                    // thread cannot free a page that is still being read.
                    std::lock_guard<std::mutex> l(m);
                    ready.push_back(n);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard<std::mutex> l(m);
        // Set after the last page has been pushed.
        done = true;
    });
    int freed = 0;
    for (;;) {
        std::vector<int32_t> take;
        bool finished;
        {
            std::lock_guard<std::mutex> l(m);
            // Takes the whole list in one step, so the lock is not held during the frees. Reading
            // done under the same lock means that a finished reader with nothing left to take can
            // add no more pages.
            take.swap(ready);
            finished = done;
        }
        for (int32_t n : take) freed += vcsdkwrapper_FreeImageData(n) == 0 ? 1 : 0;
        if (finished && take.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The reader uses core, m and ready, so it must have ended before they are destroyed;
    // destroying a thread that was not joined would also terminate the program.
    reader.join();
    // Six sheets scanned on both sides make 12 pages, and only frees that return 0 are counted.
    EXPECT_EQ(12, freed);
}

TEST(CoreSimcore, PushScanParameters) {
    // The answer 7 is passed through by the simulator as it stands; it is the wrapper that turns
    // it into 0.
    Core core("pushscan.set = 1\npushscan.duplex = 1\nadf_inserted = 7\n");
    VC_PUSHSCAN_PARAM push;
    // The filler shows that the core writes its own fields and leaves the bytes between them as
    // the caller set them.
    memset(&push, 0x33, sizeof push);
    ASSERT_EQ(0, vcsdkwrapper_GetPushScanParameter(1, &push));
    EXPECT_EQ(1, push.paramSet);
    EXPECT_EQ(1, push.duplextype);
    EXPECT_EQ(0x33, push.pad0[0]) << "other bytes are the caller's";
    EXPECT_EQ(0, vcsdkwrapper_IsAdfInserted()) << "7 is not 2";
}

}  // namespace
