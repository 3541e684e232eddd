// Placeholder: the bugchk module is being written.
#include "bugchk.h"
