// Placeholder: the avahi_client_core module is being written.
#include "avahi_client_core.h"
