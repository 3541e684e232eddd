// kavrin1-record: what stops a run from outside its main flow. SIGINT, SIGTERM and
// SIGHUP are taken by a guard thread (blocked everywhere else, so no handler runs
// inside the backend or the core), and the same thread abandons a job that shows
// no progress. Either way the run ends within the grace period on the wall clock,
// whatever the core does: past it, the guard removes the output and ends the process.
#pragma once

#include <sane/sane.h>

namespace recorder {

// After a stop (signal, abandoned job, fatal error), the backend gets this long to
// end the job and unload the core before the program gives up on it.
constexpr int ABANDON_GRACE_SECONDS = 10;

// How the process ends: by `signal` when it is not 0 (so a shell sees the
// interrupt), else with `code`.
struct Ending {
    int code;
    int signal;
};

// Called on the guard thread when the grace period is over; removes the output,
// says why and ends the process (end_by).
using GiveUp = void (*)(const Ending &, bool timed_out);

// Blocks the stop signals and starts the guard thread: call before any other
// thread exists, so that every thread inherits the mask.
void guard_start(GiveUp give_up);
// From here to guard_job_end, `limit_seconds` without guard_progress abandons the
// job on `h` (the backend's cancel, and AbortScanning to the core); the run then
// ends with `timeout_code`.
void guard_job(SANE_Handle h, int limit_seconds, int timeout_code);
void guard_progress();
void guard_job_end();
// The stop signal received, or 0; whether the job was abandoned for no progress.
int guard_signal();
bool guard_timed_out();
// The run is ending with `code`: the grace period starts unless it already has.
void guard_ending(int code);
// Waits until the guard's AbortScanning has returned: the core must not be
// unloaded beneath it. Bounded by the grace period.
void guard_settle();
// Stops the guard thread; nothing stops the run after this.
void guard_stop();
[[noreturn]] void end_by(const Ending &e);

}  // namespace recorder
