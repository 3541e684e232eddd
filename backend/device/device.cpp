// Opening and closing a scanner: select it in the core, check that it answers, read
// its capabilities and build its options; and release all of it again.
#include "device.h"

#include <cstring>
#include <new>

#include "bugchk.h"
#include "capability.h"
#include "copy_cut.h"
#include "device_module.h"
#include "enumdev.h"
#include "option.h"
#include "vcsdkwrapper.h"

namespace {

// Selection-record codes the core expects.
constexpr int32_t SELECT_KIND_USB = 1;
constexpr int32_t SELECT_CODE_USB = 2;
constexpr int32_t SELECT_KIND_NET = 2;
constexpr int32_t SELECT_CODE_NET = 3;

// CheckConnection answers exactly this when the core reaches the scanner.
constexpr unsigned char CONNECTION_OK = 1;

// The scanner's address text inside an entry (NUL-terminated within the field).
void address_text(const AVAILABLE_SCANNER *e, char *out, size_t size) {
    const char *text = reinterpret_cast<const char *>(e->address);
    const size_t n = strnlen(text, sizeof e->address);
    // Keeps one byte for the terminator, so size must be at least 1; at 0 the subtraction would
    // wrap round.
    const size_t m = n < size - 1 ? n : size - 1;
    memcpy(out, text, m);
    out[m] = '\0';
}

// Releases a half-built handle of my_sane_open.
void release_handle(My_Scanner *h, bool lock_ready) {
    // Copes with each stage of my_sane_open: pointers not yet set are skipped, and lock_ready says
    // whether the mutex was initialised, as destroying one that was not is undefined.
    if (h->devcap != nullptr) BUGCHK_FREE(h->devcap);
    if (h->devicename != nullptr) BUGCHK_FREE(h->devicename);
    if (lock_ready) pthread_mutex_destroy(&h->job.pagelist_lock);
    // The object was built by placement new in a BUGCHK_CALLOC block, so it is destroyed by hand
    // and its memory returned with BUGCHK_FREE; delete would not match the allocation.
    h->~My_Scanner();
    BUGCHK_FREE(h);
}

}  // namespace

extern "C" {

SANE_Status my_sane_open(SANE_String_Const devicename, SANE_Handle *handle) {
    // Without a place for the handle it could never be closed: open nothing.
    if (handle == nullptr) {
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    *handle = nullptr;
    void *block = BUGCHK_CALLOC(1, sizeof(My_Scanner));
    if (block == nullptr) {
        ERROR_DETECT();
        return SANE_STATUS_NO_MEM;
    }
    auto *h = new (block) My_Scanner();
    h->devcap = static_cast<TDevCap *>(BUGCHK_CALLOC(1, sizeof(TDevCap)));
    if (h->devcap == nullptr) {
        ERROR_DETECT();
        release_handle(h, false);
        return SANE_STATUS_NO_MEM;
    }
    // The handle owns its copy of the name, so the caller's string need not outlive this call. A
    // null name is looked up as an empty one.
    h->devicename = BUGCHK_STRDUP(devicename != nullptr ? devicename : "");
    if (h->devicename == nullptr) {
        ERROR_DETECT();
        release_handle(h, false);
        return SANE_STATUS_NO_MEM;
    }
    pthread_mutex_init(&h->job.pagelist_lock, nullptr);

    // Comes before InitOptions because it ends by reading the scanner's capabilities. Whatever the
    // cause of a failure, the frontend sees SANE_STATUS_INVAL.
    if (open_my_scanner_function(h, h->devicename) != 0) {
        ERROR_DETECT();
        release_handle(h, true);
        return SANE_STATUS_INVAL;
    }
    if (InitOptions(h) != 0) {
        ERROR_DETECT();
        // Option storage built so far and the capability block go with clearOptions.
        clearOptions(h);
        // clearOptions has already released the block; without this reset release_handle would
        // free it a second time.
        h->devcap = nullptr;
        release_handle(h, true);
        return SANE_STATUS_INVAL;
    }
    *handle = h;
    return SANE_STATUS_GOOD;
}

// Undoes my_sane_open. clearOptions runs while the handle is still whole and takes the capability
// block with it, which is why devcap is only set to null here and not freed.
void my_sane_close(My_Scanner *handle) {
    if (handle == nullptr) return;
    clearOptions(handle);
    handle->devcap = nullptr;
    if (handle->devicename != nullptr) BUGCHK_FREE(handle->devicename);
    handle->devicename = nullptr;
    pthread_mutex_destroy(&handle->job.pagelist_lock);
    handle->~My_Scanner();
    BUGCHK_FREE(handle);
}

}  // extern "C"

// Works in two steps, since the connection check takes no argument and asks about the scanner
// selected just before. The returned stage tells which step ended it, and only the field belonging
// to that step carries information. The selection stays in the core afterwards, so checking
// another scanner replaces it.
ConnectionCheck check_scanner_connection(const AVAILABLE_SCANNER *entry) {
    VC_DEVICE_SELECT sel;
    // Each branch fills only its own fields, and the rest must reach the core as zero: a USB
    // selection has an empty name and address, a network one no vendor or product id. The log
    // lines for USB therefore print an empty name.
    memset(&sel, 0, sizeof sel);
    if (entry->type == CONNECTION_USB) {
        const USB_ADDRESS a = usb_address(entry);
        sel.kind = SELECT_KIND_USB;
        sel.code = SELECT_CODE_USB;
        sel.vendor_id = a.vendor_id;
        sel.product_id = a.product_id;
        LOG3("vcsdkwrapper_SelectDevice [%s]\n", sel.name);
    } else {
        sel.kind = SELECT_KIND_NET;
        sel.code = SELECT_CODE_NET;
        copy_cut(sel.name, entry->registered_name, sizeof sel.name);
        address_text(entry, sel.address, sizeof sel.address);
        LOG3("vcsdkwrapper_SelectDevice [%s] %s\n", sel.name, sel.address);
    }
    const int32_t rc = vcsdkwrapper_SelectDevice(&sel);
    if (rc != 0) {
        LOG3("vcsdkwrapper_SelectDevice ERROR %x (%s)\n", static_cast<unsigned>(rc), sel.name);
        ERROR_DETECT();
        return {ConnectionCheck::NotSelected, rc, 0};
    }
    LOG3("vcsdkwrapper_CheckConnection();\n");
    const unsigned char conn = vcsdkwrapper_CheckConnection();
    // Exactly 1 counts as success; any other byte, even a nonzero one, is returned as NoAnswer
    // with the byte kept for the caller.
    if (conn != CONNECTION_OK) {
        ERROR_DETECT();
        LOG3("CheckConnection() [%d] ERROR\n", conn);
        return {ConnectionCheck::NoAnswer, 0, conn};
    }
    return {ConnectionCheck::Answered, 0, conn};
}

extern "C" {

// Finds the entry by the name that initializeTDevice registered for it, so the device list has to
// be built first. The comparison is exact and case-sensitive, and if two entries share a name the
// first one wins.
int open_my_scanner_function(My_Scanner *handle, const char *name) {
    if (name == nullptr) return SANE_STATUS_INVAL;
    AVAILABLE_SCANNER *entry = nullptr;
    const int entries = get_available_scanner_num();
    for (int i = 0; i < entries; ++i) {
        const char *registered = get_registored_scanner_name(i);
        // An entry can lack a registered name, and strcmp must not be given null.
        if (registered == nullptr) continue;
        LOG3("compare  %s %s\n", name, registered);
        if (strcmp(name, registered) == 0) {
            entry = select_available_scanner(i);
            break;
        }
    }
    if (entry == nullptr) return SANE_STATUS_INVAL;
    LOG3("current scanner   %s \n", entry->name);
    if (check_scanner_connection(entry).stage != ConnectionCheck::Answered) return SANE_STATUS_INVAL;
    // Runs only once the scanner has been selected and has answered, because the capabilities come
    // from the core's record. Its result becomes this function's own, and my_sane_open takes
    // anything but 0 as failure.
    return my_get_device_capabilities(handle);
}

}  // extern "C"
