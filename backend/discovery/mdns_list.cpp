// The mDNS device list collected during one browse: service name, address text and
// model of every resolved announcement that names the maker.
#include "mdns_list.h"

#include <cstring>

#include "bugchk.h"
#include "mdns_text.h"

namespace {
constexpr const char MODULE_NAME[] = "mdns_list";

// Scoped hold of the list's recursive lock, so every rejection path releases it.
class ListLock {
public:
    explicit ListLock(pthread_mutex_t *lock) : lock_(lock) { EnterCriticalSection(lock_); }
    ~ListLock() { LeaveCriticalSection(lock_); }
    // A copied hold would unlock the mutex a second time when it is destroyed, so copying is ruled
    // out.
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;

private:
    pthread_mutex_t *lock_;
};

// Copies a text already known to fit, always NUL-terminated.
template <size_t N>
void copy_text(char (&field)[N], const char *text) {
    // At most N - 1 bytes are taken, which leaves room for the NUL. A longer text would be cut
    // without notice, so the length checks in append_avahi_device_entry must come first.
    const size_t n = strnlen(text, N - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

// Compares the address texts byte for byte, so one host listed under an IPv4 and an IPv6 address
// counts as two. Callers hold the list's lock.
bool find_address(const AVAHI_DEVICE_LIST *list, const char *address) {
    for (int i = 0; i < list->count; ++i) {
        if (strcmp(list->entry[i].address, address) == 0) return true;
    }
    return false;
}

// Moves the entries into storage with 16 more slots; the header and its lock stay put.
bool grow(AVAHI_DEVICE_LIST *list) {
    // capacity counts slots while size counts bytes, and both must grow together: a full list of
    // 32 slots goes to 48, and size rises by 16 entries' worth of bytes.
    const int32_t capacity = list->capacity + AVAHI_LIST_GROWTH_SLOTS;
    const int32_t size = list->size + AVAHI_LIST_GROWTH_SLOTS * static_cast<int32_t>(sizeof(AVAHI_DEVICE_ENTRY));
    auto *entry = static_cast<AVAHI_DEVICE_ENTRY *>(BUGCHK_CALLOC(1, static_cast<size_t>(size)));
    // Nothing in the list has changed yet, so a failed allocation leaves the old entries usable.
    if (entry == nullptr) return false;
    memcpy(entry, list->entry, static_cast<size_t>(list->count) * sizeof(AVAHI_DEVICE_ENTRY));
    // Pointers and references to entries taken before this point are dead; read list->entry again
    // after an append.
    BUGCHK_FREE(list->entry);
    list->entry = entry;
    list->capacity = capacity;
    list->size = size;
    return true;
}

}  // namespace

// On success the new entry is the last one, at count - 1, where the browse picks it up to send. A
// null list returns false without setting why. The browse passes false for one_per_address, so it
// keeps several services at one address.
bool append_avahi_device_entry(const char *model, const char *address, const char *name, AVAHI_DEVICE_LIST *list,
                               MdnsNotOffered *why, bool one_per_address) {
    if (list == nullptr) return false;
    // Missing texts from a caller read as empty rather than crashing.
    if (model == nullptr) model = "";
    if (address == nullptr) address = "";
    if (name == nullptr) name = "";

    // Held from the checks to the copy, so no other thread using this lock can fill the last slot
    // or add the same address in between.
    ListLock hold(&list->lock);
    // Every limit is checked before anything is copied; the texts come from the network.
    if (strnlen(model, AVAHI_MODEL_SIZE) >= static_cast<size_t>(AVAHI_MODEL_SIZE)) {
        LOG3("register_avahi_device_list: ERROR Invalid model %s\n", mdns_text::escaped(model).c_str());
        *why = MdnsNotOffered::MODEL_TOO_LONG;
        return false;
    }
    if (strnlen(address, AVAHI_ADDRESS_SIZE) >= static_cast<size_t>(AVAHI_ADDRESS_SIZE)) {
        LOG3("register_avahi_device_list: ERROR Invalid IP %s\n", mdns_text::escaped(address).c_str());
        *why = MdnsNotOffered::ADDRESS_TOO_LONG;
        return false;
    }
    if (strnlen(name, AVAHI_NAME_SIZE) >= static_cast<size_t>(AVAHI_NAME_SIZE)) {
        LOG3("register_avahi_device_list: ERROR Invalid name %s\n", mdns_text::escaped(name).c_str());
        *why = MdnsNotOffered::NAME_TOO_LONG;
        return false;
    }
    // A count equal to capacity passes, as that is just a full list. Beyond it, or below zero, the
    // index used further down would fall outside the storage.
    if (list->count > list->capacity || list->count < 0) {
        LOG3("register_avahi_device_list: ERROR Invalid list 2 num = %d max= %d\n", list->count, list->capacity);
        *why = MdnsNotOffered::LIST_DAMAGED;
        return false;
    }
    // One entry per address text: the first announcement wins.
    if (one_per_address && find_address(list, address)) {
        *why = MdnsNotOffered::DUPLICATE_ADDRESS;
        return false;
    }
    // Comes after every rejection, so a refused entry never enlarges the list.
    if (list->count == list->capacity && !grow(list)) {
        LOG3("register_avahi_device_list: ERROR cannot allocate memory\n");
        ERROR_DETECT();
        *why = MdnsNotOffered::NO_MEMORY;
        return false;
    }
    // Taken only after grow, which may have replaced the storage.
    AVAHI_DEVICE_ENTRY &e = list->entry[list->count];
    copy_text(e.model, model);
    copy_text(e.address, address);
    copy_text(e.name, name);
    ++list->count;
    return true;
}

extern "C" {

AVAHI_DEVICE_LIST *create_avahi_device_list(void) {
    // Owned by the caller until free_avahi_device_list.
    auto *list = static_cast<AVAHI_DEVICE_LIST *>(BUGCHK_CALLOC(1, sizeof(AVAHI_DEVICE_LIST)));
    if (list == nullptr) {
        ERROR_DETECT();
        return nullptr;
    }
    list->size = AVAHI_LIST_INITIAL_SLOTS * static_cast<int32_t>(sizeof(AVAHI_DEVICE_ENTRY));
    list->entry = static_cast<AVAHI_DEVICE_ENTRY *>(BUGCHK_CALLOC(1, static_cast<size_t>(list->size)));
    // The lock is set up only if the storage exists, so on either failure there is no mutex to
    // destroy, just memory to free.
    if (list->entry == nullptr || InitializeCriticalSection(&list->lock) != 0) {
        if (list->entry != nullptr) BUGCHK_FREE(list->entry);
        BUGCHK_FREE(list);
        ERROR_DETECT();
        return nullptr;
    }
    list->capacity = AVAHI_LIST_INITIAL_SLOTS;
    list->count = 0;
    return list;
}

// Returns the list it was given whether or not the entry was added; the reason for a refusal is
// dropped here.
AVAHI_DEVICE_LIST *register_avahi_device_list(const char *model, const char *address, const char *name,
                                              AVAHI_DEVICE_LIST *list) {
    if (list == nullptr) {
        LOG3("register_avahi_device_list: ERROR Invalid list 1 \n");
        ERROR_DETECT();
        return nullptr;
    }
    MdnsNotOffered why;
    append_avahi_device_entry(model, address, name, list, &why, true);
    return list;
}

// Gives 1 when the address text is listed, and 0 when it is not or either argument is null.
int check_sane_avahi_device_in_list(const char *address, AVAHI_DEVICE_LIST *list) {
    if (list == nullptr || address == nullptr) return 0;
    ListLock hold(&list->lock);
    return find_address(list, address) ? 1 : 0;
}

// The lock lives inside the header, so it is destroyed before the memory goes. No thread may hold
// it or use the list by then.
int free_avahi_device_list(AVAHI_DEVICE_LIST *list) {
    if (list == nullptr) return 0;
    pthread_mutex_destroy(&list->lock);
    if (list->entry != nullptr) BUGCHK_FREE(list->entry);
    BUGCHK_FREE(list);
    return 0;
}

// Returns 0 or the pthread error code. The recursive type lets a thread that already holds the
// lock enter again instead of blocking itself.
int InitializeCriticalSection(pthread_mutex_t *lock) {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutex_init(lock, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

int EnterCriticalSection(pthread_mutex_t *lock) { return pthread_mutex_lock(lock); }

int LeaveCriticalSection(pthread_mutex_t *lock) { return pthread_mutex_unlock(lock); }

}  // extern "C"
