// The scan module's interface: the page list (scan_pagelist.cpp), the job set-up and
// teardown (scan_job.cpp), the reader thread (scan_reader.cpp) and the delivery
// (scan_delivery.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <sane/sane.h>

#include "handle.h"
#include "vcsdkwrapper.h"

// The reader polls the core's status this often (the recorder measures timing in it).
constexpr unsigned int POLL_INTERVAL_USEC = 200000;

// Where a handle's job stands; held in ScanJob::job_state and changed only by
// set_job_state, which also sets the cancel and the scanning flag the state implies.
// Every transition is a function of scan_job.cpp, named on its arrow:
//
//                 open_job                   scan_job_record_cancel
//   IDLE, ENDED, ----------> SCANNING ----------------------------> CANCELLED
//   REFUSED                   |  |  \                                  |
//     ^                       |  |   scan_job_answered (error)         | scan_job_claim_cancel
//     | scan_job_refused      |  |    \                                | (the handle's next call)
//     +-----------------------+  |     FAILED -- scan_job_failed:       |
//       (a start that failed)    |               next start -----------+
//                                | scan_job_teardown (sane_close)       |
//                                v                                      v
//                              ENDED <-------- scan_job_teardown ---- ENDING
//
// scan_job_record_cancel (sane_cancel) moves any state to CANCELLED (a cancel during
// ENDING is carried out anew by the call after). FAILED: a start or read of the job
// answered a device's error (a jam, an open cover, no paper...) and no cancel came
// since; the next start tears it down as a cancel would (scan_job_teardown), since
// not every frontend cancels after such an answer. REFUSED: a start failed before its
// job began (no memory, an area the record cannot hold, the core refused the job):
// nothing is left of it, and the scanning flag stays until the next cancel.
//
// The state alone tells whether the handle has a job (scan_job_exists): SCANNING,
// FAILED, or CANCELLED until the cancel is carried out; its page list and record exist
// exactly then. A teardown that left its reader in the core hands the job to that
// reader: the handle is ENDED, the reader keeps the list and the record until
// reap_left_reader releases them.
enum JobState : int32_t {
    JOB_IDLE = 0,       // opened, never started: cancel flag 0, scanning flag 0
    JOB_SCANNING = 1,   // a job runs: 0, 1
    JOB_CANCELLED = 2,  // a cancel recorded, not carried out yet: 1, scanning flag kept
    JOB_ENDING = 3,     // the teardown runs: 1, 0
    JOB_ENDED = 4,      // ended by a cancel, no start since: 1, 0
    JOB_FAILED = 5,     // the job answered an error, no cancel since: 0, 1
    JOB_REFUSED = 6,    // the last start failed before its job began: 0, 1
};

// Two conditions of the handle's calls ride in job_state beside the JobState, so that
// sane_cancel reads and changes them with it in one compare-and-swap (lock-free, safe
// in a signal handler):
constexpr int32_t JOB_STATE_BITS = 0xff;   // the JobState
constexpr int32_t JOB_IN_CALL = 0x100;     // a start or read of the handle runs
constexpr int32_t JOB_STOP_BATCH = 0x200;  // the last cancel came while one ran: the next start answers CANCELLED
inline JobState job_state_of(int32_t word) { return static_cast<JobState>(word & JOB_STATE_BITS); }
inline JobState current_job_state(const My_Scanner *h) { return job_state_of(h->job.job_state.load()); }

// Whether a cancel is recorded and not yet carried out; safe from any thread.
inline bool cancel_pending(const My_Scanner *h) { return current_job_state(h) == JOB_CANCELLED; }

// How set_job_state reports a change: in the trace log, or not at all (sane_cancel,
// which may run inside a signal handler and must not log).
enum class JobLog { Trace, Silent };

// Moves the job state from `from` to `to` by compare-and-swap, the condition bits kept;
// false, with nothing changed, when the state was not `from`. On a change it stores the cancel flag `to`
// implies and, unless silent, the scanning flag, and logs "job state OLD -> NEW".
// Silent changes touch only atomics: safe in a signal handler.
bool set_job_state(My_Scanner *h, JobState from, JobState to, JobLog log);
// Moves the job state to `to` from whatever it is, unless it is `to` already or
// JOB_CANCELLED (a recorded cancel is never lost); the caller holds the call lock.
void move_job_state(My_Scanner *h, JobState to);

// The job's transitions, the one home of every change of state but the set-up and
// the teardown's own (open_job, scan_job_end): the entry points only call these.
// Whether the handle has a job, from its state: the one such test.
bool scan_job_exists(const My_Scanner *h);
// SCANNING -> REFUSED: a start failed before its job began; what it had built is
// released (scan_job_end), its reader joined if one was started.
void scan_job_refused(My_Scanner *h);
// A start or read begins / ends: the running call a cancel interrupts.
void scan_job_enter_call(My_Scanner *h);
void scan_job_leave_call(My_Scanner *h);
// sane_cancel: any state -> CANCELLED, silently, with atomics and sem_post only
// (safe on any thread and in a signal handler); a call running then stops the batch
// (JOB_STOP_BATCH), a cancel between calls does not.
void scan_job_record_cancel(My_Scanner *h);
// CANCELLED -> ENDING, by compare-and-swap; true: the caller carries the cancel out
// (scan_job_teardown), once per recorded cancel. The caller holds the call lock.
bool scan_job_claim_cancel(My_Scanner *h);
// Any state -> ENDING (unless already claimed) -> the teardown -> ENDED.
void scan_job_teardown(My_Scanner *h);
// FAILED with a job: the next start ends it as a cancel would.
bool scan_job_failed(const My_Scanner *h);
// A job nobody cancelled that close must end (none left to its reader).
bool scan_job_ends_at_close(const My_Scanner *h);
// SCANNING -> FAILED when a start or read of the job answered a device's error.
void scan_job_answered(My_Scanner *h, SANE_Status status, bool from_start);
// The last cancel interrupted a running start or read: taken once by the next start.
bool scan_job_take_stop_batch(My_Scanner *h);
// A start answered CANCELLED itself: the frontend knows, the next start begins anew.
void scan_job_clear_stop_batch(My_Scanner *h);

// One-shot gate: created closed, opened once by the reader thread. The frontend's
// thread waits for it on the handle's wake signal, which a cancel posts too; waits
// after opening return at once.
struct PAGE_GATE {
    std::atomic<int32_t> open;
};

struct pagelink {
    int32_t pagenum;
    VC_BMP_DATA ScannedBmpData;  // what ReadImageData returned; all zero in the waiting entry
    pagelink *next;
    int32_t done;          // pixels delivered so far
    int32_t num_of_pixel;  // pixels per line x lines
    uint32_t status;       // ReadImageData's result for this page
    int32_t pixels_per_line;
    int32_t lines;
    int32_t depth;
    PAGE_GATE gate;
    int32_t filled;  // 1 once the reader stored a page of the core here
    // A line handed out in pieces to a frontend whose buffer is smaller than a line
    // (frontend's thread only; owned by the entry, released with it).
    unsigned char *held;
    int32_t held_len;  // bytes of the held line
    int32_t held_off;  // bytes of it already delivered
    // The core numbered this page as one it had delivered already (a duplicate or an
    // out-of-order number): a device error entry, standing in the list under the
    // number expected next and given back to the core under its own number.
    int32_t fault;
    int32_t core_number;
    // The page redrawn to the frame announced before it came (owned by the entry).
    unsigned char *fitted;
};

extern "C" {

int initialize_pagelink(My_Scanner *handle);
int add_page_to_pagelink(My_Scanner *handle, VC_BMP_DATA *page, int page_number, unsigned status);
pagelink *get_page_from_pagelink(My_Scanner *handle, int page_number, int *skipped);
int unlock_last_pagelink_mutex(My_Scanner *handle);
int get_bmp_page_size(My_Scanner *handle, int *pixels_per_line, int *lines, int *depth);
int remove_page_from_pagelink(My_Scanner *handle, int page_number);
int remove_page_link(My_Scanner *handle);
int debug_print_all_pagelink(My_Scanner *handle);

SANE_Status my_sane_start(My_Scanner *handle);
SANE_Status scan_job_start(My_Scanner *handle);
void *scan_all_page(void *handle);
int read_one_page(My_Scanner *handle);
SANE_Status my_sane_cancel(My_Scanner *handle);
int scan_job_end(My_Scanner *handle);
void debug_print_scan_setting(const VC_SCAN_PARAM *param);

SANE_Status my_sane_read(My_Scanner *handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length);
int get_rawdata_from_vc_bmp(My_Scanner *handle, pagelink *page, unsigned char *destination, int max_length,
                            int *length);
unsigned char check_next_end_of_job(My_Scanner *handle);
void debug_save_scanned_data(pagelink *page);

// The page-status rule: a page's ReadImageData result as a SANE status (logs its line).
SANE_Status page_status_rule(uint32_t status, int32_t pagenum);
// Processor seconds the reader waits for one page at this resolution.
int scan_time_limit(int32_t resolutionX);

// Wall-clock seconds the reader goes on after it has seen a cancel, at most; also
// how long a teardown waits for the reader.
int scan_cancel_bound(void);

// Seams for tests: the clock the time limit counts, the sleep between polls and the
// wall clock (milliseconds, monotonic) that bounds a cancelled job.
extern clock_t (*scan_clock)(void);
extern void (*scan_poll_sleep)(unsigned int usec);
extern int64_t (*scan_wall_clock)(void);

}  // extern "C"

// The core operation the reader thread is in (ScanJob::reader_core_call), named by
// the teardown's trace line when the reader does not come back within the bound.
enum CoreCall : int32_t {
    CORE_CALL_NONE = 0,
    CORE_CALL_START_SCANNING,
    CORE_CALL_GET_SCAN_STATUS,
    CORE_CALL_READ_IMAGE_DATA,
    CORE_CALL_ABORT_SCANNING,
    CORE_CALL_FREE_IMAGE_DATA,
};

// Releases the job a teardown left to its reader thread once that thread has ended
// (joins it, frees the pages and the record); false while it still runs. True when
// nothing was left. Frontend's thread, under the call lock (or on a closed handle).
bool reap_left_reader(My_Scanner *h);
// Readers of any handle left by a teardown and still running: the core they are in
// is the process's one core, so no new job may start under them.
int left_readers_running(void);

// Stores a page the core handed out: in order, or, when its number is not above the
// last page's, as a device error entry. PAGE_STORED, PAGE_FAULT or -1 (not stored).
constexpr int PAGE_STORED = 0;
constexpr int PAGE_FAULT = 1;
int store_core_page(My_Scanner *h, VC_BMP_DATA *page, int32_t page_number, uint32_t status);
// Whether the frame parameters follow the current page: a page of the running job
// that is being delivered (not an error entry, not the end of the batch).
bool parameters_follow_current_page(const My_Scanner *h);
// sane_get_parameters during a job: describes the frame of the page the job delivers
// over what the options ask for (my_sane_get_parameters); nothing when the frame
// does not follow the current page (after an error, at the end of a batch).
void scan_job_parameters(const My_Scanner *h, SANE_Parameters *params);
