// An ordinary library for the multi-threaded frontend to load and unload: its static
// objects register exit handlers when it is loaded and run them when it is unloaded.
#include <string>

namespace {
const std::string greeting(64, 'x');
}

extern "C" __attribute__((visibility("default"))) size_t avahi_threads_plugin_size() { return greeting.size(); }
