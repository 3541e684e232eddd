// kavrin1-record's guard thread: stop signals and the no-progress watchdog.
#include "record_guard.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "kavrin1.h"
#include "vcsdkwrapper.h"

namespace recorder {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// How often the guard looks at the clock between signals: a stop is noticed
// within this, far inside the grace period.
constexpr long GUARD_TICK_NS = 50'000'000;
constexpr int EXIT_SIGNAL_BASE = 128;  // the shell's status for a death by signal

struct Guard {
    std::mutex mu;
    std::condition_variable settled;
    std::thread thread;
    GiveUp give_up = nullptr;
    bool quit = false;

    SANE_Handle handle = nullptr;  // the job being watched, or null
    int limit_seconds = 0, timeout_code = 0;
    Clock::time_point progress;

    int signal = 0;
    bool timed_out = false;
    bool armed = false;  // the grace period runs
    Clock::time_point deadline;
    int code = 0;

    std::thread aborter;  // AbortScanning for an abandoned job, which may block
    bool aborting = false;
};
Guard g;

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : STOP_SIGNALS) sigaddset(&set, s);
    return set;
}

void arm_locked(int code) {
    if (g.armed) return;
    g.armed = true;
    g.code = code;
    g.deadline = Clock::now() + std::chrono::seconds(ABANDON_GRACE_SECONDS);
}

// Ends the watched job: the backend's cancel only records it (it is safe from
// any thread), and the main flow's start or read returns at once.
void cancel_job_locked(bool tell_core) {
    if (g.handle == nullptr) return;
    sane_kavrin1_cancel(g.handle);
    if (!tell_core || g.aborter.joinable()) return;
    g.aborting = true;
    g.aborter = std::thread([] {
        vcsdkwrapper_AbortScanning();
        std::lock_guard<std::mutex> lock(g.mu);
        g.aborting = false;
        g.settled.notify_all();
    });
}

void guard_main() {
    const sigset_t set = stop_set();
    const timespec tick = {0, GUARD_TICK_NS};
    for (;;) {
        const int s = sigtimedwait(&set, nullptr, &tick);
        std::unique_lock<std::mutex> lock(g.mu);
        if (g.quit) return;
        if (s > 0) {
            // A second signal: the user will not wait for the grace period.
            const bool again = g.signal != 0;
            g.signal = s;
            if (again) g.deadline = Clock::now();
            cancel_job_locked(false);
            arm_locked(EXIT_SIGNAL_BASE + s);
        }
        const auto now = Clock::now();
        if (g.handle != nullptr && !g.timed_out && now - g.progress >= std::chrono::seconds(g.limit_seconds)) {
            g.timed_out = true;
            cancel_job_locked(true);
            arm_locked(g.timeout_code);
        }
        if (g.armed && now >= g.deadline) {
            const Ending e{g.code, g.signal};
            const bool timed_out = g.timed_out;
            lock.unlock();
            g.give_up(e, timed_out);
        }
    }
}

}  // namespace

void guard_start(GiveUp give_up) {
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    g.give_up = give_up;
    g.thread = std::thread(guard_main);
}

void guard_job(SANE_Handle h, int limit_seconds, int timeout_code) {
    std::lock_guard<std::mutex> lock(g.mu);
    g.handle = h;
    g.limit_seconds = limit_seconds;
    g.timeout_code = timeout_code;
    g.progress = Clock::now();
    // A signal before the job began: the job stops at once.
    if (g.signal != 0) cancel_job_locked(false);
}

void guard_progress() {
    std::lock_guard<std::mutex> lock(g.mu);
    g.progress = Clock::now();
}

void guard_job_end() {
    std::lock_guard<std::mutex> lock(g.mu);
    g.handle = nullptr;
}

int guard_signal() {
    std::lock_guard<std::mutex> lock(g.mu);
    return g.signal;
}

bool guard_timed_out() {
    std::lock_guard<std::mutex> lock(g.mu);
    return g.timed_out;
}

void guard_ending(int code) {
    std::lock_guard<std::mutex> lock(g.mu);
    arm_locked(code);
}

void guard_settle() {
    std::unique_lock<std::mutex> lock(g.mu);
    g.settled.wait(lock, [] { return !g.aborting; });
    if (g.aborter.joinable()) g.aborter.join();
}

void guard_stop() {
    {
        std::lock_guard<std::mutex> lock(g.mu);
        g.quit = true;
    }
    if (g.thread.joinable()) g.thread.join();
    guard_settle();
}

void end_by(const Ending &e) {
    if (e.signal != 0) {
        // Die by the signal itself, as a program without a handler would.
        fflush(nullptr);
        std::signal(e.signal, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, e.signal);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(e.signal);
        _exit(EXIT_SIGNAL_BASE + e.signal);
    }
    fflush(nullptr);
    _exit(e.code);
}

}  // namespace recorder
