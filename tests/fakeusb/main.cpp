// kavrin1-fakeusb DESCRIPTION-FILE -- COMMAND [ARG...]
// Sets up a umockdev testbed with the described USB devices, runs COMMAND under
// umockdev's preload while this process answers the devices' ioctls, and exits with
// COMMAND's status (128 + signal when it was killed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <sys/wait.h>

#include "fakeusb.h"

namespace {

constexpr char PRELOAD[] = "libumockdev-preload.so.0";
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SETUP = 125;  // like env(1): the command never ran
constexpr int SIGNAL_BASE = 128;

struct Run {
    GMainLoop *loop;
    int status;
};

void child_done(GPid, gint status, gpointer data) {
    auto *run = static_cast<Run *>(data);
    run->status = WIFEXITED(status) ? WEXITSTATUS(status) : SIGNAL_BASE + WTERMSIG(status);
    g_main_loop_quit(run->loop);
}

int usage() {
    std::fprintf(stderr, "usage: kavrin1-fakeusb DESCRIPTION-FILE -- COMMAND [ARG...]\n");
    return EXIT_USAGE;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) return usage();
    std::ifstream f(argv[1]);
    if (!f) {
        std::fprintf(stderr, "kavrin1-fakeusb: cannot read %s\n", argv[1]);
        return EXIT_SETUP;
    }
    std::stringstream text;
    text << f.rdbuf();
    std::vector<fakeusb::Device> devices;
    std::string error;
    if (!fakeusb::parse_description(text.str(), &devices, &error)) {
        std::fprintf(stderr, "kavrin1-fakeusb: %s: %s\n", argv[1], error.c_str());
        return EXIT_SETUP;
    }

    fakeusb::Testbed testbed;  // sets UMOCKDEV_DIR in our environment
    if (!testbed.add_all(devices, &error)) {
        std::fprintf(stderr, "kavrin1-fakeusb: %s\n", error.c_str());
        return EXIT_SETUP;
    }

    // The preload goes after whatever is preloaded already: a sanitizer runtime must
    // stay first.
    const char *old = g_getenv("LD_PRELOAD");
    std::string preload = old != nullptr && *old != '\0' ? std::string(old) + ":" + PRELOAD : PRELOAD;
    gchar **env = g_get_environ();
    env = g_environ_setenv(env, "LD_PRELOAD", preload.c_str(), TRUE);
    env = g_environ_setenv(env, "UMOCKDEV_DIR", testbed.root_dir().c_str(), TRUE);

    GPid pid;
    GError *err = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_CHILD_INHERITS_STDIN);
    if (!g_spawn_async(nullptr, argv + 3, env, flags, nullptr, nullptr, &pid, &err)) {
        std::fprintf(stderr, "kavrin1-fakeusb: %s: %s\n", argv[3], err->message);
        g_error_free(err);
        g_strfreev(env);
        return EXIT_SETUP;
    }
    g_strfreev(env);

    // The ioctl handlers may be served on this loop's context: keep it running until
    // the command ends.
    Run run{g_main_loop_new(nullptr, FALSE), EXIT_SETUP};
    g_child_watch_add(pid, child_done, &run);
    g_main_loop_run(run.loop);
    g_main_loop_unref(run.loop);
    g_spawn_close_pid(pid);
    return run.status;
}
