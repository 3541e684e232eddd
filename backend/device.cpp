// Placeholder: the device module is being written.
#include "device.h"
