// My_Scanner, the record behind every SANE handle, and ScanJob, the record of its
// scan job. Every room below the entry points includes this header, never kavrin1.h.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <sane/sane.h>
#include <semaphore.h>

#include "scan_settings.h"

constexpr int NUM_OPTIONS = 17;

struct TDevCap;        // capability.h
struct VC_SCAN_PARAM;  // vcsdkwrapper.h
struct pagelink;       // scan.h

// sane_cancel may run inside a signal handler, where only lock-free atomics are safe.
static_assert(std::atomic<int32_t>::is_always_lock_free);

// Wakes the frontend's thread where it waits for a page: the reader thread posts it
// when it opens a page's gate, sane_cancel when it records a cancel. sem_post is
// async-signal-safe, so a cancel from a signal handler may post it too.
class WakeSignal {
public:
    WakeSignal() { sem_init(&sem_, 0, 0); }
    ~WakeSignal() { sem_destroy(&sem_); }
    WakeSignal(const WakeSignal &) = delete;
    WakeSignal &operator=(const WakeSignal &) = delete;
    void post() { sem_post(&sem_); }
    void wait() {
        while (sem_wait(&sem_) != 0 && errno == EINTR) {
        }
    }
    // Waits until posted or until the deadline (CLOCK_MONOTONIC); false when it passed.
    bool wait_until(const timespec &deadline) {
        for (;;) {
            if (sem_clockwait(&sem_, CLOCK_MONOTONIC, &deadline) == 0) return true;
            if (errno != EINTR) return false;
        }
    }

private:
    sem_t sem_;
};

// One machine word per option: a SANE_Word, or for "mode"/"source" a heap copy of the text.
union Option_Value {
    SANE_Word w;
    SANE_Word *wa;
    SANE_String s;
    void *p;
};
static_assert(sizeof(Option_Value) == sizeof(void *));

// The scan job of a handle. Every field a job touches lives here; who writes each,
// on which thread, under which lock or as which atomic is the table "The job's
// fields" in docs/HACKING.md. The job's state is job_state (scan.h, JobState); its
// transitions are functions of scan_job.cpp, declared in scan.h beside the diagram,
// and the cancel and scanning flags follow from it.
struct ScanJob {
    std::atomic<int32_t> cancel;                  // the cancel flag: follows job_state
    int32_t scanning;                             // the scanning flag: follows job_state
    pthread_t reader;                             // the job's reader thread
    ScanSettings settings;                        // what the job scans with, taken at its start
    VC_SCAN_PARAM *scanparam;                     // the current job's record, owned by the job
    std::atomic<int32_t> last_page_received;      // written by the reader thread
    int32_t next_page;                            // page sane_read delivers next (frontend's thread)
    std::atomic<int32_t> last_page_of_job;        // -1 until the core reports ALLEND; written by the reader
    int32_t first_ppl, first_lines, first_depth;  // geometry of the first page, -1 until known
    int32_t end_of_job;                           // a start has told the end of the batch
    // The frame sane_get_parameters describes during a scan (frontend's thread): the
    // current page's, or for a page announced as it began, what its job's pages have
    // been. frame_steady: the job's next page may be announced as it begins.
    int32_t frame_ppl, frame_lines, frame_depth;
    int32_t frame_steady;
    int32_t pages_started;            // pages of the job made current by a start
    int32_t page_announced;           // the current page was announced before the core had it
    std::atomic<int32_t> page_begun;  // the page-list number the core is receiving; written by the reader
    pagelink *pagelist;               // head of the job's page list; non-null while the job exists
    pagelink *current_page;           // page being delivered
    pthread_mutex_t pagelist_lock;    // guards the page list
    // Signalled under pagelist_lock when delivery removes a page or the job ends: the
    // reader waits on it while it holds as many unread pages as it may.
    pthread_cond_t room = PTHREAD_COND_INITIALIZER;
    int32_t read_count;  // consecutive good sane_read calls, for the log

    int32_t reader_started;  // a reader thread exists and is not joined yet
    // How the reader ends a cancelled job (scan_reader.cpp). The first is set at job
    // set-up, before the reader starts; the other two belong to the reader alone.
    int32_t abort_on_cancel;  // 1: a cancel asks the core to stop (NOABORT is not set)
    int32_t abort_asked;      // the reader has seen this job's cancel (and asked the core)
    int64_t cancel_seen_ms;   // when it saw it, on scan_wall_clock
    // A teardown waits for the reader at most the cancel bound. A reader still in a
    // core call then is left to finish on its own with the job it uses (list, record,
    // the handle itself), released once it has ended (scan_job.cpp, reap_left_reader).
    int32_t reader_running;                                // 1 until the reader's last act (pagelist_lock)
    int32_t reader_left;                                   // the teardown stopped waiting (pagelist_lock)
    pthread_cond_t reader_end = PTHREAD_COND_INITIALIZER;  // signalled by the reader's last act
    std::atomic<int32_t> reader_core_call;                 // the core operation the reader is in (scan.h, CoreCall)
    std::atomic<int32_t> start_result;                     // StartScanning's result, which the reader asks for

    // The cancel rule (kavrin1.cpp): sane_cancel, from any thread or a signal handler,
    // touches only cancel, job_state and the wake signal; every other entry point runs
    // under the handle's call_lock and first carries out a cancel recorded since the
    // last call. job_state holds a JobState (scan.h), changed only by set_job_state,
    // and beside it the bits JOB_IN_CALL (a start or read of this handle runs) and
    // JOB_STOP_BATCH (the last cancel came while one ran).
    std::atomic<int32_t> job_state;
    WakeSignal wake;
};

// Allocated zero-filled by sane_open, released by sane_close; the SANE handle is its address.
struct My_Scanner {
    SANE_Option_Descriptor opt[NUM_OPTIONS];
    Option_Value val[NUM_OPTIONS];
    char *devicename;                                                   // copy of the name given to open
    TDevCap *devcap;                                                    // capability block, owned until clearOptions
    int64_t mm_left, mm_top, mm_right, mm_bottom;                       // scan area, whole millimetres
    int64_t px_left, px_top, px_right, px_bottom, px_width, px_height;  // at the current resolution
    ScanJob job;                                                        // the handle's scan job
    pthread_mutex_t call_lock = PTHREAD_MUTEX_INITIALIZER;              // one call of the handle at a time
    My_Scanner *next_open;  // the list of open handles that sane_exit closes (or of closed ones left to a reader)
};
