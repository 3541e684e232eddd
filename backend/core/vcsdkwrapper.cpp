// Thin wrappers over the scan core's table of operations. The core is loaded at
// the first Initialize and unloaded at UnInitialize; every other wrapper forwards.
#include "vcsdkwrapper.h"

#include <cstdio>
#include <dlfcn.h>

#include "bugchk.h"

namespace {

// The maker's core library and its factory symbol.
constexpr const char CORE_LIBRARY[] = "libLxVcScanCoreApi.so.3";
constexpr const char CORE_FACTORY[] = "CreateInstance";
// IsAdfInserted answers 2 when paper sits in the feeder.
constexpr int32_t ADF_INSERTED = 2;

using CreateInstanceFn = VC_CORE *(*)();

constexpr int32_t NOT_LOADED = static_cast<int32_t>(VC_ERR_CORE_NOT_LOADED);

const VC_CORE_OPS *ops() { return pp->ops; }

CoreLoadReport load_report{};

// The loader's text goes to standard error, as it always has, and is kept for the checker.
void load_failed(const char *why) {
    fprintf(stderr, "%s\n", why);
    snprintf(load_report.error, sizeof load_report.error, "%s", why);
}

bool keep_loaded = false;  // frontend's thread only (sane_exit, sane_init)

}  // namespace

const CoreLoadReport &core_load_report() { return load_report; }

// Without a core (init failed, or a frontend carrying on after exit) every
// operation fails cleanly instead of calling through a null object.
extern "C" {

void *dlhandle = nullptr;
VC_CORE *pp = nullptr;

int32_t vcsdkwrapper_Initialize(void *pointer, unsigned char flag) {
    load_report = CoreLoadReport{};
    load_report.library = CORE_LIBRARY;
    // A core put in place by the host (tests) is used as it is.
    if (pp == nullptr) {
        if (dlhandle == nullptr) {
            dlhandle = dlopen(CORE_LIBRARY, RTLD_LAZY);
            if (dlhandle == nullptr) {
                load_failed(dlerror());
                return load_report.result = NOT_LOADED;
            }
        }
        dlerror();
        auto create = reinterpret_cast<CreateInstanceFn>(dlsym(dlhandle, CORE_FACTORY));
        if (create == nullptr) {
            const char *why = dlerror();
            load_failed(why != nullptr ? why : "CreateInstance: symbol is null");
            dlclose(dlhandle);
            dlhandle = nullptr;
            return load_report.result = NOT_LOADED;
        }
        pp = create();
        if (pp == nullptr) {
            // A factory without an object is as good as no core.
            char why[sizeof load_report.error];
            snprintf(why, sizeof why, "%s: no core object", CORE_FACTORY);
            load_failed(why);
            dlclose(dlhandle);
            dlhandle = nullptr;
            return load_report.result = NOT_LOADED;
        }
    }
    load_report.loaded = true;
    return load_report.result = ops()->Initialize(pp, pointer, flag);
}

int32_t vcsdkwrapper_UnInitialize(void) {
    if (keep_loaded) return 0;
    int32_t rc = 0;
    if (pp != nullptr) rc = pp->ops->UnInitialize(pp);
    // Only a core we loaded ourselves is ours to unload; an injected object stays.
    if (dlhandle != nullptr) {
        dlclose(dlhandle);
        dlhandle = nullptr;
        pp = nullptr;
    }
    return rc;
}

int32_t vcsdkwrapper_EnumerateDevice(void *p1, void *p2) {
    if (pp == nullptr) return NOT_LOADED;
    return ops()->EnumerateDevice(pp, p1, p2);
}

void vcsdkwrapper_ReleaseDeviceList(void * /*list*/) {}

int32_t vcsdkwrapper_SelectDevice(VC_DEVICE_SELECT *sel) {
    if (pp == nullptr) return NOT_LOADED;
    return ops()->SelectDevice(pp, sel);
}

int32_t vcsdkwrapper_GetSelectedDevInfo(VC_DEVICE_INFO *info) {
    if (pp == nullptr) return NOT_LOADED;
    return ops()->GetSelectedDevInfo(pp, info);
}

unsigned char vcsdkwrapper_CheckConnection(void) {
    if (pp == nullptr) return 0;
    return ops()->CheckConnection(pp);
}

int32_t vcsdkwrapper_QueryDeviceCapabilities(int32_t version, VC_DEVCAP_V1 *cap) {
    if (pp == nullptr) return NOT_LOADED;
    return ops()->QueryDeviceCapabilities(pp, version, cap);
}

int32_t vcsdkwrapper_GetIccProfile(void *p1, void *p2) {
    if (pp == nullptr) return NOT_LOADED;
    return ops()->GetIccProfile(pp, p1, p2);
}

int32_t vcsdkwrapper_GetPushScanParameter(int32_t version, VC_PUSHSCAN_PARAM *param) {
    if (pp == nullptr) return NOT_LOADED;
    return ops()->GetPushScanParameter(pp, version, param);
}

int vcsdkwrapper_IsAdfInserted(void) {
    if (pp == nullptr) return 0;
    return ops()->IsAdfInserted(pp) == ADF_INSERTED ? 1 : 0;
}

int32_t vcsdkwrapper_StartScanning(VC_SCAN_PARAM *param) {
    if (pp == nullptr) return NOT_LOADED;
    return ops()->StartScanning(pp, param);
}

int32_t vcsdkwrapper_ReadImageData(VC_BMP_DATA *data, int32_t *page) {
    if (pp == nullptr) return NOT_LOADED;
    return ops()->ReadImageData(pp, data, page);
}

unsigned char vcsdkwrapper_AbortScanning(void) {
    if (pp == nullptr) return 0;
    return ops()->AbortScanning(pp);
}

int32_t vcsdkwrapper_FreeImageData(int32_t page) {
    if (pp == nullptr) return NOT_LOADED;
    return ops()->FreeImageData(pp, page);
}

int32_t vcsdkwrapper_GetScanStatus(void) {
    if (pp == nullptr) return NOT_LOADED;
    return ops()->GetScanStatus(pp);
}

int32_t vcsdkwrapper_GetCurrentReceivedLines(int32_t arg) {
    if (pp == nullptr) return NOT_LOADED;
    return ops()->GetCurrentReceivedLines(pp, arg);
}

VC_BMP_INFO vcsdkwrapper_GetScanBitmapImageInfo(void) {
    if (pp == nullptr) return VC_BMP_INFO{};
    return ops()->GetScanBitmapImageInfo(pp);
}

}  // extern "C"

void vcsdkwrapper_KeepLoaded(void) { keep_loaded = true; }
