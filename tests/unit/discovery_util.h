// Helpers of the discovery tests: model directory, registry file and trace log of the
// sandbox, and catalogues built from model lines.
#pragma once

#include "file_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "bugchk.h"
#include "enumdev.h"
#include "ini.h"
#include "modelenum.h"

namespace discovery {

inline const char *const LOG_FILE = "/tmp/kavrin1.log";

// The fixed paths are only ever touched inside tests/sandbox.
inline void require_sandbox() {
    const char *in = std::getenv("KAVRIN1_IN_SANDBOX");
    if (in == nullptr || std::string(in) != "1") {
        std::fprintf(stderr, "discovery tests write the backend's fixed paths: run them through tests/sandbox\n");
        std::abort();
    }
}

using testfs::read_file;
using testfs::write_file;

inline int run(const std::string &command) { return std::system(command.c_str()); }

inline std::string fixture(const std::string &name) {
    const char *src = std::getenv("KAVRIN1_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/fixtures/discovery/" + name;
}

// Empties the model directory, then copies the given fixture files into it.
inline void models_from(std::initializer_list<const char *> fixtures) {
    require_sandbox();
    run(std::string("rm -rf '") + KAVRIN1_MODEL_DIR + "' && mkdir -p '" + KAVRIN1_MODEL_DIR + "'");
    for (const char *f : fixtures) {
        ASSERT_EQ(run("cp -a '" + fixture(f) + "' '" + KAVRIN1_MODEL_DIR + "/'"), 0) << f;
    }
}

inline void model_file(const std::string &name, const std::string &text) {
    require_sandbox();
    run(std::string("mkdir -p '") + KAVRIN1_MODEL_DIR + "'");
    write_file(std::string(KAVRIN1_MODEL_DIR) + "/" + name, text);
}

inline void no_models() {
    require_sandbox();
    run(std::string("rm -rf '") + KAVRIN1_MODEL_DIR + "'");
}

// Writes the registry file; nullptr removes it.
inline void registry(const char *text) {
    require_sandbox();
    const std::string path = KAVRIN1_REGISTRY_PATH;
    run("mkdir -p '" + path.substr(0, path.rfind('/')) + "'");
    if (text == nullptr) {
        std::remove(path.c_str());
        return;
    }
    write_file(path, text);
}

// Writes the registry file byte for byte (NULs included).
inline void registry_bytes(const std::string &bytes) {
    registry("");
    write_file(KAVRIN1_REGISTRY_PATH, bytes);
}

inline void settings(const std::string &text) {
    require_sandbox();
    run("mkdir -p /usr/local/etc/sane.d");
    write_file(KAVRIN1_INI_PATH, text);
}

inline void settings(const std::string &text);

// Routes the trace log into its file, empty, for the test's lifetime. The level goes
// through the settings file as at sane_init, so the test needs no access to the
// backend's globals.
class TraceLog {
public:
    TraceLog() {
        require_sandbox();
        std::remove(LOG_FILE);
        settings("LOG=3\n");
        loging_start();
    }
    ~TraceLog() {
        settings("LOG=0\n");
        loging_start();
    }
    std::string text() const { return read_file(LOG_FILE); }
};

// A catalogue built from model lines, freed with the object.
class Catalogue {
public:
    Catalogue(std::initializer_list<const char *> lines) : list_(init_support_devices_list()) {
        for (const char *l : lines) list_ = add_element(list_, l);
    }
    ~Catalogue() { delete_support_devices_list(list_); }
    Catalogue(const Catalogue &) = delete;
    Catalogue &operator=(const Catalogue &) = delete;
    SD_LIST *get() const { return list_; }
    SD_LIST **address() { return &list_; }
    const SD_ENTRY &entry(int i) const {
        return reinterpret_cast<const SD_ENTRY *>(reinterpret_cast<const char *>(list_) + offsetof(SD_LIST, entry))[i];
    }

private:
    SD_LIST *list_;
};

inline std::string guard_text(const SD_LIST *list) {
    return std::string(reinterpret_cast<const char *>(list) + list->size, 4);
}

inline const char *address_text(const AVAILABLE_SCANNER &e) { return reinterpret_cast<const char *>(e.address); }

}  // namespace discovery
