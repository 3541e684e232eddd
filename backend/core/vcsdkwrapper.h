// The binary contract with the maker's scan core: the records that cross the
// boundary (little-endian, natural alignment, offsets pinned below) and the
// vcsdkwrapper_ functions that call the core's table of operations.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Device-selection record, argument of SelectDevice; zero-filled before filling.
struct VC_DEVICE_SELECT {
    int32_t kind;         // 1 USB, 2 network
    int32_t code;         // 2 for USB, 3 for network
    char name[128];       // network: registered SANE device name; USB: empty
    char address[128];    // network: address text (IP or node name); USB: empty
    uint16_t vendor_id;   // USB only
    uint16_t product_id;  // USB only
    int32_t reserved;     // 0
};
static_assert(offsetof(VC_DEVICE_SELECT, kind) == 0);
static_assert(offsetof(VC_DEVICE_SELECT, code) == 4);
static_assert(offsetof(VC_DEVICE_SELECT, name) == 8);
static_assert(offsetof(VC_DEVICE_SELECT, address) == 136);
static_assert(offsetof(VC_DEVICE_SELECT, vendor_id) == 264);
static_assert(offsetof(VC_DEVICE_SELECT, product_id) == 266);
static_assert(offsetof(VC_DEVICE_SELECT, reserved) == 268);
static_assert(sizeof(VC_DEVICE_SELECT) == 272);

// Device-information record, argument of GetSelectedDevInfo; its contents are the core's.
struct VC_DEVICE_INFO {
    unsigned char raw[272];
};
static_assert(sizeof(VC_DEVICE_INFO) == 272);

// Area record: three width/height pairs and their unit flag.
struct VC_AREA {
    int32_t width1, height1;  // maximum sizes: flatbed
    int32_t width2, height2;  // feeder single-sided
    int32_t width3, height3;  // feeder double-sided
    int32_t unused[2];
    int32_t unit;  // 0 thousandths of an inch, else hundredths of a millimetre
};
static_assert(offsetof(VC_AREA, width1) == 0);
static_assert(offsetof(VC_AREA, height1) == 4);
static_assert(offsetof(VC_AREA, width2) == 8);
static_assert(offsetof(VC_AREA, height2) == 12);
static_assert(offsetof(VC_AREA, width3) == 16);
static_assert(offsetof(VC_AREA, height3) == 20);
static_assert(offsetof(VC_AREA, unit) == 32);
static_assert(sizeof(VC_AREA) == 36);

constexpr unsigned char VC_DEVCAP_FILL = 0xFE;  // what the backend sets before the query
constexpr int VC_CAP_SUPPORTED = 2;             // "supported" in most capability fields
constexpr int VC_MAX_RESOLUTIONS = 11;
constexpr int VC_MAX_PAPER_IDS = 27;
constexpr int32_t VC_PAPER_AUTO = 0;  // paper-size identifier: detect the size automatically

// Capability record, version 1, argument of QueryDeviceCapabilities(1, ...).
struct VC_DEVCAP_V1 {
    unsigned char pad0[136];
    int32_t deviceCategory;  // 136: 2 = DOCUMENTSCANNER
    unsigned char pad1[40];
    int32_t resolutions[VC_MAX_RESOLUTIONS];  // 180: dpi; unused elements hold other values
    unsigned char colorBW;                    // 224
    unsigned char colorGrayErrDiffusion;      // 225
    unsigned char colorTrueGray;              // 226
    unsigned char colorUnused;                // 227
    unsigned char color24bit;                 // 228
    unsigned char pad2[3];
    VC_AREA maxSize;                     // 232
    VC_AREA area2;                       // 268: not used
    int32_t paperIds[VC_MAX_PAPER_IDS];  // 304: 0 = automatic size detection
    uint32_t paperIdCount;               // 412
    unsigned char pad3[20];
    unsigned char flatbed;    // 436
    unsigned char adf;        // 437
    unsigned char adfDuplex;  // 438
    unsigned char cardSlot;   // 439
    unsigned char pad4[16];
    int32_t adfPaperAlign;  // 456
    unsigned char pad5[12];
    int32_t marginLeft;    // 472
    int32_t marginRight;   // 476
    int32_t marginTop;     // 480
    int32_t marginBottom;  // 484
    int32_t marginUnit;    // 488
    int32_t autoCrop;      // 492: trace only
    int32_t deskew[3];     // 496: [0] 2 = skew correction supported
    unsigned char pad6[136];
    struct {
        int32_t cap;
        int32_t unused;
    } groundColor[4];  // 644, 652, 660, 668
    unsigned char pad7[260];
    int32_t blankRemovalCap;  // 936
    int32_t pad8;
    int32_t blankLevelCap;  // 944: 2 = the three levels are valid
    int32_t pad9;
    int32_t blankLevelMax;  // 952
    int32_t blankLevelMin;  // 956
    int32_t blankLevelDef;  // 960
    unsigned char pad10[12];
    int32_t multifeedDetect;  // 976
    unsigned char pad11[116];
};
static_assert(offsetof(VC_DEVCAP_V1, deviceCategory) == 136);
static_assert(offsetof(VC_DEVCAP_V1, resolutions) == 180);
static_assert(offsetof(VC_DEVCAP_V1, colorBW) == 224);
static_assert(offsetof(VC_DEVCAP_V1, colorGrayErrDiffusion) == 225);
static_assert(offsetof(VC_DEVCAP_V1, colorTrueGray) == 226);
static_assert(offsetof(VC_DEVCAP_V1, color24bit) == 228);
static_assert(offsetof(VC_DEVCAP_V1, maxSize) == 232);
static_assert(offsetof(VC_DEVCAP_V1, area2) == 268);
static_assert(offsetof(VC_DEVCAP_V1, paperIds) == 304);
static_assert(offsetof(VC_DEVCAP_V1, paperIdCount) == 412);
static_assert(offsetof(VC_DEVCAP_V1, flatbed) == 436);
static_assert(offsetof(VC_DEVCAP_V1, adf) == 437);
static_assert(offsetof(VC_DEVCAP_V1, adfDuplex) == 438);
static_assert(offsetof(VC_DEVCAP_V1, cardSlot) == 439);
static_assert(offsetof(VC_DEVCAP_V1, adfPaperAlign) == 456);
static_assert(offsetof(VC_DEVCAP_V1, marginLeft) == 472);
static_assert(offsetof(VC_DEVCAP_V1, marginRight) == 476);
static_assert(offsetof(VC_DEVCAP_V1, marginTop) == 480);
static_assert(offsetof(VC_DEVCAP_V1, marginBottom) == 484);
static_assert(offsetof(VC_DEVCAP_V1, marginUnit) == 488);
static_assert(offsetof(VC_DEVCAP_V1, autoCrop) == 492);
static_assert(offsetof(VC_DEVCAP_V1, deskew) == 496);
static_assert(offsetof(VC_DEVCAP_V1, groundColor) == 644);
static_assert(offsetof(VC_DEVCAP_V1, groundColor) + 8 == 652);
static_assert(offsetof(VC_DEVCAP_V1, groundColor) + 16 == 660);
static_assert(offsetof(VC_DEVCAP_V1, groundColor) + 24 == 668);
static_assert(offsetof(VC_DEVCAP_V1, blankRemovalCap) == 936);
static_assert(offsetof(VC_DEVCAP_V1, blankLevelCap) == 944);
static_assert(offsetof(VC_DEVCAP_V1, blankLevelMax) == 952);
static_assert(offsetof(VC_DEVCAP_V1, blankLevelMin) == 956);
static_assert(offsetof(VC_DEVCAP_V1, blankLevelDef) == 960);
static_assert(offsetof(VC_DEVCAP_V1, multifeedDetect) == 976);
static_assert(sizeof(VC_DEVCAP_V1) == 1096);

// Push-scan record, argument of GetPushScanParameter(1, ...); not cleared before the call.
struct VC_PUSHSCAN_PARAM {
    unsigned char pad0[16];
    unsigned char paramSet;  // 16: the push-scan parameters are set
    unsigned char pad1[3];
    int32_t duplextype;  // 20: 0 single-sided, 1 double-sided
    unsigned char pad2[144];
};
static_assert(offsetof(VC_PUSHSCAN_PARAM, paramSet) == 16);
static_assert(offsetof(VC_PUSHSCAN_PARAM, duplextype) == 20);
static_assert(sizeof(VC_PUSHSCAN_PARAM) == 168);

// Scan-parameter record, argument of StartScanning; zero-filled, lengths in 1/100 mm.
struct VC_SCAN_PARAM {
    int32_t resolutionX;         // 0: dpi
    int32_t resolutionY;         // 4: dpi
    int32_t colortype;           // 8: 1 B&W, 2 gray error diffusion, 3 true gray, 5 24-bit colour
    int32_t papertype;           // 12: scanAreaInfo.papertype, 0 automatic, 26 custom
    int32_t customSizeX;         // 16: scanAreaInfo.customPaperSize.size.x
    int32_t customSizeY;         // 20: scanAreaInfo.customPaperSize.size.y
    int32_t customSizeUnit;      // 24: always 1
    unsigned char areaSelected;  // 28: scanAreaInfo.areaSelected
    unsigned char pad0[3];
    int32_t offsetX;              // 32: scanAreaInfo.selectArea.offsetX
    int32_t offsetY;              // 36
    int32_t width;                // 40
    int32_t height;               // 44
    int32_t areaUnit;             // 48: always 1
    int32_t brightness;           // 52: signed 16-bit value widened
    int32_t contrast;             // 56
    int32_t duplextype;           // 60: 0 single, 1 double-sided
    int32_t paperSource;          // 64: 1 flatbed, 2 feeder, 3 card slot, 0 push scan
    unsigned char landscapeMode;  // 68: always 0
    unsigned char pad1[3];
    unsigned char autoCrop;  // 72: always 0
    unsigned char deskew;    // 73: enhanced.deskew
    unsigned char pad2[150];
    int32_t imageMerge;  // 224: enhanced.imageMerge, never set
    unsigned char pad3[96];
    unsigned char blankRemove;  // 324: blankRemoval.remove
    unsigned char pad4[3];
    int32_t blankLevel;  // 328
    unsigned char pad5[8];
    unsigned char multifeedDetect;  // 340: enhanced.multifeedDetect
    unsigned char pad6[143];
};
static_assert(offsetof(VC_SCAN_PARAM, resolutionX) == 0);
static_assert(offsetof(VC_SCAN_PARAM, resolutionY) == 4);
static_assert(offsetof(VC_SCAN_PARAM, colortype) == 8);
static_assert(offsetof(VC_SCAN_PARAM, papertype) == 12);
static_assert(offsetof(VC_SCAN_PARAM, customSizeX) == 16);
static_assert(offsetof(VC_SCAN_PARAM, customSizeY) == 20);
static_assert(offsetof(VC_SCAN_PARAM, customSizeUnit) == 24);
static_assert(offsetof(VC_SCAN_PARAM, areaSelected) == 28);
static_assert(offsetof(VC_SCAN_PARAM, offsetX) == 32);
static_assert(offsetof(VC_SCAN_PARAM, offsetY) == 36);
static_assert(offsetof(VC_SCAN_PARAM, width) == 40);
static_assert(offsetof(VC_SCAN_PARAM, height) == 44);
static_assert(offsetof(VC_SCAN_PARAM, areaUnit) == 48);
static_assert(offsetof(VC_SCAN_PARAM, brightness) == 52);
static_assert(offsetof(VC_SCAN_PARAM, contrast) == 56);
static_assert(offsetof(VC_SCAN_PARAM, duplextype) == 60);
static_assert(offsetof(VC_SCAN_PARAM, paperSource) == 64);
static_assert(offsetof(VC_SCAN_PARAM, landscapeMode) == 68);
static_assert(offsetof(VC_SCAN_PARAM, autoCrop) == 72);
static_assert(offsetof(VC_SCAN_PARAM, deskew) == 73);
static_assert(offsetof(VC_SCAN_PARAM, imageMerge) == 224);
static_assert(offsetof(VC_SCAN_PARAM, blankRemove) == 324);
static_assert(offsetof(VC_SCAN_PARAM, blankLevel) == 328);
static_assert(offsetof(VC_SCAN_PARAM, multifeedDetect) == 340);
static_assert(sizeof(VC_SCAN_PARAM) == 484);

// Image-data record (ScannedBmpData), first argument of ReadImageData; zero-filled before each call.
struct VC_BMP_DATA {
    unsigned char *pDataPtr;  // 0: pixel data, the core's until FreeImageData(page)
    int32_t dataSize;         // 8: bytes
    unsigned char pad0[8];
    int32_t bitDepth;         // 20
    int32_t pixelsPerLine;    // 24
    int32_t lines;            // 28
    int32_t bytesPerLine;     // 32
    unsigned char noDeliver;  // 36: 1 = the page is not to be delivered
    unsigned char pad1[11];
};
static_assert(offsetof(VC_BMP_DATA, pDataPtr) == 0);
static_assert(offsetof(VC_BMP_DATA, dataSize) == 8);
static_assert(offsetof(VC_BMP_DATA, bitDepth) == 20);
static_assert(offsetof(VC_BMP_DATA, pixelsPerLine) == 24);
static_assert(offsetof(VC_BMP_DATA, lines) == 28);
static_assert(offsetof(VC_BMP_DATA, bytesPerLine) == 32);
static_assert(offsetof(VC_BMP_DATA, noDeliver) == 36);
static_assert(sizeof(VC_BMP_DATA) == 48);

// Result of GetScanBitmapImageInfo, returned by value; never called by the backend.
struct VC_BMP_INFO {
    unsigned char raw[32];
};
static_assert(sizeof(VC_BMP_INFO) == 32);

// Scan status values of GetScanStatus.
enum VC_SCAN_STATUS : int32_t {
    VC_STANDBY = 0,
    VC_WAITINGNEXTPAGE = 1,
    VC_RECEIVING = 2,
    VC_XFERREADY = 3,
    VC_WAITINGDOCUMENTINSERTION = 4,
    VC_ALLEND = 5,
};

// Result codes: 0 success. A ReadImageData result with a non-zero top byte is an
// error whose low byte tells the kind.
constexpr uint32_t VC_ERR_CORE_NOT_LOADED = 0x70210002;  // the wrapper's own code
constexpr uint32_t VC_ERRKIND_NO_DOCS = 0x90;
constexpr uint32_t VC_ERRKIND_JAMMED = 0x91;
constexpr uint32_t VC_ERRKIND_COVER_OPEN = 0xA0;

// The core object: its first word points to this table, in exactly this order.
// Positions marked unused are never called (the first two belong to the core's destructor).
struct VC_CORE;
struct VC_CORE_OPS {
    void *unused0;
    void *unused1;
    int32_t (*Initialize)(VC_CORE *self, void *pointer, unsigned char flag);
    int32_t (*UnInitialize)(VC_CORE *self);
    void *unused4;
    void *unused5;
    int32_t (*EnumerateDevice)(VC_CORE *self, void *p1, void *p2);
    int32_t (*SelectDevice)(VC_CORE *self, VC_DEVICE_SELECT *sel);
    int32_t (*GetSelectedDevInfo)(VC_CORE *self, VC_DEVICE_INFO *info);
    unsigned char (*CheckConnection)(VC_CORE *self);
    int32_t (*QueryDeviceCapabilities)(VC_CORE *self, int32_t version, VC_DEVCAP_V1 *cap);
    int32_t (*GetIccProfile)(VC_CORE *self, void *p1, void *p2);
    int32_t (*GetPushScanParameter)(VC_CORE *self, int32_t version, VC_PUSHSCAN_PARAM *param);
    int32_t (*IsAdfInserted)(VC_CORE *self);
    void *unused14;
    int32_t (*StartScanning)(VC_CORE *self, VC_SCAN_PARAM *param);
    int32_t (*ReadImageData)(VC_CORE *self, VC_BMP_DATA *data, int32_t *page);
    unsigned char (*AbortScanning)(VC_CORE *self);
    void *unused18;
    int32_t (*FreeImageData)(VC_CORE *self, int32_t page);
    int32_t (*GetScanStatus)(VC_CORE *self);
    void *unused21;
    void *unused22;
    void *unused23;
    int32_t (*GetCurrentReceivedLines)(VC_CORE *self, int32_t arg);
    VC_BMP_INFO (*GetScanBitmapImageInfo)(VC_CORE *self);
};
static_assert(offsetof(VC_CORE_OPS, Initialize) == 2 * sizeof(void *));
static_assert(offsetof(VC_CORE_OPS, SelectDevice) == 7 * sizeof(void *));
static_assert(offsetof(VC_CORE_OPS, StartScanning) == 15 * sizeof(void *));
static_assert(offsetof(VC_CORE_OPS, FreeImageData) == 19 * sizeof(void *));
static_assert(offsetof(VC_CORE_OPS, GetScanBitmapImageInfo) == 25 * sizeof(void *));
struct VC_CORE {
    const VC_CORE_OPS *ops;
};

extern void *dlhandle;  // the loaded core library, null when not loaded
extern VC_CORE *pp;     // the core object returned by CreateInstance

int32_t vcsdkwrapper_Initialize(void *pointer, unsigned char flag);
int32_t vcsdkwrapper_UnInitialize(void);
int32_t vcsdkwrapper_EnumerateDevice(void *p1, void *p2);
void vcsdkwrapper_ReleaseDeviceList(void *list);
int32_t vcsdkwrapper_SelectDevice(VC_DEVICE_SELECT *sel);
int32_t vcsdkwrapper_GetSelectedDevInfo(VC_DEVICE_INFO *info);
unsigned char vcsdkwrapper_CheckConnection(void);
int32_t vcsdkwrapper_QueryDeviceCapabilities(int32_t version, VC_DEVCAP_V1 *cap);
int32_t vcsdkwrapper_GetIccProfile(void *p1, void *p2);
int32_t vcsdkwrapper_GetPushScanParameter(int32_t version, VC_PUSHSCAN_PARAM *param);
int vcsdkwrapper_IsAdfInserted(void);  // true only when the core answers 2
int32_t vcsdkwrapper_StartScanning(VC_SCAN_PARAM *param);
int32_t vcsdkwrapper_ReadImageData(VC_BMP_DATA *data, int32_t *page);
unsigned char vcsdkwrapper_AbortScanning(void);
int32_t vcsdkwrapper_FreeImageData(int32_t page);
int32_t vcsdkwrapper_GetScanStatus(void);
int32_t vcsdkwrapper_GetCurrentReceivedLines(int32_t arg);
VC_BMP_INFO vcsdkwrapper_GetScanBitmapImageInfo(void);

}  // extern "C"

// What the last vcsdkwrapper_Initialize met, for the setup checker: whether the core
// loaded, the loader's own text when it did not, and Initialize's result.
struct CoreLoadReport {
    const char *library;
    bool loaded;
    char error[512];
    int32_t result;
};
const CoreLoadReport &core_load_report();

// From now on UnInitialize neither shuts the core down nor unloads it: a reader thread
// is still inside it (sane_exit gave up waiting for it).
void vcsdkwrapper_KeepLoaded(void);
