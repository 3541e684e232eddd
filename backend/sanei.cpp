// Placeholder: the sanei module is being written.
#include "sanei.h"
