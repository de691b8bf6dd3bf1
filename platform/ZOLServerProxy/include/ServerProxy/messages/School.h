/*
 * Describes school status, school details and class-time statistics as messages, each built from a
 * field list of type, member and getter that is handed to a macro. A request declares its nested
 * Response class, and the reply is defined afterwards under that qualified name with a field list
 * of its own. Records used as field types have to be declared before the message that holds them
 * is expanded. A request and its reply share an id except for the top bit: 0x84040006 is answered
 * by 0x04040006.
 */
#pragma once

// School information and class-time statistics.

#include <string>
#include <vector>

#include "ServerProxy/MessageMacros.h"

// The low 8 bits of the attribute word are the school's type code.
#define ZOL_FIELDS_SchoolInfoChangedInform_SchoolInfo(X) \
    X(quint32, attribute, GetAttribute)                   \
    X(std::string, info, GetInfo)

namespace zol::serverproxy::detail {
// Declared ahead of SchoolInfoChangedInform, whose fields use it; reach it as
// SchoolInfoChangedInform::SchoolInfo.
ZOL_SP_RECORD(SchoolInfo, ZOL_FIELDS_SchoolInfoChangedInform_SchoolInfo)
} // namespace zol::serverproxy::detail

// Carries just the school id and one status byte, so a receiver that needs the name or attribute
// has to take them from a fuller message such as GetSchoolInfo::Response.
#define ZOL_FIELDS_SchoolStatusChanged(X) \
    X(quint64, sid, GetSID)               \
    X(quint8, status, GetStatus)
ZOL_SP_MESSAGE_BEGIN(SchoolStatusChanged, 0x04040005, ZOL_FIELDS_SchoolStatusChanged)
ZOL_SP_MESSAGE_END

#define ZOL_FIELDS_SchoolInfoChangedInform(X)   \
    X(quint64, sid, GetSID)                     \
    X(quint8, status, GetStatus)                \
    X(quint8, authStatus, GetAuthStatus)        \
    X(::zol::serverproxy::detail::SchoolInfo, schoolInfo, getSchoolInfoData)
ZOL_SP_MESSAGE_BEGIN(SchoolInfoChangedInform, 0x04040003, ZOL_FIELDS_SchoolInfoChangedInform)
    using SchoolInfo = ::zol::serverproxy::detail::SchoolInfo;
// The alias above gives callers the nested name, while the record stays at namespace scope where
// the field list can name it. GetSchoolInfo::Response uses the same record, so changing its fields
// changes both messages.
ZOL_SP_MESSAGE_END

#define ZOL_FIELDS_GetSchoolInfo(X) X(quint64, sid, GetSID)
ZOL_SP_REQUEST_BEGIN(GetSchoolInfo, 0x84040006, ZOL_FIELDS_GetSchoolInfo)
    explicit GetSchoolInfo(quint64 schoolId) : sid(schoolId) {}
    // This declaration must stay: the reply is defined later as GetSchoolInfo::Response, which
    // compiles only if the name is already a member here.
    class Response;
ZOL_SP_REQUEST_END

#define ZOL_FIELDS_GetSchoolInfo_Response(X)       \
    X(quint64, sid, GetSID)                        \
    X(quint8, status, GetStatus)                   \
    X(quint8, authStatus, GetAuthStatus)           \
    X(quint32, schoolAttribute, GetSchoolAttribute) \
    X(std::string, schoolName, GetSchoolName)      \
    X(::zol::serverproxy::detail::SchoolInfo, schoolInfo, getSchoolInfoData)
ZOL_SP_MESSAGE_BEGIN(GetSchoolInfo::Response, 0x04040006, ZOL_FIELDS_GetSchoolInfo_Response)
ZOL_SP_MESSAGE_END

// --- class-time statistics ----------------------------------------------------
// One person's times in a class; presence not 0 means present.
#define ZOL_FIELDS_GetClassTimeStatistics_StudentTimeStatistics(X) \
    X(quint64, uid, GetUid)                                         \
    X(quint8, byte1, GetByte1)                                      \
    X(quint8, byte2, GetByte2)                                      \
    X(quint32, startTime, GetStartTime)                             \
    X(quint32, endTime, GetEndTime)                                 \
    X(quint32, value1, GetValue1)                                   \
    X(quint32, presence, GetPresence)

// The three ids go out unchanged and in the caller's order.
#define ZOL_FIELDS_GetClassTimeStatistics(X) \
    X(quint64, id1, GetId1)                  \
    X(quint64, id2, GetId2)                  \
    X(quint64, id3, GetId3)
ZOL_SP_REQUEST_BEGIN(GetClassTimeStatistics, 0x84060095, ZOL_FIELDS_GetClassTimeStatistics)
    GetClassTimeStatistics(quint64 first, quint64 second, quint64 third) : id1(first), id2(second), id3(third) {}
    // The reply's student list names this record through the request's scope, so it has to be
    // declared here, ahead of the reply.
    ZOL_SP_RECORD(StudentTimeStatistics, ZOL_FIELDS_GetClassTimeStatistics_StudentTimeStatistics)
    class Response;
ZOL_SP_REQUEST_END

#define ZOL_FIELDS_GetClassTimeStatistics_Response(X)     \
    X(quint64, sid, GetSID)                               \
    X(quint64, cid, GetCID)                               \
    X(quint32, startTime, GetStartTime)                   \
    X(quint32, endTime, GetEndTime)                       \
    X(std::vector<GetClassTimeStatistics::StudentTimeStatistics>, students, getStudentsTimeStatistics)
ZOL_SP_MESSAGE_BEGIN(GetClassTimeStatistics::Response, 0x04060095, ZOL_FIELDS_GetClassTimeStatistics_Response)
ZOL_SP_MESSAGE_END
