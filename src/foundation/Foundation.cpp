// Translation unit anchoring the shared foundation in the engine library.
#include "DynamicConfigKeys.h"
