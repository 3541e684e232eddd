// Placeholder: the vcsdkwrapper module is being written.
#include "vcsdkwrapper.h"
