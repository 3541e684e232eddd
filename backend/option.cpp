// Placeholder: the option module is being written.
#include "option.h"
