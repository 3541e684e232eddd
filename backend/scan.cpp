// Placeholder: the scan module is being written.
#include "scan.h"
