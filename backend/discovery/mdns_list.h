// The mDNS device list collected during one browse.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "mdns_reasons.h"

constexpr int AVAHI_LIST_INITIAL_SLOTS = 16;  // a typical office network announces far fewer scanners
constexpr int AVAHI_LIST_GROWTH_SLOTS = 16;
constexpr int AVAHI_NAME_SIZE = 128;    // service name, at most 127 characters
constexpr int AVAHI_ADDRESS_SIZE = 40;  // address text, at most 39 (AVAHI_ADDRESS_STR_MAX)
constexpr int AVAHI_MODEL_SIZE = 64;    // model from the "mdl=" record, at most 63 characters

struct AVAHI_DEVICE_ENTRY {
    char name[AVAHI_NAME_SIZE];
    char address[AVAHI_ADDRESS_SIZE];
    char model[AVAHI_MODEL_SIZE];
};

// The header never moves, so its recursive lock stays valid while the entry storage
// grows; only `entry` is reallocated.
struct AVAHI_DEVICE_LIST {
    int32_t capacity;  // entry slots
    int32_t count;     // entries in use, in registration order
    int32_t size;      // bytes of the entry storage, the base for the next growth
    pthread_mutex_t lock;
    AVAHI_DEVICE_ENTRY *entry;
};

// register_avahi_device_list, with its address rule optional: the browse program keeps
// every resolved service of the maker, and the backend de-duplicates only the offered
// ones. False, with the reason in why (and a log line for an over-long text), when the
// entry is rejected.
bool append_avahi_device_entry(const char *model, const char *address, const char *name, AVAHI_DEVICE_LIST *list,
                               MdnsNotOffered *why, bool one_per_address);

extern "C" {

// A new, empty list with 16 slots and its lock made, or null without memory.
AVAHI_DEVICE_LIST *create_avahi_device_list(void);
AVAHI_DEVICE_LIST *register_avahi_device_list(const char *model, const char *address, const char *name,
                                              AVAHI_DEVICE_LIST *list);
int check_sane_avahi_device_in_list(const char *address, AVAHI_DEVICE_LIST *list);
int free_avahi_device_list(AVAHI_DEVICE_LIST *list);

// Recursive mutex helpers; each returns 0 or the pthread error code.
int InitializeCriticalSection(pthread_mutex_t *lock);
int EnterCriticalSection(pthread_mutex_t *lock);
int LeaveCriticalSection(pthread_mutex_t *lock);

}  // extern "C"
