// A minimal SANE frontend for the cancel tests: opens DEVICE through libsane (the
// dll meta-backend), starts a scan from SOURCE, reads BYTES of it, calls sane_cancel
// and checks that the handle then reports the cancel and closes cleanly. With
// "close" it closes the handle in the middle of the job instead of cancelling, with
// "exit" it calls sane_exit with the handle still open and the job running.
//   scan_client DEVICE SOURCE BYTES [close|exit]
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
    const bool close_mid_job = argc == 5 && strcmp(argv[4], "close") == 0;
    const bool exit_mid_job = argc == 5 && strcmp(argv[4], "exit") == 0;
    if (argc != 4 && !close_mid_job && !exit_mid_job) {
        fprintf(stderr, "usage: %s DEVICE SOURCE BYTES [close|exit]\n", argv[0]);
        return 2;
    }
    const long want = atol(argv[3]);
    SANE_Int version = 0;
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) return 1;
    SANE_Handle h = nullptr;
    SANE_Status st = sane_open(argv[1], &h);
    if (st != SANE_STATUS_GOOD) {
        fprintf(stderr, "open: %s\n", sane_strstatus(st));
        return 1;
    }
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
        if (d == nullptr) break;
        if (d->name != nullptr && strcmp(d->name, SANE_NAME_SCAN_SOURCE) == 0) {
            std::vector<char> v(static_cast<size_t>(d->size), '\0');
            strncpy(v.data(), argv[2], v.size() - 1);
            st = sane_control_option(h, i, SANE_ACTION_SET_VALUE, v.data(), nullptr);
            if (st != SANE_STATUS_GOOD) {
                fprintf(stderr, "source: %s\n", sane_strstatus(st));
                return 1;
            }
        }
    }
    st = sane_start(h);
    if (st != SANE_STATUS_GOOD) {
        fprintf(stderr, "start: %s\n", sane_strstatus(st));
        return 1;
    }
    std::vector<SANE_Byte> buf(32768);
    long got = 0;
    while (got < want) {
        SANE_Int len = 0;
        st = sane_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
        if (st == SANE_STATUS_EOF) {
            st = sane_start(h);
            if (st != SANE_STATUS_GOOD) break;
            continue;
        }
        if (st != SANE_STATUS_GOOD) break;
        got += len;
    }
    printf("read %ld bytes, last status %s\n", got, sane_strstatus(st));
    if (exit_mid_job) {
        sane_exit();
        printf("exit during the job\n");
        return 0;
    }
    if (close_mid_job) {
        sane_close(h);
        sane_exit();
        printf("closed during the job\n");
        return 0;
    }
    sane_cancel(h);
    SANE_Int len = 0;
    st = sane_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
    printf("after cancel: %s\n", sane_strstatus(st));
    sane_close(h);
    sane_exit();
    return st == SANE_STATUS_CANCELLED ? 0 : 1;
}
