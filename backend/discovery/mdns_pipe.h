// What the backend and its browse program (kavrin1-mdns-browse) agree on: how the
// program is started, what it sends down its pipe and how it ends.
#pragma once

#include <chrono>

// The program lies next to the backend's library, in the build tree as installed.
constexpr char MDNS_BROWSE_PROGRAM[] = "kavrin1-mdns-browse";

// The program's arguments: the service type and the trace-log level it writes with.
constexpr int MDNS_BROWSE_ARGC = 3;

// The write end of the pipe in the program; 0 to 2 are its standard streams.
constexpr int MDNS_BROWSE_REPORT_FD = 3;

// A healthy daemon answers a whole browse in about a second. A hung one (stopped,
// wedged) would hold sane_init for libdbus's 25 s in every synchronous call the client
// library makes, and the poll loop for ever; after this, what was found is used.
constexpr std::chrono::milliseconds MDNS_DEADLINE{5000};

// Exit codes of the program.
constexpr int MDNS_BROWSE_RAN = 0;
constexpr int MDNS_BROWSE_NOT_SET_UP = 1;  // no poll object, client or browser: no list
constexpr int MDNS_BROWSE_USAGE = 2;

// Every entry the program registers goes down the pipe at once as one whole
// AVAHI_DEVICE_ENTRY (mdns_list.h), in one write.
