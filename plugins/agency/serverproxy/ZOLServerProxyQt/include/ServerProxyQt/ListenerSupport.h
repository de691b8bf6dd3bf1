#pragma once

// listen(), ListenHandle and the subscriber registry.
#include "ServerProxyQt/detail/ListenerSupport.h"
