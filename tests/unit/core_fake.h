// An in-process scan core for the device tests: installed behind the wrappers
// through `pp`, it records the selection it gets and fills the capability record
// with whatever the test asks for.
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "vcsdkwrapper.h"

namespace core_test {

struct FakeCore;
// The object the backend sees: the ops pointer first, then our way back.
struct FakeObject {
    VC_CORE base;
    FakeCore *owner;
};

struct FakeCore {
    FakeObject obj{};
    VC_CORE_OPS ops{};

    int32_t select_rc = 0;
    unsigned char connection = 1;
    int32_t devinfo_rc = 0;
    int32_t query_rc = 0;
    std::function<void(VC_DEVCAP_V1 &)> fill;  // what the device writes

    int selects = 0, checks = 0, devinfos = 0, queries = 0;
    VC_DEVICE_SELECT last_select{};
    int32_t last_version = 0;
    bool record_was_filled = false;  // every byte 0xFE when the query came

    VC_CORE *saved = nullptr;

    static FakeCore *self(VC_CORE *c) { return reinterpret_cast<FakeObject *>(c)->owner; }

    FakeCore() {
        ops.Initialize = [](VC_CORE *, void *, unsigned char) -> int32_t { return 0; };
        ops.UnInitialize = [](VC_CORE *) -> int32_t { return 0; };
        ops.SelectDevice = [](VC_CORE *c, VC_DEVICE_SELECT *s) -> int32_t {
            FakeCore *f = self(c);
            f->selects++;
            f->last_select = *s;
            return f->select_rc;
        };
        ops.CheckConnection = [](VC_CORE *c) -> unsigned char {
            self(c)->checks++;
            return self(c)->connection;
        };
        ops.GetSelectedDevInfo = [](VC_CORE *c, VC_DEVICE_INFO *) -> int32_t {
            self(c)->devinfos++;
            return self(c)->devinfo_rc;
        };
        ops.QueryDeviceCapabilities = [](VC_CORE *c, int32_t version, VC_DEVCAP_V1 *cap) -> int32_t {
            FakeCore *f = self(c);
            f->queries++;
            f->last_version = version;
            const auto *b = reinterpret_cast<const unsigned char *>(cap);
            f->record_was_filled = true;
            for (size_t i = 0; i < sizeof *cap; ++i) f->record_was_filled = f->record_was_filled && b[i] == 0xFE;
            if (f->query_rc != 0) return f->query_rc;
            if (f->fill) f->fill(*cap);
            return 0;
        };
        obj.base.ops = &ops;
        obj.owner = this;
    }
    FakeCore(const FakeCore &) = delete;
    FakeCore &operator=(const FakeCore &) = delete;
    void install() {
        saved = pp;
        pp = &obj.base;
    }
    void uninstall() { pp = saved; }
};

// Installs a fake core for the lifetime of the object.
struct ScopedCore {
    FakeCore core;
    ScopedCore() { core.install(); }
    ~ScopedCore() { core.uninstall(); }
};

}  // namespace core_test
