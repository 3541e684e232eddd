// The mDNS device list collected during one browse.
#include "avahi.h"

#include "bugchk.h"

namespace {
// Answers the list calls without storing a device: a new list is null, registering returns the
// list passed in, and the check and free return 0.
constexpr const char MODULE_NAME[] = "avahi";
}

extern "C" {

AVAHI_DEVICE_LIST *create_avahi_device_list(void) { return nullptr; }

AVAHI_DEVICE_LIST *register_avahi_device_list(const char *, const char *, const char *, AVAHI_DEVICE_LIST *list) {
    return list;
}

int check_sane_avahi_device_in_list(const char *, AVAHI_DEVICE_LIST *) { return 0; }

int free_avahi_device_list(AVAHI_DEVICE_LIST *) { return 0; }

// Returns 0 without touching the mutex, as the next two do.
int InitializeCriticalSection(pthread_mutex_t *) { return 0; }
int EnterCriticalSection(pthread_mutex_t *) { return 0; }
int LeaveCriticalSection(pthread_mutex_t *) { return 0; }

}  // extern "C"
