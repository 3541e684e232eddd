// An in-process scan core for the scan tests: installed behind the wrappers through
// `pp`, it hands out a scripted series of pages and records what the backend asked.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bugchk.h"
#include "kavrin1.h"
#include "options_handle.h"
#include "scan.h"
#include "vcsdkwrapper.h"

namespace scan_test {

struct FakePage {
    int32_t number = 1;
    uint32_t result = 0;  // what ReadImageData answers
    int32_t ppl = 100, lines = 3, bpl = 300, depth = 24;
    unsigned char no_deliver = 0;
    bool with_data = true;
    unsigned char fill = 0;  // first byte; byte i of the data is fill + i
};

class FakeCore {
public:
    FakeCore() {
        ops_.Initialize = [](VC_CORE *, void *, unsigned char) -> int32_t { return 0; };
        ops_.UnInitialize = [](VC_CORE *) -> int32_t { return 0; };
        ops_.GetPushScanParameter = [](VC_CORE *c, int32_t, VC_PUSHSCAN_PARAM *p) -> int32_t {
            FakeCore *f = self(c);
            std::lock_guard<std::mutex> l(f->m_);
            if (f->push_result != 0) return f->push_result;
            p->paramSet = f->push_set;
            p->duplextype = f->push_duplex;
            return 0;
        };
        ops_.IsAdfInserted = [](VC_CORE *c) -> int32_t {
            FakeCore *f = self(c);
            std::lock_guard<std::mutex> l(f->m_);
            f->adf_asked++;
            return f->adf_inserted ? 2 : 1;
        };
        ops_.StartScanning = [](VC_CORE *c, VC_SCAN_PARAM *p) -> int32_t {
            FakeCore *f = self(c);
            std::lock_guard<std::mutex> l(f->m_);
            f->starts++;
            f->aborted = false;
            f->last_param = *p;
            if (!f->next_job.empty()) {
                f->pages = f->next_job;
                f->next_job.clear();
            }
            if (f->start_results.empty()) return 0;
            const int32_t rc = f->start_results.front();
            f->start_results.pop_front();
            return rc;
        };
        ops_.GetScanStatus = [](VC_CORE *c) -> int32_t {
            FakeCore *f = self(c);
            std::lock_guard<std::mutex> l(f->m_);
            f->polls++;
            if (f->aborted && !f->ignore_abort) return VC_ALLEND;
            if (f->wait_insert) return VC_WAITINGDOCUMENTINSERTION;
            if (f->hold || f->never_ready || (f->hold_after >= 0 && f->delivered >= f->hold_after)) return VC_RECEIVING;
            if (!f->pages.empty()) return VC_XFERREADY;
            return VC_ALLEND;
        };
        ops_.ReadImageData = [](VC_CORE *c, VC_BMP_DATA *d, int32_t *page) -> int32_t {
            FakeCore *f = self(c);
            f->block_for(&FakeCore::read_block_ms);
            std::lock_guard<std::mutex> l(f->m_);
            if (f->pages.empty()) return 0x01000055;
            FakePage p = f->pages.front();
            f->pages.pop_front();
            *page = p.number;
            f->handed_out.push_back(p.number);
            d->bitDepth = p.depth;
            d->pixelsPerLine = p.ppl;
            d->lines = p.lines;
            d->bytesPerLine = p.bpl;
            d->noDeliver = p.no_deliver;
            if (p.with_data) {
                // Pages of one number (a core that numbers them twice) each get a buffer.
                auto &buf = f->outstanding[p.number].emplace_back();
                buf.resize(static_cast<size_t>(p.bpl) * static_cast<size_t>(p.lines > 0 ? p.lines : 0) + 1);
                for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(p.fill + i);
                d->pDataPtr = buf.data();
                d->dataSize = static_cast<int32_t>(buf.size() - 1);
            }
            f->delivered++;
            f->read_cv_.notify_all();
            return static_cast<int32_t>(p.result);
        };
        ops_.AbortScanning = [](VC_CORE *c) -> unsigned char {
            FakeCore *f = self(c);
            f->block_for(&FakeCore::abort_block_ms);
            std::lock_guard<std::mutex> l(f->m_);
            f->aborts++;
            f->aborted = true;  // the pages not yet read stay with the core, as sheets in a feeder
            return 1;
        };
        ops_.FreeImageData = [](VC_CORE *c, int32_t page) -> int32_t {
            FakeCore *f = self(c);
            std::lock_guard<std::mutex> l(f->m_);
            f->freed.push_back(page);
            auto it = f->outstanding.find(page);
            if (it != f->outstanding.end()) {
                it->second.pop_back();  // the newest of that number
                if (it->second.empty()) f->outstanding.erase(it);
            }
            return 0;
        };
        obj_.core.ops = &ops_;
        obj_.owner = this;
        saved_pp_ = pp;
        pp = &obj_.core;
        saved_sleep_ = scan_poll_sleep;
        scan_poll_sleep = [](unsigned int) { usleep(100); };
    }
    ~FakeCore() {
        pp = saved_pp_;
        scan_poll_sleep = saved_sleep_;
    }
    FakeCore(const FakeCore &) = delete;
    FakeCore &operator=(const FakeCore &) = delete;

    // Scripted answers; set before the job starts or under lock().
    std::deque<FakePage> pages;
    std::deque<FakePage> next_job;  // the pages of the next StartScanning, when given
    std::deque<int32_t> start_results;
    bool hold = false;    // report RECEIVING until released
    int hold_after = -1;  // the same once this many pages are delivered (-1: never)
    bool never_ready = false;
    bool wait_insert = false;   // report WAITINGDOCUMENTINSERTION (unless aborted)
    bool ignore_abort = false;  // AbortScanning changes nothing: the job never ends
    bool adf_inserted = false;
    int abort_block_ms = 0;  // AbortScanning takes this long (outside the core's lock)
    int read_block_ms = 0;   // and so does each ReadImageData
    unsigned char push_set = 0;
    int32_t push_duplex = 0;
    int32_t push_result = 0;

    // What the backend did.
    int starts = 0, polls = 0, delivered = 0, adf_asked = 0, aborts = 0;
    bool aborted = false;  // since the last StartScanning
    VC_SCAN_PARAM last_param{};
    std::vector<int32_t> freed;
    std::vector<int32_t> handed_out;  // the numbers ReadImageData gave, in order
    std::map<int32_t, std::deque<std::vector<unsigned char>>> outstanding;

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_); }
    void set_hold(bool on) {
        std::lock_guard<std::mutex> l(m_);
        hold = on;
        if (!on) hold_after = -1;
    }
    // Snapshot taken under the lock, for use while the reader may run.
    std::vector<int32_t> freed_pages() {
        std::lock_guard<std::mutex> l(m_);
        return freed;
    }
    size_t outstanding_pages() {
        std::lock_guard<std::mutex> l(m_);
        size_t n = 0;
        for (const auto &o : outstanding) n += o.second.size();
        return n;
    }
    VC_SCAN_PARAM param() {
        std::lock_guard<std::mutex> l(m_);
        return last_param;
    }
    int abort_count() {
        std::lock_guard<std::mutex> l(m_);
        return aborts;
    }
    int start_count() {
        std::lock_guard<std::mutex> l(m_);
        return starts;
    }
    void wait_delivered(int n) {
        std::unique_lock<std::mutex> l(m_);
        read_cv_.wait(l, [&] { return delivered >= n; });
    }

private:
    void block_for(int FakeCore::*what) {
        int ms;
        {
            std::lock_guard<std::mutex> l(m_);
            ms = this->*what;
        }
        if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
    }

    struct Obj {
        VC_CORE core;
        FakeCore *owner;
    };
    static FakeCore *self(VC_CORE *c) { return reinterpret_cast<Obj *>(c)->owner; }

    std::mutex m_;
    std::condition_variable read_cv_;
    VC_CORE_OPS ops_{};
    Obj obj_{};
    VC_CORE *saved_pp_ = nullptr;
    void (*saved_sleep_)(unsigned int) = nullptr;
};

// A handle built from a capability profile, with its page-list lock ready.
class ScanHandle : public options_test::Handle {
public:
    explicit ScanHandle(const options_test::Profile &p) : Handle(p) {
        pthread_mutex_init(&get()->job.pagelist_lock, nullptr);
    }
    ~ScanHandle() {
        if (get() == nullptr) return;
        if (get()->job.pagelist != nullptr) sane_kavrin1_cancel(get());
        settle_cancel(get());
        pthread_mutex_destroy(&get()->job.pagelist_lock);
    }
};

inline FakePage page(int32_t number, uint32_t result = 0) {
    FakePage p;
    p.number = number;
    p.result = result;
    p.fill = static_cast<unsigned char>(number * 16);
    return p;
}

// The settings file the job reads SKEYAPP and SKEYDSENABLE from (inside the sandbox).
inline void write_settings(const std::string &text) {
    FILE *f = fopen("/usr/local/etc/sane.d/kavrin1.ini", "w");
    ASSERT_NE(nullptr, f);
    fputs(text.c_str(), f);
    fclose(f);
}

}  // namespace scan_test
