#pragma once

// Diagnostic records sent to the service: statistics and crash files.

#include <string>

#include "ServerProxy/MessageMacros.h"

// The texts and bytes are the sender's, passed through unchanged: for a
// statistics record the module, an empty text and the action; for a crash
// file "zipfile", the file's suffix and a description.
#define ZOL_FIELDS_CollectClientStatisticLog(X) \
    X(quint8, logType, GetLogType)              \
    X(std::string, name, GetName)               \
    X(std::string, extension, GetExtension)     \
    X(std::string, description, GetDescription) \
    X(quint8, flag1, GetFlag1)                  \
    X(quint8, flag2, GetFlag2)                  \
    X(quint8, flag3, GetFlag3)                  \
    X(QByteArray, content, GetContent)

ZOL_SP_REQUEST_BEGIN(CollectClientStatisticLog, 0x8F000003, ZOL_FIELDS_CollectClientStatisticLog)
    // Copies length bytes from data; a null data pointer gives empty content.
    CollectClientStatisticLog(quint8 type, const std::string& nameText, const std::string& extensionText,
                              const std::string& descriptionText, quint8 first, quint8 second, quint8 third,
                              unsigned int length, const char* data);
ZOL_SP_REQUEST_END
