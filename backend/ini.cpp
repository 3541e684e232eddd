// Placeholder: the ini module is being written.
#include "ini.h"
