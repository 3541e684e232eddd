// The simulated scan core. Its virtual table is the core's table of operations:
// the destructor takes the two first slots, then the operations in table order,
// with a placeholder virtual for every position the backend never calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "profile.h"

namespace simcore {

// The simulator's own result codes (top byte non-zero: errors).
constexpr uint32_t SIM_OK = 0;
constexpr uint32_t SIM_ERR_PARAM = 0x80000003;         // scan parameters the device cannot do
constexpr uint32_t SIM_ERR_NO_DEVICE = 0x80000005;     // the selection matches no device of the profile
constexpr uint32_t SIM_ERR_NOT_SELECTED = 0x80000006;  // needs a selected device
constexpr uint32_t SIM_ERR_NOT_READY = 0x80000007;     // ReadImageData without a page ready
constexpr uint32_t SIM_ERR_UNKNOWN_PAGE = 0x80000008;  // FreeImageData of a page not held
constexpr uint32_t SIM_ERR_NO_MEMORY = 0x80000009;
constexpr uint32_t SIM_ERR_PROFILE = 0x8000000A;  // the profile could not be read
constexpr uint32_t SIM_ERR_NOT_INITIALIZED = 0x8000000B;

// Page results the feeder produces by itself.
constexpr uint32_t SIM_RESULT_NO_DOCS = 0x01000090;

// Scan status values.
enum SimStatus : int32_t {
    ST_STANDBY = 0,
    ST_WAITINGNEXTPAGE = 1,
    ST_RECEIVING = 2,
    ST_XFERREADY = 3,
    ST_WAITINGDOCUMENTINSERTION = 4,
    ST_ALLEND = 5,
};

// 32-byte record GetScanBitmapImageInfo returns by value.
struct BitmapInfo {
    uint8_t raw[32];
};

class SimCore {
public:
    SimCore();
    virtual ~SimCore();
    // No operation is running: nothing holds the core, none waits in a block.
    bool idle();
    virtual int32_t Initialize(void *pointer, unsigned char flag);
    virtual int32_t UnInitialize();
    virtual int32_t Unused4();
    virtual int32_t Unused5();
    virtual int32_t EnumerateDevice(void *p1, void *p2);
    virtual int32_t SelectDevice(void *selection);
    virtual int32_t GetSelectedDevInfo(void *info);
    virtual unsigned char CheckConnection();
    virtual int32_t QueryDeviceCapabilities(int32_t version, void *cap);
    virtual int32_t GetIccProfile(void *p1, void *p2);
    virtual int32_t GetPushScanParameter(int32_t version, void *param);
    virtual int32_t IsAdfInserted();
    virtual int32_t Unused14();
    virtual int32_t StartScanning(void *param);
    virtual int32_t ReadImageData(void *data, int32_t *page);
    virtual unsigned char AbortScanning();
    virtual int32_t Unused18();
    virtual int32_t FreeImageData(int32_t page);
    virtual int32_t GetScanStatus();
    virtual int32_t Unused21();
    virtual int32_t Unused22();
    virtual int32_t Unused23();
    virtual int32_t GetCurrentReceivedLines(int32_t arg);
    virtual BitmapInfo GetScanBitmapImageInfo();

private:
    using Clock = std::chrono::steady_clock;

    enum class Phase { Idle, WaitInsert, Receiving, Ready, WaitNext, AllEnd };

    struct JobPage {
        int number;              // from 1
        int sheet;               // feeder sheet (from 1), 0 for flatbed and card slot
        int sheets;              // sheets of the feeder load (1 for flatbed and card slot)
        bool back;               // the second side of a duplex sheet
        int32_t area_w, area_h;  // 1/100 mm; the origin is only used for the pixel edges
        int32_t area_x, area_y;
        uint32_t result;
        uint8_t nodeliver;
        bool data;
        std::string file;
        int64_t delay_receiving, delay_waitnext;
        int32_t pixels_w, lines;  // -1: from the area
        int32_t reported;         // the number ReadImageData gives it (page.<n>.number)
    };
    // What a page buffer holds: the document page `desc` describes, if `drawn`.
    struct Drawn {
        bool drawn = false;
        PageSpec desc;
    };
    struct HeldPage {
        int job;
        int page;
        uint8_t *pixels;
        size_t size;
        Drawn was;
    };

    void trace(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    bool forced(const char *op, uint32_t &rc) const;
    void block(const char *op);
    void advance();
    void write_devinfo(void *info) const;
    static void page_geometry(const JobPage &pg, int32_t dpi_x, int32_t dpi_y, int32_t colortype, int64_t &ppl,
                              int64_t &lines);
    void enter(Phase ph);
    int32_t status_of_phase() const;
    void discard_job();
    bool has_source(int paper_source) const;
    uint8_t *page_buffer(size_t size, Drawn *was);
    void keep_spare(uint8_t *pixels, size_t size, const Drawn &was);
    void drop_spares();

    std::mutex mu_;
    std::atomic<int> blocked_{0};  // operations waiting out a block.<Op>
    Profile prof_;
    bool initialized_ = false;
    bool selected_ = false;
    std::string trace_path_;

    int sheets_left_ = 0;
    int job_ = 0;
    int64_t delay_insert_ = 0;  // the running job's
    Phase phase_ = Phase::Idle;
    Clock::time_point phase_start_{};
    std::vector<JobPage> pages_;
    size_t next_ = 0;
    int32_t dpi_x_ = 0, dpi_y_ = 0, colortype_ = 0, source_ = 0, duplex_ = 0;
    std::vector<HeldPage> held_;
    struct Spare {
        uint8_t *pixels;
        size_t size;
        Drawn was;
    };
    static constexpr size_t MAX_SPARES = 2;  // the frontend frees one page as the reader takes the next
    std::vector<Spare> spare_;
    GlyphCache glyphs_;  // the letters of every page drawn since Initialize
    int32_t last_ppl_ = 0, last_lines_ = 0, last_bpl_ = 0, last_depth_ = 0;
};

}  // namespace simcore

extern "C" simcore::SimCore *CreateInstance();
