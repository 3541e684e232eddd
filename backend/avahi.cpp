// Placeholder: the avahi module is being written.
#include "avahi.h"
