#include "regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE *open_regular_file(const char *path, int *why) {
    int reason = 0;
    FILE *f = nullptr;
    int fd = -1;
    struct stat st;
    if (path == nullptr) {
        reason = EINVAL;
    } else if (stat(path, &st) != 0) {
        reason = errno;
    } else if (!S_ISREG(st.st_mode)) {
        // Not even opened: opening some devices has effects of its own.
        reason = NOT_REGULAR_FILE;
    } else if ((fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0) {
        reason = errno;
    } else if (fstat(fd, &st) != 0) {
        reason = errno;
    } else if (!S_ISREG(st.st_mode)) {
        reason = NOT_REGULAR_FILE;  // replaced between the two looks
    } else {
        // Reads of a regular file never wait anyway; the flag goes so that the
        // stream behaves as an ordinary one on every file system.
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (f = fdopen(fd, "r")) == nullptr)
            reason = errno;
    }
    if (f == nullptr && fd >= 0) close(fd);
    if (why != nullptr) *why = reason;
    if (reason > 0) errno = reason;
    return f;
}
