// Placeholder: the modelenum module is being written.
#include "modelenum.h"
