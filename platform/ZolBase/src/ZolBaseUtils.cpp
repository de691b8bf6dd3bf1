#include "ZolBaseUtils.h"
