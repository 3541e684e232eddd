// The SANE entry points: each writes its markers and hands over to the module
// that does the work. The plain sane_* names only forward.
#include "kavrin1.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include "bugchk.h"
#include "device.h"
#include "option.h"
#include "scan.h"

namespace {

constexpr const char MODULE_NAME[] = "kavrin1";

// The cancel rule. SANE lets a frontend call sane_cancel from another thread or from
// a signal handler, at any moment, and no code can tell whether it runs inside a
// handler. So sane_cancel only records the cancel with atomic operations and wakes
// the frontend's thread where it waits for a page; it never locks, allocates, logs,
// joins or frees. Every other entry point of a handle holds the handle's call lock
// and first carries out a cancel recorded since the last call (carry_out_cancel):
// the cancel's log lines, the join of the reader and the release of the pages. That
// is the one place a job is torn down, and whoever claims JOB_CANCELLED by
// compare-and-swap (moving it to JOB_ENDING) does it, once per recorded cancel. The
// job state and its one setter belong to the scan module (scan.h).

// Holds the handle's call lock for one entry point; a start or a read is also the
// running call that a cancel interrupts. Waiting for the lock takes as long as the
// call that holds it, whose own waits a cancel ends.
class CallGuard {
public:
    CallGuard(My_Scanner *h, bool interruptible) : h_(h), interruptible_(interruptible) {
        pthread_mutex_lock(&h_->call_lock);
        if (interruptible_) scan_job_enter_call(h_);
    }
    ~CallGuard() {
        if (interruptible_) scan_job_leave_call(h_);
        pthread_mutex_unlock(&h_->call_lock);
    }
    CallGuard(const CallGuard &) = delete;
    CallGuard &operator=(const CallGuard &) = delete;

private:
    My_Scanner *h_;
    bool interruptible_;
};

// What sane_cancel does to the job, run by the call that carries the cancel out (or
// by close for a job nobody cancelled): the read counter's lines, the teardown, and
// the state ENDED (unless a cancel recorded meanwhile is left for the next call).
void end_job(My_Scanner *h) {
    WRITELOG(0, "sane_read  x %d SUCCESS\n", h->job.read_count);
    if (h->job.read_count != 0) WRITELOG(0, "sane_read(2)  x %d \n", h->job.read_count);
    h->job.read_count = 0;
    WRITELOG(0, "sane_cancel start\n");
    scan_job_teardown(h);
    h->job.read_count = 0;
    WRITELOG(0, "sane_cancel end");
}

// Carries out the cancel recorded since the last call, if there is one; the caller
// holds the call lock. The state is claimed before the teardown, so a cancel arriving
// during it is recorded anew for the next call rather than lost.
bool carry_out_cancel(My_Scanner *h) {
    if (!scan_job_claim_cancel(h)) return false;
    end_job(h);
    return true;
}

// A job that answered an error and was not cancelled ends at the next start as a
// cancel would end it, so a frontend that skips sane_cancel after a jam recovers.
// The caller has carried out any recorded cancel just before.
void end_failed_job(My_Scanner *h) {
    if (scan_job_failed(h)) end_job(h);
}

// The handles open now, for sane_exit to close those the frontend left open.
pthread_mutex_t open_handles_lock = PTHREAD_MUTEX_INITIALIZER;
My_Scanner *open_handles = nullptr;

void remember_open_handle(My_Scanner *h) {
    pthread_mutex_lock(&open_handles_lock);
    h->next_open = open_handles;
    open_handles = h;
    pthread_mutex_unlock(&open_handles_lock);
}

void forget_open_handle(My_Scanner *h) {
    pthread_mutex_lock(&open_handles_lock);
    for (My_Scanner **p = &open_handles; *p != nullptr; p = &(*p)->next_open) {
        if (*p == h) {
            *p = h->next_open;
            break;
        }
    }
    pthread_mutex_unlock(&open_handles_lock);
}

My_Scanner *first_open_handle() {
    pthread_mutex_lock(&open_handles_lock);
    My_Scanner *h = open_handles;
    pthread_mutex_unlock(&open_handles_lock);
    return h;
}

// Closed handles whose job a teardown left to its reader thread (still in the core):
// each is released once that thread has ended, at a later start, open or exit.
My_Scanner *closed_handles = nullptr;

void keep_closed_handle(My_Scanner *h) {
    pthread_mutex_lock(&open_handles_lock);
    h->next_open = closed_handles;
    closed_handles = h;
    pthread_mutex_unlock(&open_handles_lock);
}

// Releases the closed handles whose reader has ended; the number still waiting.
int release_closed_handles() {
    My_Scanner *done = nullptr;
    int waiting = 0;
    pthread_mutex_lock(&open_handles_lock);
    for (My_Scanner **p = &closed_handles; *p != nullptr;) {
        My_Scanner *h = *p;
        if (reap_left_reader(h)) {
            *p = h->next_open;
            h->next_open = done;
            done = h;
        } else {
            ++waiting;
            p = &h->next_open;
        }
    }
    pthread_mutex_unlock(&open_handles_lock);
    while (done != nullptr) {
        My_Scanner *next = done->next_open;
        my_sane_close(done);
        done = next;
    }
    return waiting;
}

constexpr unsigned int EXIT_WAIT_SLICE_USEC = 20000;
constexpr int64_t MS_PER_SECOND = 1000;

// sane_exit waits for the readers of closed handles at most the cancel bound. One
// still in the core then keeps the core loaded and this library in memory (a frontend
// may unload it after sane_exit), and its handle is never released.
void wait_for_closed_handles() {
    const int64_t until = scan_wall_clock() + int64_t{scan_cancel_bound()} * MS_PER_SECOND;
    for (;;) {
        const int waiting = release_closed_handles();
        if (waiting == 0) return;
        if (scan_wall_clock() >= until) {
            WRITELOG(0, "sane_exit: %d reader thread(s) still in the core: the core stays loaded\n", waiting);
            vcsdkwrapper_KeepLoaded();
            Dl_info self{};
            if (dladdr(reinterpret_cast<void *>(&sane_kavrin1_exit), &self) != 0 && self.dli_fname != nullptr)
                dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return;
        }
        usleep(EXIT_WAIT_SLICE_USEC);
    }
}

}  // namespace

void settle_cancel(My_Scanner *h) {
    CallGuard call(h, false);
    carry_out_cancel(h);
}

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
    // Handles still open are closed first (SANE's exit does so), so that their jobs end
    // and their pages go back to the core before it is unloaded.
    while (My_Scanner *h = first_open_handle()) sane_kavrin1_close(h);
    wait_for_closed_handles();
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
    release_closed_handles();
    const SANE_Status status = my_sane_open(devicename, handle);
    if (status == SANE_STATUS_GOOD) {
        remember_open_handle(static_cast<My_Scanner *>(*handle));
        WRITELOG(0, "<<< sane_open end : status = %d", 0);
    }
    return status;
}

void sane_kavrin1_close(SANE_Handle handle) {
    auto *h = static_cast<My_Scanner *>(handle);
    if (h == nullptr) return;
    forget_open_handle(h);
    bool left;
    {
        CallGuard call(h, false);
        carry_out_cancel(h);
        WRITELOG(0, "<<< sane_close start >>> ");
        // A job nobody cancelled ends as a cancel ends it, so that the reader thread has
        // finished before anything is released.
        if (scan_job_ends_at_close(h)) end_job(h);
        left = !reap_left_reader(h);
    }
    if (left) {
        WRITELOG(0, "sane_close: the handle is released when its reader thread leaves the core\n");
        keep_closed_handle(h);
    } else {
        my_sane_close(h);
    }
    WRITELOG(0, "<<< sane_close end >>> ");
}

const SANE_Option_Descriptor *sane_kavrin1_get_option_descriptor(SANE_Handle handle, SANE_Int option) {
    return my_get_option_descriptor(static_cast<My_Scanner *>(handle), option);
}

SANE_Status sane_kavrin1_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action, void *value,
                                        SANE_Int *info) {
    auto *h = static_cast<My_Scanner *>(handle);
    if (h == nullptr) return my_control_option(h, option, action, value, info);  // refuses it
    CallGuard call(h, false);
    carry_out_cancel(h);
    return my_control_option(h, option, action, value, info);
}

SANE_Status sane_kavrin1_get_parameters(SANE_Handle handle, SANE_Parameters *params) {
    auto *h = static_cast<My_Scanner *>(handle);
    if (h == nullptr) {
        ERROR_DETECT();
        return SANE_STATUS_INVAL;
    }
    CallGuard call(h, false);
    carry_out_cancel(h);
    WRITELOG(0, "<<< sane_get_parameters start >>> ");
    // my_sane_get_parameters derives the area from the options itself; during a scan
    // the job tells the frame of the page it delivers.
    const SANE_Status status = my_sane_get_parameters(h, params);
    scan_job_parameters(h, params);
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
    CallGuard call(h, true);
    // After a cancel the job is gone and this start begins a new one.
    carry_out_cancel(h);
    end_failed_job(h);
    WRITELOG(0, "<<< sane_start start >>> ");
    if (scan_job_take_stop_batch(h)) {
        // The last cancel interrupted a running start or read (scanimage's SIGINT
        // handler): it meant "stop", so no new job begins behind the user's back.
        // (Its teardown above left the state ENDED, scanning flag 0.)
        WRITELOG(0, "<<< sane_start End %d >>> ", SANE_STATUS_CANCELLED);
        return SANE_STATUS_CANCELLED;
    }
    // A reader left in the core still owns this handle's last job, or another
    // handle's reader is in the one core: no new job can start under it.
    release_closed_handles();
    if (!reap_left_reader(h) || left_readers_running() > 0) {
        WRITELOG(0, "sane_start: a reader thread is still in the core\n");
        WRITELOG(0, "<<< sane_start End %d >>> ", SANE_STATUS_DEVICE_BUSY);
        return SANE_STATUS_DEVICE_BUSY;
    }
    // The area is derived once, when the job is set up (which moves the state to
    // SCANNING, the scanning flag 1); the later starts of a batch deliver pages whose
    // geometry the core reports.
    SANE_Status status = my_sane_start(h);
    scan_job_answered(h, status, true);
    h->job.read_count = 0;
    // A cancel during this start ends it; the next call tears the job down. This
    // answer tells the frontend of the cancel, so the start after it begins a new job.
    if (cancel_pending(h)) status = SANE_STATUS_CANCELLED;
    if (status == SANE_STATUS_CANCELLED) scan_job_clear_stop_batch(h);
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
    CallGuard call(h, true);
    carry_out_cancel(h);
    SANE_Status status = my_sane_read(h, data, max_length, length);
    // A cancel that woke this read where it waited for the next page ends the read too.
    if (status != SANE_STATUS_GOOD && status != SANE_STATUS_CANCELLED && cancel_pending(h) && length != nullptr) {
        *length = 0;
        status = SANE_STATUS_CANCELLED;
    }
    scan_job_answered(h, status, false);
    if (status == SANE_STATUS_GOOD) {
        h->job.read_count++;
    } else {
        if (h->job.read_count != 0) WRITELOG(0, "sane_read(1)  x %d \n", h->job.read_count);
        h->job.read_count = 0;
        WRITELOG(0, "<<< sane_read  >>>  return %x", status);
    }
    return status;
}

void sane_kavrin1_cancel(SANE_Handle handle) {
    auto *h = static_cast<My_Scanner *>(handle);
    if (h == nullptr) return;
    scan_job_record_cancel(h);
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
SANE_Status sane_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action, void *value, SANE_Int *info) {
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
