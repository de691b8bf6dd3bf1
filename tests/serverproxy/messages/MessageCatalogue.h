/*
 * Drives the message tests from X-macros: one list of classes, each paired with the field-list
 * macro that belongs to it. Expanding a field list with ZOL_TEST_FILL_MEMBER produces one
 * testfill::value() call per field, and overload resolution picks the filler for integers, enums,
 * text, addresses, records or lists. A Seed is passed by reference through the nested calls, so
 * numbering continues across records and list elements. MessageCase wraps the result in two
 * factories, which lets a data-driven test handle every class through the MessageProcessor base
 * pointer.
 */
#pragma once

// The received message classes with their ids and field lists, and helpers
// that fill every field of a message with a value other than its default.

#include <QString>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "ServerProxy/Messages.h"

// M(class, id, field list) for every received class with an id.
#define ZOL_TEST_RECEIVED_WITH_ID(M)                                                              \
    M(ClassroomStatus::Inform, 0x0102000F, ZOL_FIELDS_ClassroomStatus_Inform)                     \
    M(ForceDeviceLogout::Response, 0x01020021, ZOL_FIELDS_ForceDeviceLogout_Response)             \
    M(LoginDeviceList::Response, 0x01020022, ZOL_FIELDS_LoginDeviceList_Response)                 \
    M(LBGateway::Response, 0x01030004, ZOL_FIELDS_LBGateway_Response)                             \
    M(AccessAdressList::Response, 0x01030009, ZOL_FIELDS_AccessAdressList_Response)               \
    M(MaintenanceInfo::Response, 0x0103000D, ZOL_FIELDS_MaintenanceInfo_Response)                 \
    M(UserLogin::Response, 0x01040004, ZOL_FIELDS_UserLogin_Response)                             \
    M(KickUserDeviceInform, 0x01040006, ZOL_FIELDS_KickUserDeviceInform)                          \
    M(CDNAddress::Response, 0x0104000C, ZOL_FIELDS_CDNAddress_Response)                           \
    M(CheckIn::Response, 0x01040012, ZOL_FIELDS_CheckIn_Response)                                 \
    M(GetUpgradeInfo::Response, 0x01040013, ZOL_FIELDS_GetUpgradeInfo_Response)                   \
    M(UserLoginLogoutInform, 0x01040022, ZOL_FIELDS_UserLoginLogoutInform)                        \
    M(SystemKickUserDeviceInform, 0x01040023, ZOL_FIELDS_SystemKickUserDeviceInform)              \
    M(UpgradeInfoUpdatedInform, 0x01040027, ZOL_FIELDS_UpgradeInfoUpdatedInform)                  \
    M(AccessServerName::Response, 0x0104040D, ZOL_FIELDS_AccessServerName_Response)               \
    M(GetUserLogonInfo::Response, 0x0201000B, ZOL_FIELDS_GetUserLogonInfo_Response)               \
    M(UserLoginInfoChangedInform, 0x0201000E, ZOL_FIELDS_UserLoginInfoChangedInform)              \
    M(SetUserPrivacyCfg::Response, 0x03010005, ZOL_FIELDS_SetUserPrivacyCfg_Response)             \
    M(GetUserDataInfoNew::Response, 0x03010010, ZOL_FIELDS_GetUserDataInfoNew_Response)           \
    M(SetUserGeneralInfo::Response, 0x03010012, ZOL_FIELDS_SetUserGeneralInfo_Response)           \
    M(UserInfoCfgSyncInform, 0x03010020, ZOL_FIELDS_UserInfoCfgSyncInform)                        \
    M(UserGeneralInfoSyncInform, 0x03010021, ZOL_FIELDS_UserGeneralInfoSyncInform)                \
    M(UserAvatarURLSyncInform, 0x03010022, ZOL_FIELDS_UserAvatarURLSyncInform)                    \
    M(GetDeviceTokenInfo::Response, 0x03070023, ZOL_FIELDS_GetDeviceTokenInfo_Response)           \
    M(DeleteSystemMessage::Response, 0x03090002, ZOL_FIELDS_DeleteSystemMessage_Response)         \
    M(GetLatestSystemMessage::Response, 0x03090004, ZOL_FIELDS_GetLatestSystemMessage_Response)   \
    M(SystemMsgInform, 0x03090008, ZOL_FIELDS_SystemMsgInform)                                    \
    M(SystemNoticeInform, 0x03090009, ZOL_FIELDS_SystemNoticeInform)                              \
    M(SchoolInfoChangedInform, 0x04040003, ZOL_FIELDS_SchoolInfoChangedInform)                    \
    M(SchoolStatusChanged, 0x04040005, ZOL_FIELDS_SchoolStatusChanged)                            \
    M(GetSchoolInfo::Response, 0x04040006, ZOL_FIELDS_GetSchoolInfo_Response)                     \
    M(GetClassTimeStatistics::Response, 0x04060095, ZOL_FIELDS_GetClassTimeStatistics_Response)

// M(class, id, field list) for the three classes the proxy raises itself.
#define ZOL_TEST_RECEIVED_WITHOUT_ID(M)                                  \
    M(ZL::AccessDisconnected, 0, ZOL_FIELDS_ZL_AccessDisconnected)       \
    M(PingGatewayResponse<1>, 0, ZOL_FIELDS_PingGatewayResponse)         \
    M(PingGatewayResponse<0>, 0, ZOL_FIELDS_PingGatewayResponse)

// R(record, field list) for every record inside a message.
#define ZOL_TEST_RECORDS(R)                                                                   \
    R(AccessAdressList::ServiceGroup, ZOL_FIELDS_AccessAdressList_ServiceGroup)               \
    R(GetUserConfigInfo::CfgInfo, ZOL_FIELDS_GetUserConfigInfo_CfgInfo)                       \
    R(GetUserDataInfoNew::GeneralInfo, ZOL_FIELDS_GetUserDataInfoNew_GeneralInfo)             \
    R(SchoolInfoChangedInform::SchoolInfo, ZOL_FIELDS_SchoolInfoChangedInform_SchoolInfo)     \
    R(GetClassTimeStatistics::StudentTimeStatistics,                                          \
      ZOL_FIELDS_GetClassTimeStatistics_StudentTimeStatistics)                                \
    R(GetSystemMessage::SysMsg, ZOL_FIELDS_GetSystemMessage_SysMsg)                           \
    R(GetSystemMessage::SysMsgNode, ZOL_FIELDS_GetSystemMessage_SysMsgNode)                   \
    R(DeleteSystemMessage::FailChannel, ZOL_FIELDS_DeleteSystemMessage_FailChannel)           \
    R(LoginDeviceList::DeviceInfo, ZOL_FIELDS_LoginDeviceList_DeviceInfo)                     \
    R(GetDeviceTokenInfo::TokenInfo, ZOL_FIELDS_GetDeviceTokenInfo_TokenInfo)                 \
    R(ClassroomStatus::ClientStatus, ZOL_FIELDS_ClassroomStatus_ClientStatus)                 \
    R(CheckIn::VersionNode, ZOL_FIELDS_CheckIn_VersionNode)

namespace testfill {

// Hands out a different value for every field filled.
struct Seed {
    // Starts at 1, so the first field filled already differs from a plain base value.
    int next = 1;
    int take() { return next++; }
};

// Integers get every byte set (so that byte order matters) and signed ones
// come out negative; never 0.
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
void value(T& v, Seed& s)
{
    using U = std::make_unsigned_t<T>;
    // The constant is cut to the width of T before the seed is added: a quint32 filled with seed 3
    // becomes 0x44332211 + 3 = 0x44332214, and a quint16 with seed 1 becomes 0x2212. The
    // arithmetic is done unsigned, so an overflow wraps instead of being undefined.
    v = T(U(U(0x8877665544332211ull) + U(s.take())));
    // A one-byte field can wrap to zero: 0x11 + 239 is 256, which is 0 in eight bits. Zero would
    // look like an unfilled field, so 1 is used instead.
    if (v == T{})
        v = T(1);
}
template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
void value(T& v, Seed& s)
{
    // An enum is filled through its underlying integer, so the result need not match a named
    // enumerator. Code that handles filled messages has to carry such values through unchanged.
    std::underlying_type_t<T> raw{};
    value(raw, s);
    v = static_cast<T>(raw);
}
inline void value(bool& v, Seed& s)
{
    // The number is used up although true does not depend on it, which keeps one number per field.
    // Two bool fields therefore hold the same value, and a swap between them would not show.
    s.take();
    v = true;
}
// The two last characters take two and three bytes in UTF-8, so a length counted in characters
// differs from one counted in bytes.
inline void value(QString& v, Seed& s) { v = QStringLiteral("text %1 \u00e9\u2713").arg(s.take()); }
inline void value(std::string& v, Seed& s)
{
    // Goes through the QString overload, so the std::string holds the UTF-8 bytes of the same kind
    // of text, non-ASCII characters included.
    QString text;
    value(text, s);
    v = text.toStdString();
}
inline void value(QByteArray& v, Seed& s)
{
    // The explicit length of 10 is needed because the literal begins with a zero byte; without it
    // the array would end there and be empty. The 0xff byte is not valid UTF-8, so treating the
    // field as text would damage it.
    v = QByteArray("\0\xff\x7f bytes ", 10) + QByteArray::number(s.take());
}
inline void value(IPAddress& v, Seed& s) { v = IPAddress(0xC0A80000u + unsigned(s.take())); }

#define ZOL_TEST_DECLARE_RECORD_FILL(Type, FIELDS) inline void value(Type& v, Seed& s);
// All record overloads are declared before any is defined, because the member macro calls
// ::testfill::value by qualified name and such a call inside an ordinary function sees only what
// is declared above it. This lets one record contain another whatever their order in
// ZOL_TEST_RECORDS.
ZOL_TEST_RECORDS(ZOL_TEST_DECLARE_RECORD_FILL)
#undef ZOL_TEST_DECLARE_RECORD_FILL

// Lists get two elements, each with values of its own.
template <class T>
void value(std::vector<T>& v, Seed& s)
{
    // Two elements are the fewest that can reveal a decoder which repeats or reorders entries. For
    // a list of records, the loop below calls the record overload, which may in turn fill further
    // lists.
    v.resize(2);
    for (T& e : v)
        value(e, s);
}

// Expects a message or record named v and a Seed named s in the surrounding scope, and ignores the
// type and getter arguments. It stays defined after the namespace closes because
// ZOL_TEST_MESSAGE_CASE expands it too.
#define ZOL_TEST_FILL_MEMBER(type, member, getter) ::testfill::value(v.member, s);
#define ZOL_TEST_DEFINE_RECORD_FILL(Type, FIELDS) \
    inline void value(Type& v, Seed& s) { FIELDS(ZOL_TEST_FILL_MEMBER) }
// A field added to one of the field lists is filled here without further changes, provided its
// type has a value() overload.
ZOL_TEST_RECORDS(ZOL_TEST_DEFINE_RECORD_FILL)
#undef ZOL_TEST_DEFINE_RECORD_FILL

} // namespace testfill

// One received class: a message with every field filled and a fresh one.
struct MessageCase {
    // Each call builds a new object with a Seed that starts over, so two calls return separate
    // messages with equal contents.
    std::function<std::shared_ptr<MessageProcessor>()> filled;
    // Returns a default-constructed message, used as the source of default values and as the
    // target for decoding. It may be left empty by a test that never calls it.
    std::function<std::shared_ptr<MessageProcessor>()> fresh;
};
// Needed so that a MessageCase can be a QTest data column and be read back with QFETCH. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(MessageCase)

#define ZOL_TEST_MESSAGE_CASE(Type, Id, FIELDS)                         \
    MessageCase                                                         \
    {                                                                   \
        [] {                                                            \
            auto message = std::make_shared<Type>();                    \
            Type& v = *message;                                         \
            testfill::Seed s;                                           \
            FIELDS(ZOL_TEST_FILL_MEMBER)                                \
            (void)s;                                                    \
            v.SetResponseCode(0x0A0B0C0Du);                             \
            return std::shared_ptr<MessageProcessor>(message);          \
        },                                                              \
            [] { return std::shared_ptr<MessageProcessor>(std::make_shared<Type>()); } \
    }
