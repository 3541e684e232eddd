// Placeholder: the scrambler is being written.
#include "scramble.h"
