// The SANE entry points: each writes its markers and hands over to the module
// that does the work. The plain sane_* names only forward.
#include "kavrin1.h"

#include <csignal>
#include <pthread.h>

#include "bugchk.h"
#include "device.h"
#include "option.h"
#include "scan.h"

namespace {

constexpr const char MODULE_NAME[] = "kavrin1";

// Counts the entry points running on a handle. A sane_cancel that finds another one
// running (scanimage calls it from its SIGINT handler) must not tear the job down
// under that call's feet; it only raises the cancel flag.
class BusyGuard {
public:
    explicit BusyGuard(My_Scanner *h) : h_(h), nested_(h->busy.fetch_add(1) != 0) {}
    ~BusyGuard() { h_->busy.fetch_sub(1); }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;
    bool nested() const { return nested_; }

private:
    My_Scanner *h_;
    bool nested_;
};

// Values of async_cancel: a cancel that was only flagged, to be acted on later.
constexpr int32_t CANCEL_INTERRUPTING = 1;  // came while another call ran: the batch is to stop
constexpr int32_t CANCEL_DEFERRED = 2;      // came from a signal handler between calls

// Signals whose handlers stop a scan (scanimage catches SIGINT, SIGTERM, SIGHUP and
// SIGPIPE); while one of them is blocked we may be running inside its handler, where
// joining, freeing and logging are not allowed.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

bool maybe_in_signal_handler() {
    sigset_t blocked;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0) return false;
    for (int s : STOP_SIGNALS)
        if (sigismember(&blocked, s) == 1) return true;
    return false;
}

// Ends the job as sane_cancel does; also used by close and by a start that finds a
// job cancelled asynchronously.
void cancel_job(My_Scanner *h) {
    WRITELOG(0, "sane_read  x %d SUCCESS\n", h->read_count);
    if (h->read_count != 0) WRITELOG(0, "sane_read(2)  x %d \n", h->read_count);
    h->read_count = 0;
    WRITELOG(0, "sane_cancel start\n");
    my_sane_cancel(h);
    h->cancel.store(1);
    h->scanning = 0;
    h->read_count = 0;
    h->async_cancel.store(0);
    WRITELOG(0, "sane_cancel end");
}

}  // namespace

extern "C" {

SANE_Status sane_kavrin1_init(SANE_Int *version_code, SANE_Auth_Callback /*authorize*/) {
    if (version_code != nullptr) {
        *version_code = KAVRIN1_VERSION_CODE;
        backend_debug(2, " version: %lx\n", static_cast<unsigned long>(KAVRIN1_VERSION_CODE));
    }
    loging_start();
    bugchk_start();
    WRITELOG(0, "<<< sane_init start >>> ");
    const int rc = initializeTDevice();
    WRITELOG(0, "<<< sane_init end >>> ");
    return rc == 0 ? SANE_STATUS_GOOD : SANE_STATUS_INVAL;
}

void sane_kavrin1_exit(void) {
    WRITELOG(0, "<<< sane_exit start >>> ");
    freeTDevice();
    if (devlist != nullptr) {
        BUGCHK_FREE(devlist);
        devlist = nullptr;
    }
    bugchk_end();
    WRITELOG(0, "<<< sane_exit end >>> ");
}

SANE_Status sane_kavrin1_get_devices(const SANE_Device ***device_list, SANE_Bool local_only) {
    WRITELOG(0, "<<< sane_get_devices start >>> ");
    const SANE_Status status = my_get_devices(device_list, local_only);
    WRITELOG(0, "<<< sane_get_devices end >>> ");
    return status;
}

SANE_Status sane_kavrin1_open(SANE_String_Const devicename, SANE_Handle *handle) {
    WRITELOG(0, "<<< sane_open start\n");
    const SANE_Status status = my_sane_open(devicename, handle);
    if (status == SANE_STATUS_GOOD) WRITELOG(0, "<<< sane_open end : status = %d", 0);
    return status;
}

void sane_kavrin1_close(SANE_Handle handle) {
    auto *h = static_cast<My_Scanner *>(handle);
    if (h == nullptr) return;
    // Counted as running for good: a cancel from a signal handler during the teardown
    // must only raise flags, and the handle is gone before a guard could count down.
    h->busy.fetch_add(1);
    WRITELOG(0, "<<< sane_close start >>> ");
    if (h->pagelist != nullptr) cancel_job(h);
    my_sane_close(h);
    WRITELOG(0, "<<< sane_close end >>> ");
}

const SANE_Option_Descriptor *sane_kavrin1_get_option_descriptor(SANE_Handle handle, SANE_Int option) {
    return my_get_option_descriptor(static_cast<My_Scanner *>(handle), option);
}

SANE_Status sane_kavrin1_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action, void *value,
                                        SANE_Int *info) {
    auto *h = static_cast<My_Scanner *>(handle);
    if (h == nullptr) return my_control_option(h, option, action, value, info);  // refuses it
    BusyGuard busy(h);
    return my_control_option(h, option, action, value, info);
}

SANE_Status sane_kavrin1_get_parameters(SANE_Handle handle, SANE_Parameters *params) {
    auto *h = static_cast<My_Scanner *>(handle);
    if (h == nullptr) {
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    BusyGuard busy(h);
    WRITELOG(0, "<<< sane_get_parameters start >>> ");
    // my_sane_get_parameters derives the area from the options itself.
    const SANE_Status status = my_sane_get_parameters(h, params);
    WRITELOG(0, "<<< my_sane_get_parameters end (%x)(bytes_per_line=%d, lines=%d) >>> ", status,
             params != nullptr ? params->bytes_per_line : 0, params != nullptr ? params->lines : 0);
    return status;
}

SANE_Status sane_kavrin1_start(SANE_Handle handle) {
    auto *h = static_cast<My_Scanner *>(handle);
    if (h == nullptr) {
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    BusyGuard busy(h);
    if (h->async_cancel.load() != 0 && h->pagelist == nullptr) h->async_cancel.store(0);
    if (h->async_cancel.load() == CANCEL_INTERRUPTING) {
        // A cancel that arrived while another call ran (scanimage's SIGINT handler) meant
        // "stop": tear that job down now and do not begin a new one behind the user's back.
        WRITELOG(0, "<<< sane_start start >>> ");
        cancel_job(h);
        h->cancel.store(1);
        h->scanning = 0;
        WRITELOG(0, "<<< sane_start End %d >>> ", SANE_STATUS_CANCELLED);
        return SANE_STATUS_CANCELLED;
    }
    WRITELOG(0, "<<< sane_start start >>> ");
    // A cancel from a signal handler between calls ended that job; a start after it
    // begins a new one, as after any cancel.
    if (h->async_cancel.load() == CANCEL_DEFERRED) cancel_job(h);
    // The area is derived once, when the job is set up; the later starts of a batch
    // deliver pages whose geometry the core reports.
    SANE_Status status = my_sane_start(h);
    h->scanning = 1;
    h->read_count = 0;
    h->cancel.store(0);
    // Checked after clearing the flag, so a cancel arriving in between is not lost.
    if (h->async_cancel.load() != 0) {
        // Cancelled while we waited for the page: keep the flag so the next read says so.
        h->cancel.store(1);
        status = SANE_STATUS_CANCELLED;
    }
    WRITELOG(0, "<<< sane_start End %d >>> ", status);
    return status;
}

SANE_Status sane_kavrin1_read(SANE_Handle handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length) {
    auto *h = static_cast<My_Scanner *>(handle);
    if (h == nullptr) {
        if (length != nullptr) *length = 0;
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    BusyGuard busy(h);
    const SANE_Status status = my_sane_read(h, data, max_length, length);
    if (status == SANE_STATUS_GOOD) {
        h->read_count++;
    } else {
        if (h->read_count != 0) WRITELOG(0, "sane_read(1)  x %d \n", h->read_count);
        h->read_count = 0;
        WRITELOG(0, "<<< sane_read  >>>  return %x", status);
    }
    return status;
}

void sane_kavrin1_cancel(SANE_Handle handle) {
    auto *h = static_cast<My_Scanner *>(handle);
    if (h == nullptr) return;
    BusyGuard busy(h);
    if (busy.nested()) {
        // Possibly inside a signal handler: atomic stores and nothing else.
        h->async_cancel.store(CANCEL_INTERRUPTING);
        h->cancel.store(1);
        return;
    }
    if (maybe_in_signal_handler()) {
        // The reader discards the rest of the job; the next start, cancel or close
        // on this handle joins it and releases the pages.
        int32_t none = 0;
        h->async_cancel.compare_exchange_strong(none, CANCEL_DEFERRED);
        h->cancel.store(1);
        return;
    }
    cancel_job(h);
}

SANE_Status sane_kavrin1_set_io_mode(SANE_Handle /*handle*/, SANE_Bool non_blocking) {
    return non_blocking == SANE_TRUE ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

SANE_Status sane_kavrin1_get_select_fd(SANE_Handle /*handle*/, SANE_Int * /*fd*/) {
    ERROR_DETECT();
    return SANE_STATUS_UNSUPPORTED;
}

// Plain SANE names, for frontends that link the backend directly.
SANE_Status sane_init(SANE_Int *version_code, SANE_Auth_Callback authorize) {
    return sane_kavrin1_init(version_code, authorize);
}
void sane_exit(void) { sane_kavrin1_exit(); }
SANE_Status sane_get_devices(const SANE_Device ***device_list, SANE_Bool local_only) {
    return sane_kavrin1_get_devices(device_list, local_only);
}
SANE_Status sane_open(SANE_String_Const devicename, SANE_Handle *handle) {
    return sane_kavrin1_open(devicename, handle);
}
void sane_close(SANE_Handle handle) { sane_kavrin1_close(handle); }
const SANE_Option_Descriptor *sane_get_option_descriptor(SANE_Handle handle, SANE_Int option) {
    return sane_kavrin1_get_option_descriptor(handle, option);
}
SANE_Status sane_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action, void *value,
                                SANE_Int *info) {
    return sane_kavrin1_control_option(handle, option, action, value, info);
}
SANE_Status sane_get_parameters(SANE_Handle handle, SANE_Parameters *params) {
    return sane_kavrin1_get_parameters(handle, params);
}
SANE_Status sane_start(SANE_Handle handle) { return sane_kavrin1_start(handle); }
SANE_Status sane_read(SANE_Handle handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length) {
    return sane_kavrin1_read(handle, data, max_length, length);
}
void sane_cancel(SANE_Handle handle) { sane_kavrin1_cancel(handle); }
SANE_Status sane_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
    return sane_kavrin1_set_io_mode(handle, non_blocking);
}
SANE_Status sane_get_select_fd(SANE_Handle handle, SANE_Int *fd) { return sane_kavrin1_get_select_fd(handle, fd); }

}  // extern "C"
