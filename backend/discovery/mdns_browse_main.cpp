// kavrin1-mdns-browse SERVICE-TYPE LOG-LEVEL: the backend's mDNS browse as a program of
// its own. The backend starts it with the write end of a pipe as descriptor 3 and
// reads every entry found from there; the trace goes where the backend's goes.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bugchk.h"
#include "mdns_browse.h"
#include "mdns_pipe.h"

namespace {

// The program ends itself this long after the backend's deadline should nobody be
// left to kill it (the backend's process killed, say).
constexpr unsigned GRACE_SECONDS = 2;
constexpr unsigned ALARM_SECONDS = static_cast<unsigned>(
                                       std::chrono::duration_cast<std::chrono::seconds>(MDNS_DEADLINE).count()) +
                                   GRACE_SECONDS;

}  // namespace

int main(int argc, char **argv) {
    // Started by the backend, standard input is a pipe that ends once the backend holds
    // this program's pidfd: no end of ours may come before that (see mdns_spawn.cpp).
    struct stat go {};
    if (fstat(STDIN_FILENO, &go) == 0 && S_ISFIFO(go.st_mode)) {
        alarm(ALARM_SECONDS);
        char byte;
        while (read(STDIN_FILENO, &byte, 1) > 0) {
        }
    }
    if (argc != MDNS_BROWSE_ARGC) return MDNS_BROWSE_USAGE;
    // Run by hand with descriptor 3 closed, the client library would take 3 for a pipe
    // of its own, and the entries would go into that.
    struct stat report {};
    if (fstat(MDNS_BROWSE_REPORT_FD, &report) != 0 || !S_ISFIFO(report.st_mode)) {
        fprintf(stderr, "%s: descriptor %d is not a pipe; the kavrin1 backend starts this program with one\n",
                MDNS_BROWSE_PROGRAM, MDNS_BROWSE_REPORT_FD);
        return MDNS_BROWSE_USAGE;
    }
    // Never outlive the backend's wait: killed with the thread that waits, and ended
    // by the alarm should even that fail.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(ALARM_SECONDS);
    // The level is the backend's, already decided by its settings or environment.
    nLogFile = atoi(argv[2]);
    return run_avahi_browse(argv[1], MDNS_BROWSE_REPORT_FD) ? MDNS_BROWSE_RAN : MDNS_BROWSE_NOT_SET_UP;
}
