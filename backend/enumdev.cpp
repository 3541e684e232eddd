// Placeholder: the enumdev module is being written.
#include "enumdev.h"
