#pragma once

// Every server message and request of the proxy.

#include "ServerProxy/messages/Access.h"
#include "ServerProxy/messages/Devices.h"
#include "ServerProxy/messages/Diagnostics.h"
#include "ServerProxy/messages/Login.h"
#include "ServerProxy/messages/Profile.h"
#include "ServerProxy/messages/School.h"
#include "ServerProxy/messages/SystemMessages.h"
#include "ServerProxy/messages/Upgrade.h"
